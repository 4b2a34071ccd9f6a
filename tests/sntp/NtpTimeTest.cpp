// Conversions between local DateTimes and NTP timestamps.
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/Exception.h"
#include "sntp/IdSNTP.h"
#include "support/gtest/FakeClock.h"

namespace {

constexpr double kDay = 86400.0;

double WireSeconds(const TNtpTimestamp& t) { return t.Seconds + t.Fraction / 4294967296.0; }

struct NtpTime : ::testing::Test {
  FakeClock fake;
  ScopedClock scoped{fake};
};

TEST_F(NtpTime, EncodeCutsAndCountsFrom1900) {
  const struct {
    TDateTime value;
    std::uint32_t seconds, fraction;
  } cases[] = {
      {2.0, 0, 0},                         // 1900-01-01 00:00, the epoch
      {2.5, 43200, 0},                     // noon of that day
      {2.0 + 0.5 / kDay, 0, 0x80000000u},  // half a second
      {2.0 - 1.0 / kDay, 0xFFFFFFFFu, 0},  // the second before wraps
      {2.0 + 4294967296.0 / kDay, 0, 0},   // 2036-02-07 06:28:16 starts era 1
  };
  for (const auto& c : cases) {
    const TNtpTimestamp t = EncodeNtpTime(c.value);
    EXPECT_EQ(t.Seconds, c.seconds) << c.value;
    EXPECT_EQ(t.Fraction, c.fraction) << c.value;
  }
}

TEST_F(NtpTime, DecodeCutsTheFractionToWholeMilliseconds) {
  const struct {
    std::uint32_t fraction;
    int ms;
  } cases[] = {
      {0x80000000u, 500},
      {0xFFFFFFFFu, 999},  // not rounded up into the next second
      {4294967u, 0},       // whole part of 2^32 / 1000 is still below 1 ms
      {4294968u, 1},
  };
  for (const auto& c : cases) {
    const TDateTime t = DecodeNtpTime(86400, c.fraction);  // 1900-01-02
    EXPECT_EQ(DateTimeToMSecs(t), DateTimeToMSecs(3.0) + c.ms) << c.fraction;
  }
}

TEST_F(NtpTime, DecodeReadsSecondsAsUnsigned) {
  // The top bit set is 2^31 seconds after 1900, in January 1968.
  const TSystemTime st = DateTimeToSystemTime(DecodeNtpTime(0x80000000u, 0));
  EXPECT_EQ(st, (TSystemTime{1968, 1, 20, 6, 3, 14, 8, 0}));
  const TSystemTime last = DateTimeToSystemTime(DecodeNtpTime(0xFFFFFFFFu, 0));
  EXPECT_EQ(last, (TSystemTime{2036, 2, 7, 4, 6, 28, 15, 0}));
}

TEST_F(NtpTime, BiasIsAskedAtEveryConversion) {
  constexpr std::uint32_t noonUtc = 4006324800u;  // 2026-12-15 12:00:00 UTC
  const TDateTime oneLocal = EncodeDateTime(2026, 12, 15, 13, 0, 0);
  // One hour east of UTC in standard time: UTC = local - 60 min.
  fake.BiasMinutes = -60;
  EXPECT_DOUBLE_EQ(LocalTimeBias(), -60.0 / 1440.0);
  EXPECT_EQ(DateTimeToMSecs(DecodeNtpTime(noonUtc, 0)), DateTimeToMSecs(oneLocal));
  EXPECT_NEAR(WireSeconds(EncodeNtpTime(oneLocal)), noonUtc, 1e-5);
  // The zone changes between two conversions: the second one sees the change.
  fake.BiasMinutes = 0;
  EXPECT_EQ(DateTimeToMSecs(DecodeNtpTime(noonUtc, 0)), DateTimeToMSecs(oneLocal - 1.0 / 24));
  EXPECT_NEAR(WireSeconds(EncodeNtpTime(oneLocal)), noonUtc + 3600.0, 1e-5);
}

TEST_F(NtpTime, BiasFailureCarriesTheSystemsText) {
  fake.BiasError = "Invalid argument";
  for (auto convert :
       {+[] { LocalTimeBias(); }, +[] { EncodeNtpTime(46000); }, +[] { DecodeNtpTime(1, 2); }}) {
    try {
      convert();
      ADD_FAILURE() << "no exception";
    } catch (const EIdException& e) {
      EXPECT_EQ(e.Message(), "Invalid argument");
    }
  }
}

}  // namespace
