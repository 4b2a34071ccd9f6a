// DateTime: a local date and time as days since 1899-12-30 00:00; the
// fraction is the time of day. Conversions to and from the broken-down form go
// through whole milliseconds so that a value survives a round trip exactly.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

// The broken-down form, laid out like the system time structure the clock
// setter takes (DayOfWeek: 0 = Sunday .. 6 = Saturday).
struct TSystemTime {
  int Year = 1899;
  int Month = 12;
  int Day = 30;
  int DayOfWeek = 6;
  int Hour = 0;
  int Minute = 0;
  int Second = 0;
  int Millisecond = 0;
  bool operator==(const TSystemTime&) const = default;
};

constexpr double MSecsPerDay = 86400000.0;

// Milliseconds since 1899-12-30 00:00, rounded to the nearest one.
std::int64_t DateTimeToMSecs(TDateTime value);
TDateTime MSecsToDateTime(std::int64_t msecs);

// Value is rounded to the millisecond first; date, weekday and time all come
// from that one rounded value, so 23:59:59.9996 becomes 00:00:00.000 next day.
TSystemTime DateTimeToSystemTime(TDateTime value);
TDateTime SystemTimeToDateTime(const TSystemTime& st);
TDateTime EncodeDateTime(int year, int month, int day, int hour = 0, int minute = 0,
                         int second = 0, int msec = 0);

// The user's date and time formats, as strftime formats.
struct TFormatSettings {
  std::string ShortDateFormat;
  std::string LongTimeFormat;
};

// The formats of the user's LC_TIME locale (C locale formats when it cannot
// be loaded).
const TFormatSettings& UserFormatSettings();

// The date in the short date format, then a blank and the time in the long
// time format unless hours, minutes and seconds are all zero. Milliseconds are
// not shown.
std::string DateTimeText(TDateTime value);
std::string DateTimeText(TDateTime value, const TFormatSettings& formats);

// Tests pin the formats (CI machines have only the C locale); nullptr goes
// back to the user's.
void SetUserFormatSettings(const TFormatSettings* formats);
