// SNTP client: asks an NTP server for the time and sets the PC clock from it.
//
// One exchange is one 48-byte request and one 48-byte reply (RFC 2030 layout,
// sent as a version 3 client request). Timestamps stay in their wire form
// (two unsigned 32-bit words) from the moment they are read off the packet
// until EncodeNtpTime / DecodeNtpTime convert them; nothing else in the
// program does arithmetic on NTP seconds.
//
// How waiting works: ServerTime sends once and then waits at most
// ReceiveTimeout for the answer with the UDP component's reply wait
// (net/IdUDPBase.h). Datagrams that are not the answer (another sender, or a
// late answer to an earlier request) are thrown away and the wait goes on for
// what is left of that one deadline; nothing is resent. A stop (StopEvent)
// raises EIdStopped: it is never taken for silence, which gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "net/IdUDPBase.h"
#include "platform/DateTime.h"
#include "platform/SystemRandom.h"

// An NTP timestamp as it travels: seconds since 1900-01-01 00:00 UTC and the
// part of a second in units of 2^-32 s, both unsigned.
struct TNtpTimestamp {
  std::uint32_t Seconds = 0;
  std::uint32_t Fraction = 0;
  bool IsZero() const { return Seconds == 0 && Fraction == 0; }
  bool operator==(const TNtpTimestamp&) const = default;
};

// The 48-byte message, the same layout both ways.
struct TNtpPacket {
  static constexpr std::size_t Size = 48;

  std::uint8_t LiVnMode = 0;  // bits 7-6 leap indicator, 5-3 version, 2-0 mode
  std::uint8_t Stratum = 0;
  std::int8_t Poll = 0;              // log2 seconds between the server's polls
  std::int8_t Precision = 0;         // log2 seconds of its clock's precision
  std::uint32_t RootDelay = 0;       // 16.16 fixed point seconds
  std::uint32_t RootDispersion = 0;  // 16.16 fixed point seconds
  std::uint32_t ReferenceId = 0;     // bytes 12-15 as a big-endian number
  TNtpTimestamp Reference;           // bytes 16-23
  TNtpTimestamp Originate;           // bytes 24-31
  TNtpTimestamp Receive;             // bytes 32-39
  TNtpTimestamp Transmit;            // bytes 40-47

  std::uint8_t LeapIndicator() const { return LiVnMode >> 6; }

  // Reads the first 48 bytes of data; false (and nothing read) when data is
  // shorter.
  static bool Decode(std::string_view data, TNtpPacket& packet);
  // The client request: 0x1B (LI 0, version 3, mode 3), 39 zero bytes, then
  // the Transmit Timestamp.
  static std::string Request(const TNtpTimestamp& transmit);
};

// Days that, added to a local DateTime, give the DateTime in UTC, for the
// time-zone rules in force at the moment of the call. EIdException with the
// system's text when the time zone cannot be read.
double LocalTimeBias();

// A local DateTime as an NTP timestamp; the part of a second is cut, never
// rounded, and the seconds wrap at 2^32.
TNtpTimestamp EncodeNtpTime(TDateTime value);
// An NTP timestamp as a local DateTime, cut to whole milliseconds. Seconds
// count from 1900 with no era handling: 0x80000000 is a date in 1968.
TDateTime DecodeNtpTime(std::uint32_t seconds, std::uint32_t fraction);
inline TDateTime DecodeNtpTime(const TNtpTimestamp& t) {
  return DecodeNtpTime(t.Seconds, t.Fraction);
}

// Sets the system's local time to value, rounded to the millisecond, through
// the platform clock; true when the system accepted it. Raises nothing.
bool SetLocalDateTime(TDateTime value);

// An instant in UTC, nanoseconds since 1970 (TClockReading), as an NTP
// timestamp: the part of a second cut, the seconds wrapping at 2^32.
TNtpTimestamp UtcNanosecondsToNtp(std::int64_t nanoseconds);
// later - earlier in seconds, both read as 64-bit numbers whose difference is
// taken modulo 2^64 (RFC 5905): right across an era boundary, for any two
// times less than 68 years apart.
double NtpSecondsBetween(const TNtpTimestamp& earlier, const TNtpTimestamp& later);

