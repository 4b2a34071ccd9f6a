// The client against a real NTP server. The machine's clock is only read.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

#include "SntpTestServer.h"
#include "platform/Clock.h"
#include "sntp/IdSNTP.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/FakeClock.h"
#include "support/gtest/StubLookup.h"

namespace {

TEST(Chronyd, ServerTimeIsTheMachinesTime) {
  ChronydServer chronyd;
  ASSERT_TRUE(chronyd.Ready());
  TIdSNTP sntp;
  sntp.Host = "localhost";
  sntp.Port = chronyd.Port();
  sntp.ReceiveTimeout = 2000;
  TSystemClock machine;
  const TDateTime t = sntp.ServerTime();
  EXPECT_LT(std::fabs(t - machine.Now()) * 86400, 1.0);
  // The server serves the very clock we read: no offset worth a second and a
  // loopback round trip far below one.
  EXPECT_LT(std::fabs(sntp.ClockOffset()) * 86400, 1.0);
  EXPECT_GE(sntp.RoundTrip() * 86400, -0.001);
  EXPECT_LT(sntp.RoundTrip() * 86400, 1.0);
  // To the wire's precision: a loopback round trip is above zero (and far
  // below a second: a cold Wine takes more than the millisecond Linux
  // needs), and with one clock on both ends the offset lies within half of
  // it.
  EXPECT_GT(sntp.RoundTripSeconds(), 0.0);
  EXPECT_LT(sntp.RoundTripSeconds(), 0.1);
  EXPECT_LE(std::fabs(sntp.OffsetSeconds()), sntp.RoundTripSeconds() / 2 + 1e-6);
}

TEST(Chronyd, NtpCheckShowsTheServersTime) {
  ChronydServer chronyd;
  ASSERT_TRUE(chronyd.Ready());
  // The check sets the clock: only ever the fake one.
  FakeClock fake;
  fake.NowValue = EncodeDateTime(2026, 1, 2, 3, 4, 5);
  fake.Running = true;
  ScopedClock scoped(fake);
  FormOnScreen t;
  t.form.IdSNTP1->Port = chronyd.Port();
  t.form.checkNTP("127.0.0.1");

  const TDateTime shown = t.form.IdSNTP1->ServerTransmitTime();
  EXPECT_LT(std::fabs(shown - TSystemClock().Now()) * 86400, 1.0);
  const std::vector<std::string> expected = {
      DateTimeText(EncodeDateTime(2026, 1, 2, 3, 4, 5)),
      "Checking date and time on NTP 127.0.0.1 " + DateTimeText(shown) + " ... OK", ""};
  EXPECT_EQ(t.form.RichEdit1.Lines(), expected);
  // Exchange 1 moved the fake clock to the server's time.
  ASSERT_EQ(fake.SetCalls.size(), 1u);
  EXPECT_LT(std::fabs(SystemTimeToDateTime(fake.SetCalls[0]) - shown) * 86400, 1.0);
}

// The case of an operator whose NTP server speaks IPv6: a literal, bare or
// in brackets, or a name with only an IPv6 address. Each is checked as any
// server is, and named in the report as the INI names it.
TEST(Chronyd, NtpCheckOfAServerOnIPv6) {
  ChronydServer chronyd("::1");
  ASSERT_TRUE(chronyd.Ready());
  FakeClock fake;
  fake.NowValue = EncodeDateTime(2026, 1, 2, 3, 4, 5);
  fake.Running = true;
  ScopedClock scoped(fake);
  const StubLookup names(std::map<std::string, std::string>{{"ntp6.test", "::1"}});
  for (const std::string host : {"::1", "[::1]", "ntp6.test"}) {
    SCOPED_TRACE(host);
    FormOnScreen t;
    t.form.IdSNTP1->Port = chronyd.Port();
    const std::string stamp = DateTimeText(fake.NowValue);  // before the check sets it
    t.form.checkNTP(host);
    const TDateTime shown = t.form.IdSNTP1->ServerTransmitTime();
    EXPECT_LT(std::fabs(shown - TSystemClock().Now()) * 86400, 1.0);
    const std::vector<std::string> expected = {
        stamp, "Checking date and time on NTP " + host + " " + DateTimeText(shown) + " ... OK", ""};
    EXPECT_EQ(t.form.RichEdit1.Lines(), expected);
    EXPECT_TRUE(t.screen.Errors.empty());
  }
}

}  // namespace
