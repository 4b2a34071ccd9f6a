// What DateTimeText takes from the system, once per system
// (DateTimeFormat.cpp, DateTimeFormatWin.cpp).
#pragma once

#include <ctime>
#include <string>

#include "DateTime.h"

// The user's short date and long time formats, as strftime formats.
TFormatSettings LoadUserFormats();

// Tm written with a strftime format in the user's locale (month and day
// names, AM/PM); empty for an empty format.
std::string FormatDateTimePart(const std::string& format, const std::tm& tm);
