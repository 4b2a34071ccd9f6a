// The user's date and time formats on Windows: the short date and long time
// pictures of the user's locale (GetLocaleInfoEx), turned into strftime
// formats, and a strftime of our own that takes the month and day names and
// the AM/PM designators from the same locale. Our own because the C
// library's strftime on Windows knows neither the "-" flag nor the user's
// locale, and stops the program on a conversion it does not know.
#include <windows.h>


#include "DateTimeFormat.h"
#include "LocalePicture.h"
#include "WideText.h"

namespace {

std::string LocaleText(LCTYPE type) {
  wchar_t buffer[128];
  const int n = ::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, type, buffer, 128);
  return n > 1 ? WideToUtf8(buffer, static_cast<std::size_t>(n - 1)) : std::string();
}

// Sunday is 0 in tm_wday; the locale counts from Monday (SDAYNAME1).
std::string DayName(int wday, bool abbreviated) {
  const int monday0 = (wday + 6) % 7;
  return LocaleText((abbreviated ? LOCALE_SABBREVDAYNAME1 : LOCALE_SDAYNAME1) + monday0);
}

std::string MonthName(int mon, bool abbreviated) {
  return LocaleText((abbreviated ? LOCALE_SABBREVMONTHNAME1 : LOCALE_SMONTHNAME1) + mon);
}

// Value in decimal, with zeros in front up to Width digits when Pad is set.
std::string Number(int value, int width, bool pad) {
  std::string digits = std::to_string(value);
  if (pad && digits.size() < static_cast<std::size_t>(width))
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  return digits;
}

}  // namespace

TFormatSettings LoadUserFormats() {
  TFormatSettings formats{"%m/%d/%y", "%H:%M:%S"};
  const std::string date = LocaleText(LOCALE_SSHORTDATE);
  const std::string time = LocaleText(LOCALE_STIMEFORMAT);
  if (!date.empty()) formats.ShortDateFormat = LocalePictureToStrftime(date);
  if (!time.empty()) formats.LongTimeFormat = LocalePictureToStrftime(time);
  return formats;
}

std::string FormatDateTimePart(const std::string& format, const std::tm& tm) {
  std::string out;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%' || i + 1 >= format.size()) {
      out += format[i];
      continue;
    }
    std::size_t j = i + 1;
    const bool pad = format[j] != '-';
    if (!pad && j + 1 < format.size()) ++j;
    const int hour12 = tm.tm_hour % 12 == 0 ? 12 : tm.tm_hour % 12;
    switch (format[j]) {
      case 'd': out += Number(tm.tm_mday, 2, pad); break;
      case 'e': out += (pad && tm.tm_mday < 10 ? " " : "") + Number(tm.tm_mday, 1, false); break;
      case 'm': out += Number(tm.tm_mon + 1, 2, pad); break;
      case 'y': out += Number((tm.tm_year + 1900) % 100, 2, pad); break;
      case 'Y': out += Number(tm.tm_year + 1900, 1, false); break;
      case 'H': out += Number(tm.tm_hour, 2, pad); break;
      case 'I': out += Number(hour12, 2, pad); break;
      case 'M': out += Number(tm.tm_min, 2, pad); break;
      case 'S': out += Number(tm.tm_sec, 2, pad); break;
      case 'a': out += DayName(tm.tm_wday, true); break;
      case 'A': out += DayName(tm.tm_wday, false); break;
      case 'b':
      case 'h': out += MonthName(tm.tm_mon, true); break;
      case 'B': out += MonthName(tm.tm_mon, false); break;
      case 'p': out += LocaleText(tm.tm_hour < 12 ? LOCALE_S1159 : LOCALE_S2359); break;
      case 'D': out += FormatDateTimePart("%m/%d/%y", tm); break;
      case 'F': out += FormatDateTimePart("%Y-%m-%d", tm); break;
      case 'T': out += FormatDateTimePart("%H:%M:%S", tm); break;
      case 'R': out += FormatDateTimePart("%H:%M", tm); break;
      case 'n': out += '\n'; break;
      case 't': out += '\t'; break;
      case '%': out += '%'; break;
      default: out.append(format, i, j + 1 - i);  // unknown: kept as written, like glibc
    }
    i = j;
  }
  return out;
}
