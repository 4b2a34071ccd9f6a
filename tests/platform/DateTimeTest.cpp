/*
 * Checks the date arithmetic and its text form. A TDateTime counts days from 30 December 1899,
 * with the time of day as the fraction, and the tests go from calendar fields to that number and
 * back, or on to text in a given format.
 */
#include <gtest/gtest.h>

#include "platform/DateTime.h"

namespace {

const TFormatSettings kDayMonthYear{"%d.%m.%Y", "%H:%M:%S"};

TEST(DateTimeText, ZeroDateTimeIsTheDateAlone) {
  EXPECT_EQ(DateTimeText(0.0, kDayMonthYear), "30.12.1899");
}

TEST(DateTimeText, TimeShownUnlessHoursMinutesSecondsAreZero) {
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 15, 9, 5, 7), kDayMonthYear),
            "15.12.2026 09:05:07");
  // Milliseconds alone do not count as a time of day.
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 15, 0, 0, 0, 999), kDayMonthYear),
            "15.12.2026");
  EXPECT_EQ(DateTimeText(EncodeDateTime(2026, 12, 15, 0, 0, 1), kDayMonthYear),
            "15.12.2026 00:00:01");
  // A month/day/year user sees the zero DateTime in that order.
  EXPECT_EQ(DateTimeText(0.0, {"%m/%d/%Y", "%I:%M:%S %p"}), "12/30/1899");
}

TEST(DateTime, KnownDays) {
  EXPECT_EQ(EncodeDateTime(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDateTime(1900, 1, 1), 2.0);
  // Two days after day zero plus half a day for noon: 2.5.
  EXPECT_EQ(EncodeDateTime(1900, 1, 1, 12), 2.5);
  EXPECT_EQ(EncodeDateTime(2000, 1, 1), 36526.0);
  EXPECT_EQ(EncodeDateTime(1899, 12, 29), -1.0);
}

// The fourth field is the weekday. The way back works it out from the date, so each case must name
// the right one or the comparison fails.
TEST(DateTime, RoundTripsToTheMillisecond) {
  const TSystemTime cases[] = {
      {1899, 12, 30, 6, 0, 0, 0, 0},      {1900, 1, 1, 1, 0, 0, 0, 1},
      {1968, 1, 20, 6, 3, 14, 7, 999},    {2000, 2, 29, 2, 23, 59, 59, 999},
      {2026, 12, 13, 0, 10, 0, 1, 22},    {2036, 2, 7, 4, 6, 28, 15, 500},
  };
  for (const TSystemTime& st : cases) {
    const TDateTime value = SystemTimeToDateTime(st);
    EXPECT_EQ(DateTimeToSystemTime(value), st) << st.Year << "-" << st.Month << "-" << st.Day;
  }
}

// The time is 0.4 ms short of midnight, so rounding carries it into 1 January 2027, a Friday (5).
// Splitting off the date first would leave 31 December beside a time rounded up to a full day.
TEST(DateTime, RoundsToTheMillisecondBeforeSplitting) {
  // 23:59:59.9996 is the next day's midnight: date and time from one value.
  const TDateTime value = EncodeDateTime(2026, 12, 31) + (86400000.0 - 0.4) / MSecsPerDay;
  const TSystemTime st = DateTimeToSystemTime(value);
  EXPECT_EQ(st, (TSystemTime{2027, 1, 1, 5, 0, 0, 0, 0}));
  // A Sunday is weekday 0.
  EXPECT_EQ(DateTimeToSystemTime(EncodeDateTime(2026, 12, 13)).DayOfWeek, 0);
}

}  // namespace
