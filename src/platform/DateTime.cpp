/*
 * Converts day-count values to and from calendar fields and turns them into display text. Both
 * directions pass through a whole-millisecond count, which is split into days and time of day; the
 * civil-date helpers then map days to year, month and day. Text output breaks the value down the
 * same way, fills a std::tm and formats it with either the settings pinned by an override or the
 * user's, loaded on first use.
 */
#include "DateTime.h"

#include <cmath>
#include <ctime>
#include <optional>

#include "DateTimeFormat.h"
#include "Rounding.h"

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;
// DateTime 0 (1899-12-30) lies this many days before 1970-01-01.
constexpr std::int64_t kUnixEpochDays = 25569;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so an inexact quotient with mixed signs is lowered by one: -1
  // ms falls in day -1, not day 0.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date, and back
// (H. Hinnant's civil calendar algorithms).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so the leap day comes last; January and February belong to the
  // year before. 1970-03-01 gives 59.
  y -= m <= 2;
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
  z += 719468;
  const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Needs month already set: January and February move back into the next civil year.
  year = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (month <= 2));
}

std::optional<TFormatSettings>& FormatOverride() {
  static std::optional<TFormatSettings> formats;
  return formats;
}

}  // namespace

std::int64_t DateTimeToMSecs(TDateTime value) { return RoundToInt64(value * MSecsPerDay); }

TDateTime MSecsToDateTime(std::int64_t msecs) { return static_cast<double>(msecs) / MSecsPerDay; }

TSystemTime DateTimeToSystemTime(TDateTime value) {
  const std::int64_t ms = DateTimeToMSecs(value);
  const std::int64_t days = FloorDiv(ms, kMSecsPerDay);
  // Never negative, because days was floored: -0.25 is day -1 plus 64800000 ms, 18:00 on
  // 1899-12-29.
  std::int64_t ofDay = ms - days * kMSecsPerDay;
  TSystemTime st;
  CivilFromDays(days - kUnixEpochDays, st.Year, st.Month, st.Day);
  // 1970-01-01 was a Thursday (4).
  st.DayOfWeek = static_cast<int>(((days - kUnixEpochDays) % 7 + 7 + 4) % 7);
  st.Hour = static_cast<int>(ofDay / 3600000);
  ofDay %= 3600000;
  st.Minute = static_cast<int>(ofDay / 60000);
  ofDay %= 60000;
  st.Second = static_cast<int>(ofDay / 1000);
  st.Millisecond = static_cast<int>(ofDay % 1000);
  return st;
}

TDateTime SystemTimeToDateTime(const TSystemTime& st) {
  return EncodeDateTime(st.Year, st.Month, st.Day, st.Hour, st.Minute, st.Second, st.Millisecond);
}

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second, int msec) {
  const std::int64_t days =
      DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) +
      kUnixEpochDays;
  // Fields are simply summed without a range check, so hour 24 lands on midnight of the next day.
  const std::int64_t ms =
      days * kMSecsPerDay + hour * 3600000LL + minute * 60000LL + second * 1000LL + msec;
  return MSecsToDateTime(ms);
}

const TFormatSettings& UserFormatSettings() {
  static const TFormatSettings formats = LoadUserFormats();
  // The reference may point into the override, so don't keep it across SetUserFormatSettings.
  return FormatOverride() ? *FormatOverride() : formats;
}

void SetUserFormatSettings(const TFormatSettings* formats) {
  if (formats != nullptr)
    FormatOverride() = *formats;
  else
    FormatOverride().reset();
}

std::string DateTimeText(TDateTime value) { return DateTimeText(value, UserFormatSettings()); }

std::string DateTimeText(TDateTime value, const TFormatSettings& formats) {
  const TSystemTime st = DateTimeToSystemTime(value);
  std::tm tm{};
  tm.tm_year = st.Year - 1900;
  tm.tm_mon = st.Month - 1;
  tm.tm_mday = st.Day;
  tm.tm_wday = st.DayOfWeek;
  // Zero-based day of the year: 1 March gives 59, or 60 in a leap year.
  tm.tm_yday = static_cast<int>(
      DaysFromCivil(st.Year, static_cast<unsigned>(st.Month), static_cast<unsigned>(st.Day)) -
      DaysFromCivil(st.Year, 1, 1));
  tm.tm_hour = st.Hour;
  tm.tm_min = st.Minute;
  tm.tm_sec = st.Second;
  tm.tm_isdst = -1;
  std::string text = FormatDateTimePart(formats.ShortDateFormat, tm);
  // Milliseconds don't count here: 00:00:00.500 shows the date alone.
  if (st.Hour != 0 || st.Minute != 0 || st.Second != 0)
    text += ' ' + FormatDateTimePart(formats.LongTimeFormat, tm);
  return text;
}
