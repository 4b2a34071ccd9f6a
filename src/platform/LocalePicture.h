// Windows keeps the user's date and time formats as pictures ("d. M. yyyy",
// "H:mm:ss", "h:mm:ss tt"); DateTimeText takes strftime formats. This turns
// one into the other, so that both systems share one DateTimeText.
#pragma once

#include <string>

// The strftime format (with the "-" flag for numbers without a leading zero,
// as glibc writes it) for a Windows date or time picture:
//   d dd ddd dddd   day, day with zero, short and long weekday name
//   M MM MMM MMMM   month, with zero, short and long month name
//   y yy yyyy       year in century without and with zero, full year
//   h hh H HH       12-hour and 24-hour hour, without and with zero
//   m mm s ss       minutes and seconds
//   t tt            AM/PM designator (t: its first letter is not available
//                   in strftime, so the whole designator stands)
//   'text'          literal text ('' is one quote); g/gg (era) is dropped
// Any other character stands for itself ("%" doubled).
std::string LocalePictureToStrftime(const std::string& picture);
