// The SNTP exchange against a scripted peer on loopback.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "SntpTestSupport.h"
#include "net/IdException.h"
#include "net/IdStopEvent.h"
#include "sntp/IdSNTP.h"
#include "support/gtest/FakeClock.h"
#include "support/gtest/StopLater.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/UdpPeer.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace sntptest;

// Uses the steady clock, so neither the fake clock nor a change of the machine's clock disturbs
// the measurement. The result is cut to whole milliseconds.
long long MillisecondsOf(const std::function<void()>& f) {
  const auto start = steady_clock::now();
  f();
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// A client aimed at a scripted server, with the fake clock at noon (a value
// that converts exactly).
struct Exchange : ScriptedServerTest<FakeClock> {
  Exchange() { fake.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0); }
  void AnswerWith(std::string bytes) {
    peer.SetScript([bytes](UdpPeer& p, const Datagram& d) { p.Reply(d, bytes); });
  }
};

TEST_F(Exchange, SendsOneClientRequestAndReturnsTheTransmitTime) {
  ReplyFields fields;
  fields.Transmit = {4006324800u + 3600, 0x80000000u};  // 13:00:00.500 of the same day
  Answer(fields);
  const TDateTime t = sntp.ServerTime();
  EXPECT_EQ(DateTimeToSystemTime(t), (TSystemTime{2026, 12, 15, 2, 13, 0, 0, 500}));
  // A fresh client has 8192 here; the exchange cuts it to the size of one packet, which is why a
  // reply of 49 bytes is an error.
  EXPECT_EQ(sntp.BufferSize, 48);

  ASSERT_EQ(peer.Received().size(), 1u);
  const std::string request = peer.Received()[0].Data;
  ASSERT_EQ(request.size(), 48u);
  // 0x1B is 00 011 011 in bits: leap indicator 0, version 3, mode 3 (client). Of the other bytes
  // only the transmit time at 40 to 47 is filled.
  EXPECT_EQ(request[0], '\x1B');
  EXPECT_EQ(request.substr(1, 39), std::string(39, '\0'));
  // Noon exactly, with random bits below the millisecond.
  const TNtpTimestamp sent = TimestampAt(request, 40);
  EXPECT_EQ(sent.Seconds, 4006324800u);
  EXPECT_LT(sent.Fraction, FractionOfMSecs(1));
  EXPECT_EQ(DecodeNtpTime(sent), fake.NowValue);
}

TEST_F(Exchange, EveryRequestCarriesATimeOnlyItsAnswerCanEcho) {
  // The clock stands still, so the millisecond is the same in every request;
  // what is below it differs, and a reply made from the clock alone, as
  // anyone who knows the time can make it, answers none of them.
  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    std::string forged = ReplyTo(d.Data);
    // Overwrites the echoed time at bytes 24 to 31 with plain noon, whose fraction is 0. The
    // request carried random low bits there, so the two differ although both decode to the same
    // millisecond.
    PutTimestamp(forged, 24, EncodeNtpTime(EncodeDateTime(2026, 12, 15, 12, 0, 0)));
    p.Reply(d, forged);
  });
  // Each of the three exchanges waits this long in full, since a reply with the wrong request time
  // does not end the wait.
  sntp.ReceiveTimeout = 200;
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sntp.ServerTime(), 0);
  ASSERT_EQ(peer.Received().size(), 3u);
  const TNtpTimestamp first = TimestampAt(peer.Received()[0].Data, 40);
  EXPECT_NE(first, TimestampAt(peer.Received()[1].Data, 40));
  EXPECT_NE(first, TimestampAt(peer.Received()[2].Data, 40));
  for (const Datagram& d : peer.Received())
    EXPECT_EQ(DecodeNtpTime(TimestampAt(d.Data, 40)), fake.NowValue);
}

