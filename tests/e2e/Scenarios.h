// What the Linux program and the Windows program under Wine are both tried
// with, step by step, whichever harness started them.
#pragma once

#include <string>
#include <vector>

#include "e2e/Harness.h"

namespace e2e {

// The INI file the first start wrote: its lines. Every line must end in
// CR LF, as on Windows; a failure of the test otherwise.
std::vector<std::string> IniLines(const std::string& path);

// With ntp=bad host in the centrex profile: Start ends in the error box,
// whose copied text is the message; after Return the report holds the NTP
// Error line only, and the program goes on (the help, another run, another
// box). stamp: the time stamp's pattern in this program's locale.
void UnresolvableNtpHostEndsTheRunInTheErrorBox(DrivenProgram& program, const std::string& stamp,
                                                const std::string& screenshot);

}  // namespace e2e