// Why an exchange brought no usable time: the reply tests, each a named
// condition, in the order they are applied (the first that fails is the
// reason). None: the reply was used.
enum class TNtpRejection {
  None,
  NoReply,                // nothing from the server in time
  TooShort,               // a reply shorter than 48 bytes
  LeapAlarm,              // leap indicator 3: the server's clock is not synchronised
  ZeroTransmit,           // no transmit time: the server has no time to give
  ZeroReceive,            // no receive time: the offset would be taken from 1900
  TransmitBeforeReceive,  // sent before it was received: the times are made up
  BadStratum,             // stratum 0 (kiss-o'-death) or above 15 (unsynchronised)
  NegativeRoundTrip,      // the server claims to have held the request longer
                          // than the whole exchange took
};

// A short text for each reason, stable from release to release, for a report
// or a log ("none" for None).
const char* NtpRejectionText(TNtpRejection reason);

// The reply tests on one reply: the first condition that fails, or None.
// StratumCheck: whether the stratum test applies. RoundTripSeconds: the
// round trip computed from our own times T1 and T4 and the server's T2 and
// T3, when known; without it that test passes. ClockResolutionSeconds: how
// far each of T1 and T4 may lie below the truth. NoReply and TooShort are for
// the caller that has no packet.
TNtpRejection TestNtpReply(const TNtpPacket& reply, bool stratumCheck,
                           std::optional<double> roundTripSeconds = std::nullopt,
                           double clockResolutionSeconds = 0.001);

class TIdSNTP : public TIdUDPClient {
 public:
  TIdSNTP();

  // One exchange with Host:Port. The server's transmit time as a local
  // DateTime, or 0 when no usable reply came in time. Socket and host
  // failures raise, and so does a stop (EIdStopped).
  TDateTime ServerTime();
  // One exchange; when it brought a usable time, sets the clock to the
  // current local time moved by ClockOffset. True when the clock was set.
  bool SetLocalClock();

  // True when a reply must not be used for what it says of itself (the
  // tests that need our own times, T1 and T4, are ServerTime's).
  bool ReplyRejected(const TNtpPacket& reply) const;

  // Why the last exchange brought no usable time; None when it did (and
  // before the first).
  TNtpRejection LastRejection() const { return FLastRejection; }

  // Whether ReplyRejected applies its stratum test.
  bool StratumCheck = true;

  // The random bits that fill the request's Transmit Timestamp below the
  // clock's millisecond (see ServerTime); empty: the system's random source.
  // A test or fuzz target that must know the request before it is sent puts
  // a fixed source here.
  std::function<std::uint32_t()> TimestampNoise;

  // The results of the last exchange that brought a full-size answer to its
  // request (also when that answer was then rejected). Times are local
  // DateTimes; RoundTrip and ClockOffset are days.
  TDateTime DestinationTime() const { return FDestinationTime; }      // T4
  double ClockOffset() const { return FClockOffset; }                 // server - local
  TDateTime OriginateTime() const { return FOriginateTime; }          // T1
  TDateTime ServerReceiveTime() const { return FServerReceiveTime; }  // T2
  double RoundTrip() const { return FRoundTrip; }
  TDateTime ServerTransmitTime() const { return FServerTransmitTime; }  // T3
  // The same exchange to the precision of the wire: the server's times as
  // they came and our own as the clock read them (TClock::Read), not cut to
  // the millisecond. Seconds.
  double OffsetSeconds() const { return FOffsetSeconds; }
  double RoundTripSeconds() const { return FRoundTripSeconds; }
  // That exchange's reply, every field as it came.
  const TNtpPacket& LastReply() const { return FLastReply; }

 private:
  TDateTime FDestinationTime = 0;
  double FClockOffset = 0;
  TDateTime FOriginateTime = 0;
  TDateTime FServerReceiveTime = 0;
  double FRoundTrip = 0;
  TDateTime FServerTransmitTime = 0;
  double FOffsetSeconds = 0;
  double FRoundTripSeconds = 0;
  TNtpPacket FLastReply;
  TNtpRejection FLastRejection = TNtpRejection::None;
  TRandomWords FRandomWords;  // the bits below the millisecond when TimestampNoise is empty
};
