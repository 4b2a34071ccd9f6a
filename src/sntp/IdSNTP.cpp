#include "IdSNTP.h"

#include <algorithm>
#include <cmath>

#include "net/IdWire.h"
#include "platform/Clock.h"
#include "platform/Rounding.h"

namespace {

// DateTime of 1900-01-01 00:00, the start of NTP's era 0. The only place the
// two epochs meet.
constexpr TDateTime kNtpEpoch = 2.0;
constexpr double kSecondsPerDay = 86400.0;
// One second in fraction units: the fraction is a count of 2^-32 s.
constexpr std::uint64_t kFractionPerSecond = std::uint64_t{1} << 32;
constexpr double kMinutesPerDay = 1440.0;

// The clock gives whole milliseconds, about 2^22 fraction units (one is
// 4294967.296 of them). Random bits that stay below 2^22 therefore never carry
// a request's time into the next millisecond, yet make it a number that only
// someone who saw the request can echo (chrony fills the bits below its
// clock's precision the same way).
constexpr std::uint32_t kNoiseMask = (std::uint32_t{1} << 22) - 1;

// A server answers within the round trip, so the round trip is never below
// zero; but T1 and T4 each lie up to one tick of our clock below the truth,
// and the server's T2 and T3 each within its precision. The honest round trip
// therefore lies above minus our tick and the server's precision; the
// server's part counts up to a millisecond at most, so that a claim of a
// coarse clock cannot buy a negative round trip of any length.
constexpr double kServerPrecisionAllowanceSeconds = 0.001;

// Seconds between 1900-01-01 (NTP) and 1970-01-01 (Unix).
constexpr std::int64_t kNtpToUnixSeconds = 2208988800;

// A timestamp as one 64-bit number, ordered as DecodeNtpTime orders them (it
// knows no eras, so neither does this: a reply whose two times straddle an
// era boundary would give an offset of a century, and is refused with the
// rest).
std::uint64_t Wire(const TNtpTimestamp& t) { return (std::uint64_t{t.Seconds} << 32) | t.Fraction; }

}  // namespace

bool TNtpPacket::Decode(std::string_view data, TNtpPacket& packet) {
  if (data.size() < Size) return false;
  TIdWireReader reader(data);
  const auto timestamp = [&reader] {
    TNtpTimestamp t;
    t.Seconds = reader.LongWord();
    t.Fraction = reader.LongWord();
    return t;
  };
  packet.LiVnMode = reader.Byte();                             // [0] LI/VN/Mode
  packet.Stratum = reader.Byte();                              // [1]
  packet.Poll = static_cast<std::int8_t>(reader.Byte());       // [2]
  packet.Precision = static_cast<std::int8_t>(reader.Byte());  // [3]
  packet.RootDelay = reader.LongWord();                        // [4:8)
  packet.RootDispersion = reader.LongWord();                   // [8:12)
  packet.ReferenceId = reader.LongWord();                      // [12:16)
  packet.Reference = timestamp();                              // [16:24)
  packet.Originate = timestamp();                              // [24:32)
  packet.Receive = timestamp();                                // [32:40)
  packet.Transmit = timestamp();                               // [40:48)
  return true;
}

std::string TNtpPacket::Request(const TNtpTimestamp& transmit) {
  // 0x1B: LI 0 (no warning), version 3, mode 3 (client); then zeros up to
  // the Transmit Timestamp at [40:48).
  std::string request(1, '\x1B');
  request.resize(40, '\0');
  AppendLongWord(request, transmit.Seconds);
  AppendLongWord(request, transmit.Fraction);
  return request;
}

double LocalTimeBias() { return Clock().TimeZoneBias() / kMinutesPerDay; }

TNtpTimestamp EncodeNtpTime(TDateTime value) {
  const double s = (value + LocalTimeBias() - kNtpEpoch) * kSecondsPerDay;
  // A clock never gives such a value; refuse it rather than convert a number
  // that does not fit into an integer.
  if (!std::isfinite(s) || std::fabs(s) > 9.0e15) return {};
  const double whole = std::floor(s);
  TNtpTimestamp t;
  // Modulo 2^32: the seconds wrap into the next era as on the wire.
  t.Seconds = static_cast<std::uint32_t>(static_cast<std::int64_t>(whole));
  // s - whole is in [0, 1), so the product stays below 2^32; cut, not rounded.
  t.Fraction = static_cast<std::uint32_t>((s - whole) * static_cast<double>(kFractionPerSecond));
  return t;
}

