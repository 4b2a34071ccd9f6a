// The user's date and time formats on Linux: the LC_TIME locale's D_FMT and
// T_FMT, written with strftime in that locale.
#include "DateTimeFormat.h"

#include <langinfo.h>
#include <locale.h>

namespace {

// The user's LC_TIME locale, as an object of our own so that the process-wide
// locale stays untouched; the C locale when the user's cannot be loaded.
locale_t UserTimeLocale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
    if (l == static_cast<locale_t>(0)) l = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

}  // namespace

TFormatSettings LoadUserFormats() {
  TFormatSettings formats{"%m/%d/%y", "%H:%M:%S"};
  const locale_t loc = UserTimeLocale();
  if (loc == static_cast<locale_t>(0)) return formats;
  const char* date = nl_langinfo_l(D_FMT, loc);
  const char* time = nl_langinfo_l(T_FMT, loc);
  if (date != nullptr && *date != '\0') formats.ShortDateFormat = date;
  if (time != nullptr && *time != '\0') formats.LongTimeFormat = time;
  return formats;
}

// Written in the user's locale too, so that %p or month names read as the
// user expects.
std::string FormatDateTimePart(const std::string& format, const std::tm& tm) {
  if (format.empty()) return {};
  char buffer[256];
  const locale_t loc = UserTimeLocale();
  const std::size_t n = loc != static_cast<locale_t>(0)
                            ? strftime_l(buffer, sizeof buffer, format.c_str(), &tm, loc)
                            : std::strftime(buffer, sizeof buffer, format.c_str(), &tm);
  return std::string(buffer, n);
}
