// Shared pieces of the SNTP tests: replies built from a request the way a
// server builds them, a clock that reads a fixed series of times, and a
// client aimed at a scripted server.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "net/IdWire.h"
#include "platform/DateTime.h"
#include "sntp/IdSNTP.h"
#include "support/gtest/FakeClock.h"
#include "support/servers/UdpPeer.h"

namespace sntptest {

inline void PutTimestamp(std::string& packet, std::size_t at, const TNtpTimestamp& t) {
  std::string bytes;
  AppendLongWord(bytes, t.Seconds);
  AppendLongWord(bytes, t.Fraction);
  packet.replace(at, bytes.size(), bytes);
}

inline TNtpTimestamp TimestampAt(const std::string& packet, std::size_t at) {
  TIdWireReader reader(packet, at);
  TNtpTimestamp t;
  t.Seconds = reader.LongWord();
  t.Fraction = reader.LongWord();
  return t;
}

// What a server puts into its answer. Without a Receive Timestamp of its own
// the server received the request when it answered it, as a fast server does.
struct ReplyFields {
  std::uint8_t LiVnMode = 0x24;  // LI 0, version 4, mode 4 (server)
  std::uint8_t Stratum = 2;
  std::optional<TNtpTimestamp> Receive;
  TNtpTimestamp Transmit{3900000000u, 0x80000000u};
  std::uint8_t Poll = 4;
  std::uint8_t Precision = 0xEC;                                     // 2^-20 s
  std::uint32_t RootDelay = 0, RootDispersion = 0, ReferenceId = 0;  // as on the wire
};

// The answer to request: its Transmit Timestamp comes back as the Originate
// Timestamp, as a server does.
inline std::string ReplyTo(const std::string& request, const ReplyFields& fields = {}) {
  std::string reply(48, '\0');
  reply[0] = static_cast<char>(fields.LiVnMode);
  reply[1] = static_cast<char>(fields.Stratum);
  reply[2] = static_cast<char>(fields.Poll);
  reply[3] = static_cast<char>(fields.Precision);
  std::string words;
  AppendLongWord(words, fields.RootDelay);
  AppendLongWord(words, fields.RootDispersion);
  AppendLongWord(words, fields.ReferenceId);
  reply.replace(4, words.size(), words);
  if (request.size() >= 48) reply.replace(24, 8, request, 40, 8);
  PutTimestamp(reply, 32, fields.Receive.value_or(fields.Transmit));
  PutTimestamp(reply, 40, fields.Transmit);
  return reply;
}

// The fraction that decodes to exactly ms milliseconds (rounded up, because
// decoding cuts).
inline std::uint32_t FractionOfMSecs(int ms) {
  return static_cast<std::uint32_t>(((std::uint64_t{static_cast<std::uint32_t>(ms)} << 32) + 999) /
                                    1000);
}

// A fake clock whose Now gives the listed times in turn and then keeps the
// last one: the clock "stands" between readings.
class SeriesClock : public FakeClock {
 public:
  std::deque<TDateTime> Series;
  TDateTime Now() override {
    if (!Series.empty()) {
      NowValue = Series.front();
      Series.pop_front();
    }
    return NowValue;
  }
};

inline double Seconds(double days) { return days * 86400.0; }

// A client aimed at a scripted server on loopback, with a fake clock of the
// test's kind in place of the machine's for the test's length.
template <class Clock>
struct ScriptedServerTest : ::testing::Test {
  ScriptedServerTest() {
    sntp.Host = "127.0.0.1";
    sntp.Port = peer.Port();
    sntp.ReceiveTimeout = 2000;
  }
  // Every request is answered as a server answers it, with these fields.
  void Answer(const ReplyFields& fields) {
    peer.SetScript(
        [fields](UdpPeer& p, const Datagram& d) { p.Reply(d, ReplyTo(d.Data, fields)); });
  }
  Clock fake;
  ScopedClock scoped{fake};
  UdpPeer peer;
  TIdSNTP sntp;
};

}  // namespace sntptest
