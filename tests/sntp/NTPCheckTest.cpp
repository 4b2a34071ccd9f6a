// The NTP check of the form against a scripted server, with the fake clock
// installed so that a successful SetLocalClock only records the setting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>

#include "SntpTestSupport.h"
#include "net/IdException.h"
#include "net/IdStack.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/FakeClock.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/UdpPeer.h"

namespace {

using namespace std::chrono;
using namespace sntptest;

constexpr std::uint32_t kNoon = 4006324800u;  // 2026-12-15 12:00:00 UTC

struct NtpCheck : ::testing::Test {
  NtpCheck() {
    fake.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
    t.form.IdSNTP1->Port = peer.Port();
    t.form.StatusPanels[0].Text = "before";
  }
  // Answers the requests whose number (from 1) the filter accepts.
  // The server's time defaults to one second after the fake clock's noon.
  void AnswerRequests(std::function<bool(int)> which, ReplyFields fields = ServerAt(kNoon + 1)) {
    // The peer may copy its script, so the count lives outside it.
    auto count = std::make_shared<std::atomic<int>>(0);
    peer.SetScript([which, fields, count](UdpPeer& p, const Datagram& d) {
      if (which(++*count)) p.Reply(d, ReplyTo(d.Data, fields));
    });
  }
  static ReplyFields ServerAt(std::uint32_t seconds) {
    ReplyFields fields;
    fields.Transmit = {seconds, 0};
    return fields;
  }
  static std::vector<std::string> Lines(const std::string& middle) {
    return {"15.12.2026 12:00:00", middle, ""};
  }
  FakeClock fake;
  ScopedClock scoped{fake};
  UdpPeer peer;
  FormOnScreen t;
};

TEST_F(NtpCheck, EmptyHostDoesNothing) {
  t.form.checkNTP("");
  EXPECT_TRUE(t.form.RichEdit1.Lines().empty());
  EXPECT_TRUE(t.screen.Repaints.empty());
  EXPECT_EQ(t.form.StatusPanels[0].Text, "before");
  EXPECT_TRUE(peer.Received().empty());
}

TEST_F(NtpCheck, AnsweringServerSetsTheClockAndShowsTheDecidingAnswer) {
  // The clock stands, so the time set is the server's. At 12:00:00.250 it
  // shows that the request carries the clock's reading with random bits
  // added below its millisecond, not the bits alone: on a whole second the
  // two are the same.
  const struct {
    int clockMs;  // the clock's reading: 12:00:00 and this many milliseconds
    TNtpTimestamp transmit;
    const char* shown;
  } cases[] = {
      {0, {kNoon + 3600, 0x80000000u}, "15.12.2026 13:00:00"},
      {0, {kNoon + 43200, 0}, "16.12.2026"},  // midnight: the date alone
      {250, {kNoon + 3600, 0}, "15.12.2026 13:00:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.shown);
    peer.SetScript(nullptr);
    fake.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0, c.clockMs);
    fake.SetCalls.clear();
    t.form.RichEdit1.Clear();
    const std::size_t before = peer.Received().size();
    ReplyFields fields;
    fields.Transmit = c.transmit;
    AnswerRequests([](int) { return true; }, fields);

    t.form.checkNTP("127.0.0.1");
    EXPECT_EQ(t.form.RichEdit1.Lines(),
              Lines(std::string("Checking date and time on NTP 127.0.0.1 ") + c.shown + " ... OK"));
    EXPECT_EQ(t.form.IdSNTP1->Host, "127.0.0.1");
    // Exchange 1 sets the clock, exchange 2 decides and is shown; no third.
    EXPECT_EQ(peer.Received().size() - before, 2u);
    ASSERT_EQ(fake.SetCalls.size(), 1u);
    // In milliseconds, which a failure shows; a DateTime shows whole days.
    EXPECT_EQ(DateTimeToMSecs(SystemTimeToDateTime(fake.SetCalls[0])),
              DateTimeToMSecs(DecodeNtpTime(c.transmit)));
  }
  // One repaint a check.
  EXPECT_EQ(t.screen.Repaints, std::vector<std::string>(std::size(cases), "Checking NTP..."));
}

TEST_F(NtpCheck, SilentServerIsAnErrorAfterTwoWaits) {
  // Under a month/day/year format too, no answer never reads as a time.
  t.formats.Set({"%m/%d/%Y", "%H:%M:%S"});
  const auto start = steady_clock::now();
  t.form.checkNTP("127.0.0.1");
  EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 1900);
  EXPECT_EQ(t.form.RichEdit1.Lines(),
            (std::vector<std::string>{"12/15/2026 12:00:00",
                                      "Checking date and time on NTP 127.0.0.1 ... Error", ""}));
  EXPECT_EQ(peer.Received().size(), 2u);
  EXPECT_TRUE(fake.SetCalls.empty());
}

