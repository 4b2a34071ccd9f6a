// The whole SNTP exchange, ServerTime and SetLocalClock, fed by arbitrary
// datagrams over real loopback sockets, with the clock a fake that records
// what would have been set.
//
// Input: a flag byte, a time-zone byte, then a list of datagrams, each a
// sender byte (the server's socket, another port on its address, or another
// address), a 16-bit big-endian length and that many bytes. Every datagram is
// queued in the client's socket before the exchange starts, and the client
// waits no longer than it takes to read them, so an input runs in
// microseconds and in a fixed order. Flag bit 0 writes the request's own
// Transmit Timestamp into the Originate field of every datagram of 32 bytes
// or more, so that the server's reply can be taken as the answer (the
// request's random bits come from a fixed source here, so the target knows
// them in advance); bit 1 runs SetLocalClock instead of ServerTime; bit 2
// puts the server on ::1 instead of 127.0.0.1, its stranger then being on
// 127.0.0.1 (FuzzSenders.h).
//
// What must hold, whatever came: the exchange ends only with the network
// component's own failures (an oversize datagram from the server itself);
// a time comes back only from a full, accepted reply of the server, and is
// that reply's Transmit Timestamp; the stored round trip and offset are the
// arithmetic of the four stored times; the clock is set only when a time
// came, and then to the current time moved by the offset; a time that came
// is from a reply sent no earlier than it was received, whose round trip is
// not below what cutting to the millisecond explains.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "fuzz/FuzzSenders.h"
#include "net/IdException.h"
#include "platform/Clock.h"
#include "sntp/IdSNTP.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// Fixed "now", a bias the input chooses, and a record of the setting.
class FuzzClock : public TClock {
 public:
  int Bias = 0;
  std::optional<TSystemTime> Set;
  TDateTime Now() override { return 46371.25; }  // 2026-12-15 06:00
  int TimeZoneBias() override { return Bias; }
  TClockSetting SetLocalTime(const TSystemTime& value) override {
    Set = value;
    return {true, "", "", ""};
  }
};

void PutTimestamp(std::string& packet, std::size_t at, const TNtpTimestamp& t) {
  for (int i = 0; i < 4; ++i) {
    packet[at + static_cast<std::size_t>(i)] = static_cast<char>(t.Seconds >> (24 - 8 * i));
    packet[at + 4 + static_cast<std::size_t>(i)] = static_cast<char>(t.Fraction >> (24 - 8 * i));
  }
}

bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * (1 + std::fabs(a)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static FuzzClock clock;
  static const bool installed = (SetClock(&clock), true);
  (void)installed;
  static const fuzz::Servers servers;
  if (size < 2) return 0;
  const bool answerOurs = (data[0] & 1) != 0;
  const bool setClock = (data[0] & 2) != 0;
  const fuzz::Family family = (data[0] & 4) != 0 ? fuzz::kIPv6 : fuzz::kIPv4;
  clock.Bias = static_cast<std::int8_t>(data[1]) * 7;  // up to about 15 hours
  clock.Set.reset();

  TIdSNTP sntp;
  sntp.Host = fuzz::Servers::Server(family);
  sntp.Port = servers.Port[family][0];
  sntp.ReceiveTimeout = 0;
  constexpr std::uint32_t kNoise = 0x2A5A5;
  sntp.TimestampNoise = [] { return kNoise; };

  // Give the client its local port, so that the datagrams can be queued.
  sntp.SendDatagramTo(sntp.Host, sntp.Port, "hello");
  const int clientPort = sntp.Binding().LocalPort();

  TNtpTimestamp request = EncodeNtpTime(clock.Now());
  request.Fraction += kNoise;
  bool serverOversize = false;
  int sent = 0;
  for (std::size_t at = 2; at + 3 <= size && sent < 16; ++sent) {
    const int from = data[at] % 3;
    std::size_t length = (static_cast<std::size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    std::string datagram(reinterpret_cast<const char*>(data + at), length);
    at += length;
    if (answerOurs && datagram.size() >= 32) PutTimestamp(datagram, 24, request);
    if (from == 0 && datagram.size() > TNtpPacket::Size) serverOversize = true;
    servers.SendToClient(family, from, clientPort, datagram.data(), datagram.size());
  }

  TDateTime result = 0;
  bool clockSet = false;
  try {
    if (setClock)
      clockSet = sntp.SetLocalClock();
    else
      result = sntp.ServerTime();
  } catch (const EIdSocketError& e) {
    // Only the server's own oversize datagram may end the exchange; a
    // stranger's is dropped like any stranger's.
    Check(e.ErrorCode() == 10040 && serverOversize);
  }

  if (setClock) {
    Check(clockSet == clock.Set.has_value());
    if (clockSet) {
      Check(*clock.Set == DateTimeToSystemTime(clock.Now() + sntp.ClockOffset()));
    }
  } else {
    Check(!clock.Set.has_value());
    if (result != 0) Check(result == sntp.ServerTransmitTime());
  }
  const bool answered = sntp.DestinationTime() != 0;
  Check(answered || (result == 0 && !clockSet));
  if (answered) {
    const double t1 = sntp.OriginateTime(), t2 = sntp.ServerReceiveTime(),
                 t3 = sntp.ServerTransmitTime(), t4 = sntp.DestinationTime();
    Check(t4 == clock.Now());
    Check(Near(sntp.RoundTrip(), (t4 - t1) - (t3 - t2)));
    Check(Near(sntp.ClockOffset(), ((t2 - t1) + (t3 - t4)) / 2));
    if (result != 0 || clockSet) {
      // (A zero receive time is refused on the wire, before it is cut to
      // the millisecond: fuzz_sntp_reply holds that rule.)
      Check(t3 >= t2);
      // Our clock's tick (a millisecond) and the server's precision, which
      // counts for a millisecond at most.
      Check(sntp.RoundTripSeconds() >= -0.002);
    }
  }

  servers.DrainAll();
  return 0;
}