TDateTime DecodeNtpTime(std::uint32_t seconds, std::uint32_t fraction) {
  // Whole milliseconds, cut: fraction * 1000 / 2^32 in exact integer arithmetic.
  const std::uint64_t ms = std::uint64_t{fraction} * 1000 / kFractionPerSecond;
  return (static_cast<double>(seconds) + static_cast<double>(ms) / 1000.0) / kSecondsPerDay -
         LocalTimeBias() + kNtpEpoch;
}

TNtpTimestamp UtcNanosecondsToNtp(std::int64_t nanoseconds) {
  constexpr std::int64_t kNanosecondsPerSecond = 1000000000;
  std::int64_t seconds = nanoseconds / kNanosecondsPerSecond;
  std::int64_t rest = nanoseconds % kNanosecondsPerSecond;
  if (rest < 0) {  // before 1970: the part of a second counts forward
    rest += kNanosecondsPerSecond;
    --seconds;
  }
  TNtpTimestamp t;
  // Modulo 2^32, as on the wire.
  t.Seconds = static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds + kNtpToUnixSeconds));
  // rest < 2^30, so rest * 2^32 fits; cut, not rounded.
  t.Fraction = static_cast<std::uint32_t>((static_cast<std::uint64_t>(rest) << 32) /
                                          static_cast<std::uint64_t>(kNanosecondsPerSecond));
  return t;
}

double NtpSecondsBetween(const TNtpTimestamp& earlier, const TNtpTimestamp& later) {
  const auto difference = static_cast<std::int64_t>(Wire(later) - Wire(earlier));
  return static_cast<double>(difference) / static_cast<double>(kFractionPerSecond);
}

bool SetLocalDateTime(TDateTime value) {
  // Date, weekday and time all come from the one value rounded to the
  // millisecond, so 23:59:59.9996 becomes midnight of the next day and not
  // midnight of the same day. The platform clock sets it (itself, or by
  // asking systemd-timedated) and says false when the clock stayed as it was.
  return Clock().SetLocalTime(DateTimeToSystemTime(value)).Set;
}

TIdSNTP::TIdSNTP() { Port = 123; }

const char* NtpRejectionText(TNtpRejection reason) {
  switch (reason) {
    case TNtpRejection::None:
      return "none";
    case TNtpRejection::NoReply:
      return "no reply";
    case TNtpRejection::TooShort:
      return "reply too short";
    case TNtpRejection::LeapAlarm:
      return "leap indicator alarm";
    case TNtpRejection::ZeroTransmit:
      return "zero transmit time";
    case TNtpRejection::ZeroReceive:
      return "zero receive time";
    case TNtpRejection::TransmitBeforeReceive:
      return "transmit time before receive time";
    case TNtpRejection::BadStratum:
      return "stratum out of range";
    case TNtpRejection::NegativeRoundTrip:
      return "negative round trip";
  }
  return "unknown";
}

TNtpRejection TestNtpReply(const TNtpPacket& reply, bool stratumCheck,
                           std::optional<double> roundTripSeconds, double clockResolutionSeconds) {
  const double serverPrecision =
      std::min(PowerOfTwo(reply.Precision), kServerPrecisionAllowanceSeconds);
  const double roundTripFloor = -(std::max(clockResolutionSeconds, 0.0) + serverPrecision);
  // Each test is a condition that a usable reply meets; the first one unmet
  // names the reason. Version and mode are not looked at: some servers
  // answer with other values, and their time is as good.
  const struct {
    TNtpRejection Reason;
    bool Met;
  } tests[] = {
      // LI 3 is the alarm condition: the server's own clock is not
      // synchronised, so its time is worth nothing.
      {TNtpRejection::LeapAlarm, reply.LeapIndicator() != 3},
      // A server that has no time to give sends a zero transmit time;
      // decoding it would set the clock to 1900.
      {TNtpRejection::ZeroTransmit, !reply.Transmit.IsZero()},
      // Nor does one whose receive time is zero; the offset would be taken
      // from 1900 and the clock moved back by a century.
      {TNtpRejection::ZeroReceive, !reply.Receive.IsZero()},
      // A server sends its answer after it received the request: a transmit
      // time before the receive time is made up, and so is everything else.
      {TNtpRejection::TransmitBeforeReceive, Wire(reply.Transmit) >= Wire(reply.Receive)},
      // Stratum 0 is a kiss-o'-death or unspecified, 16 and above mean
      // unsynchronised or invalid: no usable time either way.
      {TNtpRejection::BadStratum, !stratumCheck || (reply.Stratum != 0 && reply.Stratum <= 15)},
      // A server that claims to have held the request longer than the whole
      // exchange took is not telling the time either.
      {TNtpRejection::NegativeRoundTrip, !roundTripSeconds || *roundTripSeconds >= roundTripFloor},
  };
  for (const auto& test : tests) {
    if (!test.Met) return test.Reason;
  }
  return TNtpRejection::None;
}