TEST_F(Exchange, WhatTheReplyTestsAccept) {
  // The fake clock stands at noon, so the exchange itself takes no time and
  // a server may not claim to have held the request for longer.
  constexpr std::uint32_t s = 4006324801u;
  // Both clock readings are noon, so the round trip is 0 minus the time the server held the
  // request. Holding it 1 ms gives -1 ms, which is still accepted because cutting the times can
  // cause that much; 2 ms gives -2 ms and is refused.
  const std::uint32_t ms1 = FractionOfMSecs(1), ms2 = FractionOfMSecs(2);
  const struct {
    const char* why;
    std::uint8_t liVnMode, stratum;
    // Left empty, ReplyTo puts the transmit time here too, and the server held the request for no
    // time. The case {s, 1} against {s, 0} differs by 2^-32 s, which vanishes in decoding, so the
    // order of the two must be tested on the raw timestamps.
    std::optional<TNtpTimestamp> receive;
    TNtpTimestamp transmit;
    // Why the reply is not used, as LastRejection reports it; "none": used.
    const char* rejection;
  } cases[] = {
      {"LI 0 v4 server, stratum 2", 0x24, 2, {}, {s, 0}, "none"},
      {"LI 1 and 2 only announce a leap second", 0x5C, 1, {}, {s, 0}, "none"},
      {"LI 2", 0x9C, 15, {}, {s, 0}, "none"},
      {"mode 3 in the reply", 0x1B, 3, {}, {s, 0}, "none"},
      {"version 1", 0x0C, 3, {}, {s, 0}, "none"},
      {"stratum 1", 0x24, 1, {}, {s, 0}, "none"},
      {"only the fraction set", 0x24, 2, {}, {0, 1}, "none"},
      {"held 1 ms: the four times are cut to the millisecond", 0x24, 2, {{s, 0}}, {s, ms1}, "none"},
      {"LI 3 alarm", 0xE4, 2, {}, {s, 0}, "leap indicator alarm"},
      {"stratum 0", 0x24, 0, {}, {s, 0}, "stratum out of range"},
      {"stratum 16", 0x24, 16, {}, {s, 0}, "stratum out of range"},
      {"stratum 255", 0x24, 255, {}, {s, 0}, "stratum out of range"},
      {"zero transmit time", 0x24, 2, {{s, 0}}, {0, 0}, "zero transmit time"},
      {"zero receive time", 0x24, 2, {{0, 0}}, {s, 0}, "zero receive time"},
      {"transmit before receive", 0x24, 2, {{s, 1}}, {s, 0}, "transmit time before receive time"},
      {"held 2 ms of an exchange that took none",
       0x24,
       2,
       {{s, 0}},
       {s, ms2},
       "negative round trip"},
      {"held a second", 0x24, 2, {{s - 1, 0}}, {s, 0}, "negative round trip"},
      {"a good reply after refused ones", 0x24, 2, {}, {s, 0}, "none"},
  };
  // All cases run on one client, so the last one also shows that an earlier refusal does not stick
  // in LastRejection.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    ReplyFields fields;
    fields.LiVnMode = c.liVnMode;
    fields.Stratum = c.stratum;
    fields.Receive = c.receive;
    fields.Transmit = c.transmit;
    Answer(fields);
    const TDateTime t = sntp.ServerTime();
    // A refused reply still leaves its times in the component.
    EXPECT_EQ(sntp.ServerTransmitTime(), DecodeNtpTime(c.transmit));
    const bool used = std::string(c.rejection) == "none";
    EXPECT_EQ(t, used ? DecodeNtpTime(c.transmit) : 0.0);
    EXPECT_STREQ(NtpRejectionText(sntp.LastRejection()), c.rejection);
  }
}

TEST_F(Exchange, OffsetAndRoundTripKeepWhatIsBelowTheMillisecond) {
  // T1 noon + 250 us, T4 noon + 21.750 ms by the clock's own nanoseconds;
  // the server a second ahead, receiving at +1.010 s + a few 2^-32 s and
  // holding the request 1 ms and 7 units more. Cut to the millisecond the
  // offset read 1.000 s and the round trip 0.020 s.
  constexpr std::uint32_t s = 4006324800u;  // noon, 2026-12-15 12:00:00 UTC
  fake.SubMillisecondNanos = {250000, 750000};
  fake.StepMSecs = 21;
  const std::uint32_t f2 = FractionOfMSecs(10) + 3, f3 = FractionOfMSecs(11) + 10;
  ReplyFields fields;
  fields.Receive = {s + 1, f2};
  fields.Transmit = {s + 1, f3};
  Answer(fields);
  ASSERT_NE(sntp.ServerTime(), 0);
  const double unit = 1.0 / 4294967296.0;
  const double t1 = 0.000250, t2 = 1 + f2 * unit, t3 = 1 + f3 * unit, t4 = 0.021750;
  EXPECT_NEAR(sntp.OffsetSeconds(), ((t2 - t1) + (t3 - t4)) / 2, 1e-9);
  EXPECT_NEAR(sntp.RoundTripSeconds(), (t4 - t1) - (t3 - t2), 1e-9);
  // The window's figures stay whole milliseconds.
  EXPECT_NEAR(Seconds(sntp.ClockOffset()), 1.000, 1e-6);
}

