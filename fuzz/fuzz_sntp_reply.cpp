// The SNTP reply path: whatever a datagram holds, reading it as a packet,
// the reply tests and the timestamp conversions must neither crash nor give
// a time outside NTP era 0, and the tests must say what they are meant to.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/Clock.h"
#include "sntp/IdSNTP.h"

namespace {

// A clock with a bias the input chooses; setting it would be a bug here.
class FuzzClock : public TClock {
 public:
  int Bias = 0;
  TDateTime Now() override { return 46371.5; }
  int TimeZoneBias() override { return Bias; }
  TClockSetting SetLocalTime(const TSystemTime&) override { std::abort(); }
};

void Check(bool condition) {
  if (!condition) std::abort();
}

void CheckTimestamp(const TNtpTimestamp& t, int biasMinutes) {
  const TDateTime value = DecodeNtpTime(t);
  Check(std::isfinite(value));
  // Era 0 runs from 1900 to 2036; the bias moves it by less than a day.
  const double days = value - 2.0 + biasMinutes / 1440.0;
  Check(days > -1e-6 && days < 4294967296.0 / 86400.0 + 1e-6);
  // The fraction only ever adds whole milliseconds below one second.
  const double ms = (value - DecodeNtpTime(t.Seconds, 0)) * 86400000.0;
  Check(ms > -0.01 && ms < 999.01);
  Check(std::fabs(ms - std::round(ms)) < 0.01);
  // Encoding the decoded time comes back to the wire value cut to the
  // millisecond (within what a double holds, and modulo 2^32 near the ends).
  const TNtpTimestamp again = EncodeNtpTime(value);
  const double cut = t.Seconds + std::floor(t.Fraction * 1000.0 / 4294967296.0) / 1000.0;
  double diff = again.Seconds + again.Fraction / 4294967296.0 - cut;
  if (diff > 2147483648.0) diff -= 4294967296.0;
  if (diff < -2147483648.0) diff += 4294967296.0;
  Check(std::fabs(diff) < 1e-3);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzClock clock;
  static const bool installed = (SetClock(&clock), true);
  (void)installed;

  const std::string bytes(reinterpret_cast<const char*>(data), size);
  // A byte after the packet, if any, picks the time zone (up to ~15 h).
  clock.Bias = size > TNtpPacket::Size ? static_cast<std::int8_t>(data[TNtpPacket::Size]) * 7 : 0;

  TNtpPacket packet;
  const bool read = TNtpPacket::Decode(bytes, packet);
  Check(read == (size >= TNtpPacket::Size));
  if (!read) return 0;
  Check(packet.LiVnMode == data[0] && packet.Stratum == data[1]);

  TIdSNTP sntp;
  const bool alarm = (data[0] >> 6) == 3;
  const bool noTime = bytes.compare(40, 8, std::string(8, '\0')) == 0;
  const bool noReceive = bytes.compare(32, 8, std::string(8, '\0')) == 0;
  // Big-endian bytes compare as the numbers they hold.
  const bool sentBeforeReceived = bytes.compare(40, 8, bytes, 32, 8) < 0;
  const bool badTimes = alarm || noTime || noReceive || sentBeforeReceived;
  const bool badStratum = data[1] == 0 || data[1] > 15;
  Check(sntp.ReplyRejected(packet) == (badTimes || badStratum));
  sntp.StratumCheck = false;
  Check(sntp.ReplyRejected(packet) == badTimes);

  CheckTimestamp(packet.Originate, clock.Bias);
  CheckTimestamp(packet.Receive, clock.Bias);
  CheckTimestamp(packet.Transmit, clock.Bias);
  return 0;
}