// The finding says why no time was shown: a silent server, or a reply that
// came and failed one of the reply tests; the report line is the same.
TEST_F(NtpCheck, TheFindingSaysWhyAReplyWasNotUsed) {
  t.form.IdSNTP1->ReceiveTimeout = 300;
  ReplyFields leap = ServerAt(kNoon + 1);
  leap.LiVnMode = 0xE4;  // leap indicator 3
  ReplyFields kiss = ServerAt(kNoon + 1);
  kiss.Stratum = 0;
  const struct {
    const char* name;
    std::optional<ReplyFields> reply;
    TNtpRejection rejection;
    const char* error;
  } cases[] = {
      {"silent", std::nullopt, TNtpRejection::NoReply, "no answer"},
      {"leap alarm", leap, TNtpRejection::LeapAlarm, "reply not used: leap indicator alarm"},
      {"kiss-o'-death", kiss, TNtpRejection::BadStratum, "reply not used: stratum out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer.SetScript(nullptr);
    if (c.reply) AnswerRequests([](int) { return true; }, *c.reply);
    t.form.RichEdit1.Clear();
    std::optional<TCheckFound> found;
    t.form.OnCheckDone = [&](const TCheckFound& f) { found = f; };
    t.form.checkNTP("127.0.0.1");
    EXPECT_EQ(t.form.RichEdit1.Lines(), Lines("Checking date and time on NTP 127.0.0.1 ... Error"));
    ASSERT_TRUE(found);
    EXPECT_FALSE(found->Answered);
    EXPECT_EQ(found->NtpRejection, c.rejection);
    EXPECT_EQ(found->Error, c.error);
  }
  EXPECT_TRUE(fake.SetCalls.empty());
}

TEST_F(NtpCheck, OnlyTheSecondExchangeDecides) {
  t.form.IdSNTP1->ReceiveTimeout = 600;
  // Answers exchange 1 only: the clock was set, yet the check is an error.
  AnswerRequests([](int n) { return n == 1; });
  t.form.checkNTP("127.0.0.1");
  EXPECT_EQ(t.form.RichEdit1.Lines(), Lines("Checking date and time on NTP 127.0.0.1 ... Error"));
  EXPECT_EQ(fake.SetCalls.size(), 1u);

  // Answers exchange 2 only: nothing set, the check is OK.
  fake.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
  fake.SetCalls.clear();
  t.form.RichEdit1.Clear();
  AnswerRequests([](int n) { return n == 2; });
  t.form.checkNTP("127.0.0.1");
  EXPECT_EQ(t.form.RichEdit1.Lines(),
            Lines("Checking date and time on NTP 127.0.0.1 15.12.2026 12:00:01 ... OK"));
  EXPECT_TRUE(fake.SetCalls.empty());
}

TEST_F(NtpCheck, FailedFirstExchangeIsLoggedAndTheCheckGoesOn) {
  int lookups = 0;
  const THostLookup previous = SetHostLookup([&lookups](const std::string&) {
    if (++lookups == 1) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
    return StubLookup::Addresses("127.0.0.1");
  });
  AnswerRequests([](int) { return true; });
  t.form.checkNTP("ntp.example");
  SetHostLookup(previous);
  EXPECT_EQ(t.form.RichEdit1.Lines(),
            (std::vector<std::string>{
                "15.12.2026 12:00:00", "Checking date and time on NTP ntp.example ... Error",
                "Checking date and time on NTP ntp.example 15.12.2026 12:00:01 ... OK", ""}));
  EXPECT_TRUE(fake.SetCalls.empty());
}

TEST_F(NtpCheck, FailedSecondExchangeEndsTheCheck) {
  StubLookup lookup;  // knows no name
  try {
    t.form.checkNTP("ntp.invalid");
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 11001);
  }
  EXPECT_EQ(t.form.RichEdit1.Lines(),
            (std::vector<std::string>{"15.12.2026 12:00:00",
                                      "Checking date and time on NTP ntp.invalid ... Error"}));
  EXPECT_EQ(t.form.StatusPanels[0].Text, "Checking NTP...");
  EXPECT_EQ(lookup.Calls, 2);
}

}  // namespace
