// The NTP check of the form against a scripted server, with the fake clock
// installed so that a successful SetLocalClock only records the setting.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <memory>
#include <optional>

#include "SntpTestSupport.h"
#include "app/HeadlessRun.h"
#include "app/uMainNTP.h"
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
  ReplyFields unspecified = ServerAt(kNoon + 1);
  unspecified.Stratum = 0;
  ReplyFields kiss = unspecified;
  kiss.ReferenceId = 0x52415445;  // "RATE"
  ReplyFields deny = kiss;
  deny.LiVnMode = 0xE4;           // as a server that refuses says it
  deny.ReferenceId = 0x44454E59;  // "DENY"

  const struct {
    const char* name;
    std::optional<ReplyFields> reply;
    TNtpRejection rejection;
    const char* error;
    const char* kissCode;
  } cases[] = {
      {"silent", std::nullopt, TNtpRejection::NoReply, "no answer", ""},
      {"leap alarm", leap, TNtpRejection::LeapAlarm, "reply not used: leap indicator alarm", ""},
      {"stratum 0 without a code", unspecified, TNtpRejection::BadStratum,
       "reply not used: stratum out of range", ""},
      {"kiss-o'-death", kiss, TNtpRejection::BadStratum,
       "reply not used: stratum out of range (kiss code RATE)", "RATE"},
      {"kiss-o'-death with the alarm", deny, TNtpRejection::LeapAlarm,
       "reply not used: leap indicator alarm (kiss code DENY)", "DENY"},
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
    EXPECT_EQ(found->Of<TNtpFound>().Rejection, c.rejection);
    EXPECT_EQ(found->Error, c.error);
    EXPECT_EQ(found->Of<TNtpFound>().HasReply, c.reply.has_value());
    EXPECT_EQ(found->Of<TNtpFound>().Server.KissCode, c.kissCode);
  }
  EXPECT_TRUE(fake.SetCalls.empty());
}

// What a time server's operator looks at, as the reply states it: in the
// finding's fields and as measures.
TEST_F(NtpCheck, TheServersOwnStateIsInTheFieldsAndMeasures) {
  ReplyFields fields = ServerAt(kNoon + 1);
  fields.LiVnMode = 0x64;  // LI 1: a leap second to come
  fields.Stratum = 3;
  fields.Poll = 6;                     // 64 s
  fields.Precision = 0xE8;             // 2^-24 s
  fields.RootDelay = 0x00018000;       // 1.5 s
  fields.RootDispersion = 0x00004000;  // 0.25 s
  fields.ReferenceId = 0xC0000201;     // 192.0.2.1
  AnswerRequests([](int) { return true; }, fields);
  std::optional<TCheckFound> found;
  t.form.OnCheckDone = [&](const TCheckFound& f) { found = f; };
  t.form.checkNTP("127.0.0.1");
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->Answered) << found->Error;
  std::map<std::string, std::string> json;
  for (const auto& [name, value] : FieldsOf(*found)) {
    const auto& v = value.Value();
    if (const auto* text = std::get_if<std::string>(&v)) json[name] = *text;
    if (const auto* whole = std::get_if<std::int64_t>(&v)) json[name] = std::to_string(*whole);
    if (const auto* number = std::get_if<double>(&v)) json[name] = std::to_string(*number);
    if (std::holds_alternative<std::monostate>(v)) json[name] = "null";
  }
  EXPECT_EQ(json["stratum"], "3");
  EXPECT_EQ(json["leap_indicator"], "1");
  EXPECT_EQ(json["root_delay_seconds"], "1.500000");
  EXPECT_EQ(json["root_dispersion_seconds"], "0.250000");
  EXPECT_EQ(json["root_distance_seconds"], "1.000000");
  EXPECT_EQ(json["reference_id"], "192.0.2.1");
  EXPECT_EQ(json["kiss_code"], "null");
  EXPECT_EQ(json["precision"], "-24");
  EXPECT_EQ(json["poll"], "6");

  TThresholds thresholds;
  thresholds.StratumWarning = 2;
  thresholds.RootDistanceCritical = 0.5;
  std::map<std::string, TMeasure> measures;
  for (const TMeasure& m : MeasuresOf(*found, thresholds)) measures[m.Name] = m;
  EXPECT_EQ(measures["stratum"].Value, 3);
  ASSERT_TRUE(measures["stratum"].Warning);
  EXPECT_EQ(measures["stratum"].Warning->High, 2);
  EXPECT_EQ(measures["stratum"].Labels,
            (std::vector<std::pair<std::string, std::string>>{{"reference_id", "192.0.2.1"}}));
  EXPECT_EQ(measures["root_distance"].Value, 1.0);
  ASSERT_TRUE(measures["root_distance"].Critical);
  EXPECT_EQ(measures["root_distance"].Critical->High, 0.5);
  EXPECT_EQ(measures["root_delay"].Value, 1.5);
  EXPECT_EQ(measures["root_dispersion"].Value, 0.25);
  EXPECT_EQ(measures["precision"].Value, std::ldexp(1.0, -24));
  EXPECT_EQ(measures["poll"].Value, 64);
  EXPECT_EQ(measures["leap_indicator"].Value, 1);
  const TCheckJudgement judgement = JudgeCheck(*found, thresholds);
  EXPECT_EQ(judgement.Status, csCritical);
  EXPECT_EQ(judgement.Why, "stratum 3 > 2, root distance 1 s > 0.5 s");
}

// The reference ID as an operator reads it: a kiss code or a reference
// clock's letters below stratum 2, an IPv4 address above; a number where
// the letters are no name.
TEST(NtpReferenceId, LettersAddressesOrTheNumber) {
  const struct {
    std::uint32_t id;
    int stratum;
    const char* text;
  } cases[] = {
      {0x52415445, 0, "RATE"},        {0x44454E59, 0, "DENY"},
      {0x47505300, 1, "GPS"},         {0x4C4F434C, 1, "LOCL"},
      {0xC0000201, 2, "192.0.2.1"},   {0x7F7F0101, 15, "127.127.1.1"},
      {0x52415445, 2, "82.65.84.69"}, {0x00000000, 0, "0x00000000"},
      {0x1B5B324A, 0, "0x1B5B324A"},  {0x41004200, 1, "0x41004200"},
      {0x41422022, 1, "0x41422022"},  {0x4142FF00, 1, "0x4142FF00"},
  };
  for (const auto& c : cases) EXPECT_EQ(NtpReferenceIdText(c.id, c.stratum), c.text) << c.text;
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
