/*
 * Checks the system clock against the C library, the conversion of a local time to UTC, the
 * swapping of the clock in use for a fake, and the trimming of system error texts. A guard changes
 * the process's TZ for one test and puts it back afterwards. The clock returned by Clock() is
 * shared state too, so the fake is installed only within an inner scope.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/SysError.h"
#include "support/gtest/FakeClock.h"

namespace {

TEST(SystemClock, NowIsTheLocalTimeToTheMillisecond) {
  TSystemClock clock;
  const std::time_t before = std::time(nullptr);
  const TDateTime now = clock.Now();
  std::tm tm{};
  localtime_r(&before, &tm);
  const TDateTime expected = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  // A TDateTime counts days, so 2.0 / 86400.0 is two seconds: room for the dropped fraction and
  // for a second that ends between the two readings.
  EXPECT_NEAR(now, expected, 2.0 / 86400.0);
  EXPECT_EQ(clock.TimeZoneBias(), -tm.tm_gmtoff / 60);
}

// Puts the process into a time zone for the lifetime of the guard.
class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const char* tz) {
    // The value is copied because the setenv below may invalidate the pointer from getenv.
    if (const char* old = std::getenv("TZ")) FOld = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~ScopedTimeZone() {
    // An empty optional means TZ was not set at all, which differs from set but empty.
    if (FOld)
      setenv("TZ", FOld->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> FOld;
};

TEST(SystemClock, LocalTimeToSetIsTakenWithTheOffsetInForceNow) {
  // Central European rules, written out so that no zone files are needed.
  ScopedTimeZone zone("CET-1CEST,M3.5.0,M10.5.0/3");
  const std::time_t now = std::time(nullptr);
  std::tm current{};
  ASSERT_NE(localtime_r(&now, &current), nullptr);
  // A date on the other side of a summer-time change than today, and the
  // repeated hour of the autumn change.
  const TSystemTime cases[] = {
      current.tm_isdst > 0 ? TSystemTime{2026, 1, 15, 4, 12, 0, 0, 250}
                           : TSystemTime{2026, 7, 15, 3, 12, 0, 0, 250},
      {2026, 10, 25, 0, 2, 30, 0, 0},
  };
  for (const TSystemTime& value : cases) {
    std::tm wall{};
    wall.tm_year = value.Year - 1900;
    wall.tm_mon = value.Month - 1;
    wall.tm_mday = value.Day;
    wall.tm_hour = value.Hour;
    wall.tm_min = value.Minute;
    wall.tm_sec = value.Second;
    timespec ts{};
    ASSERT_TRUE(LocalTimeToTimespec(value, ts)) << value.Month;
    // timegm reads the fields as UTC, and today's offset is then taken off. In summer that is 7200
    // s, so 12:00 on 15 January becomes 10:00 UTC, not the 11:00 January's own offset would give.
    EXPECT_EQ(ts.tv_sec, timegm(&wall) - current.tm_gmtoff) << value.Month;
    EXPECT_EQ(ts.tv_nsec, value.Millisecond * 1000000L) << value.Month;
  }
}

TEST(FakeClock, InstalledClockIsTheOneInUseAndRecordsSettings) {
  FakeClock fake;
  fake.NowValue = EncodeDateTime(2026, 1, 2, 3, 4, 5);
  {
    ScopedClock scoped(fake);
    EXPECT_EQ(Clock().Now(), fake.NowValue);
    const TSystemTime st{2026, 1, 2, 5, 10, 0, 1, 22};
    EXPECT_TRUE(Clock().SetLocalTime(st));
    ASSERT_EQ(fake.SetCalls.size(), 1u);
    EXPECT_EQ(Clock().Now(), SystemTimeToDateTime(st));
    fake.BiasError = "No such zone";
    try {
      Clock().TimeZoneBias();
      // Reached only if nothing was thrown.
      FAIL();
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), "No such zone");
    }
  }
  EXPECT_NE(&Clock(), static_cast<TClock*>(&fake));
}

TEST(SysErrorText, DropsTrailingFullStopsBlanksAndControls) {
  EXPECT_EQ(SysErrorText(ENOENT), "No such file or directory");
  const std::string text = SysErrorText(EINVAL);
  // Calling back() on an empty string is undefined, so the test stops here.
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), ' ');
  // No Linux text ends in a full stop, but Windows' do, and so may others.
  const struct {
    const char* text;
    const char* kept;
  } cases[] = {
      {"Access is denied.", "Access is denied"},
      {"The operation completed successfully.\r\n", "The operation completed successfully"},
      {"Wait... \t.", "Wait"},
      {"v1.0 stays", "v1.0 stays"},
      {" .\x7F", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(WithoutTrailingStops(c.text), c.kept) << c.text;
}

}  // namespace
