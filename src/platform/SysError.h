#pragma once

#include <string>

// The system's message for an errno value, with every trailing blank, control
// character and full stop removed.
std::string SysErrorText(int code);