bool TIdSNTP::ReplyRejected(const TNtpPacket& reply) const {
  return TestNtpReply(reply, StratumCheck) != TNtpRejection::None;
}

TDateTime TIdSNTP::ServerTime() {
  // The time is taken before the host name is resolved and the datagram
  // leaves: it is T1, and the server hands it back as the Originate
  // Timestamp, which tells its answer from any other datagram.
  // Below the millisecond it carries random bits, so that each request,
  // even two in the same millisecond, has a value of its own that an answer
  // must echo in all 64 bits.
  FLastRejection = TNtpRejection::None;
  const TClockReading t1 = Clock().Read();
  TNtpTimestamp sent = EncodeNtpTime(t1.Local);
  const std::uint32_t noise =
      (TimestampNoise ? TimestampNoise() : FRandomWords.Next()) & kNoiseMask;
  // A clock reading is whole milliseconds, so this never wraps; the test
  // keeps a reading of another kind from moving T1 back by a second.
  if (sent.Fraction <= UINT32_MAX - noise) sent.Fraction += noise;
  BufferSize = static_cast<int>(TNtpPacket::Size);
  SendDatagram(TNtpPacket::Request(sent));

  // Only the server the request went to can answer it. A full-size reply
  // that does not carry our Transmit Timestamp answers an earlier request
  // (it came after that exchange gave up) or was made up by someone who
  // guessed the server's address: its times would set the clock wrong, so it
  // is dropped like a stranger's datagram and the wait goes on.
  const std::optional<TIdDatagram> reply =
      ReceiveReply(Peer(), kUseReceiveTimeout, [&sent](std::string_view data) {
        TNtpPacket p;
        return !TNtpPacket::Decode(data, p) || p.Originate == sent;
      });
  // Nothing in time, or a reply too short to be one: no answer.
  FLastRejection = TNtpRejection::NoReply;
  if (!reply) return 0;
  TNtpPacket packet;
  FLastRejection = TNtpRejection::TooShort;
  if (!TNtpPacket::Decode(reply->Data, packet)) return 0;

  const TClockReading t4 = Clock().Read();
  FLastReply = packet;
  FDestinationTime = t4.Local;
  FOriginateTime = DecodeNtpTime(packet.Originate);
  FServerReceiveTime = DecodeNtpTime(packet.Receive);
  FServerTransmitTime = DecodeNtpTime(packet.Transmit);
  // Elapsed time less the time the server held the request (RFC 2030).
  FRoundTrip = (FDestinationTime - FOriginateTime) - (FServerTransmitTime - FServerReceiveTime);
  FClockOffset =
      ((FServerReceiveTime - FOriginateTime) + (FServerTransmitTime - FDestinationTime)) / 2;
  // The same to the wire's precision: T1 and T4 as the clock read them (the
  // request carries T1 only to the millisecond, below it random bits), T2
  // and T3 as they came.
  const TNtpTimestamp localSent = UtcNanosecondsToNtp(t1.UtcNanoseconds);
  const TNtpTimestamp localReceived = UtcNanosecondsToNtp(t4.UtcNanoseconds);
  FRoundTripSeconds = NtpSecondsBetween(localSent, localReceived) -
                      NtpSecondsBetween(packet.Receive, packet.Transmit);
  FOffsetSeconds = (NtpSecondsBetween(localSent, packet.Receive) +
                    NtpSecondsBetween(localReceived, packet.Transmit)) /
                   2;
  FLastRejection = TestNtpReply(packet, StratumCheck, FRoundTripSeconds,
                                static_cast<double>(Clock().ResolutionNanoseconds()) * 1e-9);
  if (FLastRejection != TNtpRejection::None) return 0;
  return FServerTransmitTime;
}

bool TIdSNTP::SetLocalClock() {
  if (ServerTime() == 0) return false;
  // The offset holds for the moment the reply came and for now alike, so
  // moving the current time by it also covers the time since the reply.
  return SetLocalDateTime(Clock().Now() + FClockOffset);
}