TEST(SNTPClient, TheRoundTripFloorIsOurTickAndTheServersPrecision) {
  // A round trip below zero is our clock's tick and the server's precision
  // (counted up to 1 ms) away from an honest one at most; more is made up.
  TNtpPacket reply;
  reply.LiVnMode = 0x24;
  reply.Stratum = 2;
  reply.Receive = {4006324801u, 0};
  reply.Transmit = reply.Receive;
  const struct {
    const char* why;
    double roundTrip, tick;
    std::int8_t precision;
    TNtpRejection expected;
  } cases[] = {
      {"a nanosecond clock, a microsecond server: -0.5 us", -0.0000005, 1e-9, -20,
       TNtpRejection::None},
      {"a nanosecond clock, a microsecond server: -0.5 ms", -0.0005, 1e-9, -20,
       TNtpRejection::NegativeRoundTrip},
      {"a millisecond clock: -0.9 ms", -0.0009, 0.001, -20, TNtpRejection::None},
      {"a millisecond clock: -1.1 ms", -0.0011, 0.001, -20, TNtpRejection::NegativeRoundTrip},
      {"a server of 16 ms precision counts for 1 ms", -0.0009, 1e-9, -6, TNtpRejection::None},
      {"and no more", -0.0012, 1e-9, -6, TNtpRejection::NegativeRoundTrip},
      {"a precision of 2^127 s buys nothing more", -0.0012, 1e-9, 127,
       TNtpRejection::NegativeRoundTrip},
      {"zero", 0.0, 1e-9, -128, TNtpRejection::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    reply.Precision = c.precision;
    EXPECT_EQ(TestNtpReply(reply, true, c.roundTrip, c.tick), c.expected);
  }
}

TEST(SNTPClient, EachRejectionHasATextOfItsOwn) {
  std::set<std::string> texts;
  // Relies on the enumerators being consecutive with None first and NegativeRoundTrip last. A
  // value added after NegativeRoundTrip is not covered until this bound moves.
  for (int r = static_cast<int>(TNtpRejection::None);
       r <= static_cast<int>(TNtpRejection::NegativeRoundTrip); ++r) {
    const std::string text = NtpRejectionText(static_cast<TNtpRejection>(r));
    EXPECT_FALSE(text.empty()) << r;
    EXPECT_NE(text, "unknown") << r;
    EXPECT_TRUE(texts.insert(text).second) << text;
  }
}

TEST(SNTPClient, StartsWithTheUDPDefaultsPort123AndNothingStored) {
  const TIdSNTP fresh;
  EXPECT_EQ(fresh.Host, "");
  EXPECT_EQ(fresh.Port, 123);
  EXPECT_EQ(fresh.BufferSize, 8192);
  // -2 stands for no timeout: with it ServerTime waits until an answer comes.
  EXPECT_EQ(fresh.ReceiveTimeout, -2);
  EXPECT_FALSE(fresh.BroadcastEnabled);
  EXPECT_FALSE(fresh.Active());
  EXPECT_TRUE(fresh.StratumCheck);
  for (double stored : {fresh.DestinationTime(), fresh.ClockOffset(), fresh.OriginateTime(),
                        fresh.ServerReceiveTime(), fresh.RoundTrip(), fresh.ServerTransmitTime()})
    EXPECT_EQ(stored, 0.0);
}

TEST_F(Exchange, StratumTestCanBeSwitchedOff) {
  TNtpPacket reply;
  // Nonzero and equal times pass the tests for zero and for order, so the stratum, 0 by default,
  // is the only thing left to object to.
  reply.Receive = reply.Transmit = {1, 0};
  sntp.StratumCheck = false;
  EXPECT_FALSE(sntp.ReplyRejected(reply));  // stratum 0
  // The top two bits set are leap indicator 3. The switch turns off the stratum test alone, so
  // this reply is still refused.
  reply.LiVnMode = 0xC0;
  EXPECT_TRUE(sntp.ReplyRejected(reply));
}

TEST_F(Exchange, ShortReplyGivesZeroAtOnceAndKeepsTheStoredTimes) {
  Answer({});
  // A good exchange first, so that there are nonzero stored times to keep.
  ASSERT_NE(sntp.ServerTime(), 0);
  const TDateTime stored = sntp.ServerTransmitTime();
  // One byte too few, and an empty datagram. The latter still counts as a reply, hence TooShort
  // and not NoReply.
  for (std::size_t size : {47u, 0u}) {
    AnswerWith(ReplyTo(std::string(48, '\0')).substr(0, size));
    // The limit lies below the ReceiveTimeout of 2000 ms, so staying under it shows that a short
    // reply ends the wait.
    EXPECT_LT(MillisecondsOf([&] { EXPECT_EQ(sntp.ServerTime(), 0); }), 1500) << size;
    EXPECT_EQ(sntp.ServerTransmitTime(), stored);
    EXPECT_EQ(sntp.LastRejection(), TNtpRejection::TooShort) << size;
  }
}

TEST_F(Exchange, LongReplyFailsWithMessageTooLong) {
  AnswerWith(std::string(49, '\x24'));
  try {
    sntp.ServerTime();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    // 10040 is the Winsock number for a datagram larger than the receive buffer, here 49 bytes
    // into 48.
    EXPECT_EQ(e.ErrorCode(), 10040);
  }
}

#ifndef _WIN32  // the stranger is a BSD socket of its own
TEST_F(Exchange, DatagramsFromOthersAreSkippedWithinTheSameWait) {
  // Another loopback address, sending from the server's own port number.
  const int stranger = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(stranger, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  // The same port can be bound twice because the addresses differ.
  at.sin_port = htons(static_cast<std::uint16_t>(peer.Port()));
  ::inet_pton(AF_INET, "127.0.0.2", &at.sin_addr);
  ASSERT_EQ(::bind(stranger, reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ReplyFields fields;
  fields.Transmit = {4006324805u, 0};
  peer.SetScript([fields, stranger](UdpPeer& p, const Datagram& d) {
    // Another port of the same host and another host with the same port
    // first, each with a perfectly good answer.
    ReplyFields other = fields;
    // 1199 s after noon, against 5 s for the real answer, so the returned time tells which
    // datagram was used. The forged one echoes the request time correctly; only its sender is
    // wrong.
    other.Transmit = {4006325999u, 0};
    const std::string forged = ReplyTo(d.Data, other);
    p.SendFromSecond(d, forged);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(d.Port));
    ::inet_pton(AF_INET, d.IP.c_str(), &to.sin_addr);
    ::sendto(stranger, forged.data(), forged.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
    // Gives both foreign datagrams time to arrive ahead of the real answer.
    std::this_thread::sleep_for(50ms);
    p.Reply(d, ReplyTo(d.Data, fields));
  });
  EXPECT_EQ(sntp.ServerTime(), DecodeNtpTime(fields.Transmit));
  // The script holds the descriptor, so it is removed before the socket is closed.
  peer.SetScript(nullptr);
  ::close(stranger);
}
#endif

TEST_F(Exchange, SilentServerGivesZeroAfterTheTimeout) {
  Answer({});
  ASSERT_NE(sntp.ServerTime(), 0);
  const TDateTime stored = sntp.ServerTransmitTime();
  peer.SetScript(nullptr);
  sntp.ReceiveTimeout = 300;
  const auto waited = MillisecondsOf([&] { EXPECT_EQ(sntp.ServerTime(), 0); });
  // A little under 300 ms, to allow for coarse timers.
  EXPECT_GE(waited, 280);
  EXPECT_EQ(sntp.ServerTransmitTime(), stored);
  EXPECT_EQ(sntp.LastRejection(), TNtpRejection::NoReply);
}

// A stop is no silence: the exchange raises EIdStopped rather than give the
// 0 of "no usable reply", from another thread while it waits (within 100 ms
// of the Signal), and then at once, before even the request goes out. The
// clock is not set.
TEST_F(Exchange, AStopEndsTheExchangeAsStoppedNotAsSilence) {
  sntp.StopEvent = std::make_shared<TIdStopEvent>();  // the peer stays silent
  {
    StopLater stop(sntp.StopEvent, 50ms);
    EXPECT_THROW(sntp.ServerTime(), EIdStopped);
    EXPECT_LT(stop.MillisecondsSinceSignal(), 100);
  }
  Answer({});
  EXPECT_LT(MillisecondsOf([&] { EXPECT_THROW(sntp.SetLocalClock(), EIdStopped); }), 100);
  EXPECT_FALSE(peer.WaitForCount(2, 100ms));  // the first request only
  EXPECT_TRUE(fake.SetCalls.empty());
}

TEST_F(Exchange, NoTimeoutWaitsForALateAnswer) {
  sntp.ReceiveTimeout = -2;
  ReplyFields fields;
  peer.SetScript([fields](UdpPeer& p, const Datagram& d) {
    std::this_thread::sleep_for(300ms);
    p.Reply(d, ReplyTo(d.Data, fields));
  });
  EXPECT_EQ(sntp.ServerTime(), DecodeNtpTime(fields.Transmit));
}

TEST_F(Exchange, LateAnswerToTheRequestBeforeIsDiscarded) {
  // The first request is answered after its exchange gave up; that answer
  // waits in the socket while the second exchange runs.
  fake.StepMSecs = 1000;
  // Atomic because the script runs while the test itself is waiting in ServerTime.
  std::atomic<int> count{0};
  peer.SetScript([&count](UdpPeer& p, const Datagram& d) {
    ReplyFields fields;
    // Answer 1 says noon plus 100 s and answer 2 noon plus 200 s, so the result shows which
    // request was answered.
    fields.Transmit = {4006324800u + 100 * static_cast<std::uint32_t>(++count), 0};
    std::this_thread::sleep_for(400ms);
    p.Reply(d, ReplyTo(d.Data, fields));
  });
  sntp.ReceiveTimeout = 150;
  EXPECT_EQ(sntp.ServerTime(), 0);
  // Long enough for the peer to finish the first answer, sleep another 400 ms and send the second.
  sntp.ReceiveTimeout = 5000;
  const TDateTime t = sntp.ServerTime();
  ASSERT_TRUE(peer.WaitForCount(2));
  EXPECT_EQ(t, DecodeNtpTime(4006324800u + 200, 0));
  EXPECT_EQ(sntp.OriginateTime(), DecodeNtpTime(TimestampAt(peer.Received()[1].Data, 40)));
  // The reply came one clock step after the request, so the difference is negative. The discarded
  // answer in between added no step.
  EXPECT_NEAR(Seconds(sntp.OriginateTime() - sntp.DestinationTime()), -1.0, 1e-6);
}

TEST_F(Exchange, AnswerThatDoesNotCarryTheRequestTimeIsNoAnswer) {
  // Forged or stale: nothing else arrives, so the exchange times out.
  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    std::string reply = ReplyTo(d.Data);
    // Byte 31 is the last of the originate time, so this changes it by 2^-32 s. Even that must
    // fail, which means the echo is compared in all 64 bits and not as a decoded time.
    reply[31] ^= 1;
    p.Reply(d, reply);
  });
  sntp.ReceiveTimeout = 300;
  EXPECT_GE(MillisecondsOf([&] { EXPECT_EQ(sntp.ServerTime(), 0); }), 280);
  // Unlike a reply that fails the reply tests, one that does not match the request stores nothing.
  EXPECT_EQ(sntp.ServerTransmitTime(), 0);
  EXPECT_EQ(sntp.DestinationTime(), 0);
}

TEST_F(Exchange, FailuresBeforeTheWaitRaise) {
  StubLookup lookup;
  sntp.Host = "ntp.invalid";
  try {
    sntp.ServerTime();
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 11001);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
  sntp.Host = "127.0.0.1";
  // The numeric address gets past the lookup, so now the conversion of the request time fails,
  // which needs the bias. That happens before anything is sent, as the empty list of received
  // datagrams confirms.
  fake.BiasError = "No such file or directory";
  EXPECT_THROW(sntp.ServerTime(), EIdException);
  EXPECT_TRUE(peer.Received().empty());
}

}  // namespace
