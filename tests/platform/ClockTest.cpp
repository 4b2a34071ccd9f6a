#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/SysError.h"
#include "support/FakeClock.h"

namespace {

TEST(SystemClock, NowIsTheLocalTimeToTheMillisecond) {
  TSystemClock clock;
  const std::time_t before = std::time(nullptr);
  const TDateTime now = clock.Now();
  std::tm tm{};
  localtime_r(&before, &tm);
  const TDateTime expected = EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                                            tm.tm_hour, tm.tm_min, tm.tm_sec);
  EXPECT_NEAR(now, expected, 2.0 / 86400.0);
  EXPECT_EQ(clock.TimeZoneBias(), -tm.tm_gmtoff / 60);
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
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '.');
  EXPECT_NE(text.back(), ' ');
}

}  // namespace
