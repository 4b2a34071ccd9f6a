// Setting the clock from an exchange. The fake clock records what would have
// been set; the machine's clock is never touched.
#include <gtest/gtest.h>

#include "SntpTestSupport.h"
#include "sntp/IdSNTP.h"
#include "support/gtest/FakeClock.h"
#include "support/servers/UdpPeer.h"

namespace {

using namespace sntptest;

using ClockSetting = ScriptedServerTest<SeriesClock>;

TEST_F(ClockSetting, SetsTheCurrentTimeMovedByTheOffset) {
  // The local clock one second behind, 10 ms each way, the server holding the
  // request 1 ms: T1 10:00:00.000, T2 10:00:01.010, T3 10:00:01.011,
  // T4 10:00:00.021.
  const TDateTime t1 = EncodeDateTime(2026, 12, 15, 10, 0, 0);
  const TDateTime t4 = EncodeDateTime(2026, 12, 15, 10, 0, 0, 21);
  fake.Series = {t1, t4};  // and the clock stays at T4 for the setting
  const TNtpTimestamp wireT1 = EncodeNtpTime(t1);
  ASSERT_EQ(DecodeNtpTime(wireT1), t1);
  ReplyFields fields;
  fields.Receive = {wireT1.Seconds + 1, FractionOfMSecs(10)};
  fields.Transmit = {wireT1.Seconds + 1, FractionOfMSecs(11)};
  Answer(fields);

  EXPECT_TRUE(sntp.SetLocalClock());
  EXPECT_NEAR(Seconds(sntp.ClockOffset()), 1.000, 1e-6);
  EXPECT_NEAR(Seconds(sntp.RoundTrip()), 0.020, 1e-6);
  ASSERT_EQ(fake.SetCalls.size(), 1u);
  EXPECT_EQ(fake.SetCalls[0], (TSystemTime{2026, 12, 15, 2, 10, 0, 1, 21}));
}

TEST_F(ClockSetting, TimePassedSinceTheReplyIsKept) {
  // The setting happens 500 ms after the reply came: that half second is not
  // lost from the new time.
  const TDateTime t1 = EncodeDateTime(2026, 12, 15, 10, 0, 0);
  fake.Series = {t1, t1 + 20 / MSecsPerDay, t1 + 520 / MSecsPerDay};
  const TNtpTimestamp wireT1 = EncodeNtpTime(t1);
  ReplyFields fields;  // server 60 s ahead, 10 ms each way
  fields.Receive = {wireT1.Seconds + 60, FractionOfMSecs(10)};
  fields.Transmit = *fields.Receive;
  Answer(fields);
  EXPECT_TRUE(sntp.SetLocalClock());
  ASSERT_EQ(fake.SetCalls.size(), 1u);
  EXPECT_EQ(fake.SetCalls[0], (TSystemTime{2026, 12, 15, 2, 10, 1, 0, 520}));
}

TEST_F(ClockSetting, NoUsableAnswerSetsNothing) {
  fake.NowValue = EncodeDateTime(2026, 12, 15, 10, 0, 0);
  ReplyFields alarm;
  alarm.LiVnMode = 0xE4;
  Answer(alarm);
  EXPECT_FALSE(sntp.SetLocalClock());
  EXPECT_NE(sntp.ServerTransmitTime(), 0);  // the refused reply is stored all the same

  peer.SetScript(nullptr);
  sntp.ReceiveTimeout = 200;
  EXPECT_FALSE(sntp.SetLocalClock());
  EXPECT_TRUE(fake.SetCalls.empty());
}

TEST_F(ClockSetting, RefusedSettingIsFalseWithoutMessage) {
  fake.NowValue = EncodeDateTime(2026, 12, 15, 10, 0, 0);
  fake.AcceptSet = false;
  Answer({});
  EXPECT_FALSE(sntp.SetLocalClock());
  EXPECT_EQ(fake.SetCalls.size(), 1u);
}

TEST_F(ClockSetting, DateWeekdayAndTimeComeFromOneRoundedValue) {
  const struct {
    TDateTime value;
    TSystemTime set;
  } cases[] = {
      // 23:59:59.9996 is midnight of the next day, a Wednesday.
      {EncodeDateTime(2026, 12, 15) + (86399999.6 / MSecsPerDay), {2026, 12, 16, 3, 0, 0, 0, 0}},
      {EncodeDateTime(2026, 12, 13, 8, 30, 15, 250), {2026, 12, 13, 0, 8, 30, 15, 250}},  // Sunday
      {EncodeDateTime(2026, 12, 19, 23, 59, 59, 999), {2026, 12, 19, 6, 23, 59, 59, 999}},
  };
  for (const auto& c : cases) {
    fake.SetCalls.clear();
    EXPECT_TRUE(SetLocalDateTime(c.value));
    ASSERT_EQ(fake.SetCalls.size(), 1u);
    EXPECT_EQ(fake.SetCalls[0], c.set);
  }
}

}  // namespace
