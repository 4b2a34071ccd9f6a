// The one way the program reads the local time, the time-zone bias and sets
// the clock. Tests install a fake (tests/support) so no test can set this
// machine's clock.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

#include "DateTime.h"

// Why the clock was not set: a few words that stay the same from release to
// release, since tolvane-check's JSON hands them to scripts.
namespace ClockReason {
// tolvane-check without --set-clock.
inline constexpr char NotAsked[] = "not asked";
// The NTP server gave no usable time, so nothing was set.
inline constexpr char NoTime[] = "no time from the server";
// The time does not fit the system's clock.
inline constexpr char OutOfRange[] = "time out of range";
// The system's own call failed (clock_settime, Windows' privilege or
// SetLocalTime); ErrorMessage has the system's text.
inline constexpr char SystemRefused[] = "system refused";
// Linux without CAP_SYS_TIME: the system bus could not be reached.
inline constexpr char NoSystemBus[] = "no system bus";
// Nobody on the bus answers to systemd-timedated's name.
inline constexpr char NoTimedated[] = "no timedated";
// systemd-timedated said no: automatic time synchronisation is on, polkit
// did not authorise it, ...
inline constexpr char TimedatedRefused[] = "timedated refused";
// No answer before the time-out.
inline constexpr char TimedatedSilent[] = "timedated did not answer";
}  // namespace ClockReason

// What came of one setting of the clock.
struct TClockSetting {
  bool Set = false;
  // When not set: one of ClockReason.
  std::string Reason;
  // The refusal in the bus's or the system's own words, where there are any:
  // the D-Bus error's name and message, or only a message (the system's text
  // for an errno or a Windows error code).
  std::string ErrorName;
  std::string ErrorMessage;

  explicit operator bool() const { return Set; }
};

struct TClockReading {
  TDateTime Local = 0;              // as Now(): local time, to the millisecond
  std::int64_t UtcNanoseconds = 0;  // since 1970-01-01 00:00 UTC
};

class TClock {
 public:
  virtual ~TClock() = default;
  // The current local date and time, to the millisecond.
  virtual TDateTime Now() = 0;
  // One reading of the clock both ways: what Now() gives, and the same
  // instant in UTC at the clock's own resolution, for a measurement finer
  // than the millisecond (the NTP offset). A clock that has only Now() gives
  // Now() moved by the bias, whole milliseconds; either way the clock is read
  // once, as by one Now().
  virtual TClockReading Read();
  // The step between two UTC readings in nanoseconds: how far one reading
  // can lie below the true time.
  virtual std::int64_t ResolutionNanoseconds() { return 1000000; }
  // Minutes with UTC = local time + bias, for the rules in force now. Fails
  // with EIdException carrying the system's text.
  virtual int TimeZoneBias() = 0;
  // Sets the local time: whether the system accepted it, and why not. Raises
  // nothing.
  virtual TClockSetting SetLocalTime(const TSystemTime& value) = 0;
};

// The system's clock: clock_gettime/localtime_r, tm_gmtoff for the bias. A
// process that holds CAP_SYS_TIME (root, or one an administrator gave it)
// sets the clock with clock_settime, the capability raised in the effective
// set only around the call; any other asks systemd-timedated on the system
// bus, where polkit decides (ClockLinux.h). On Windows: SetLocalTime with the
// system-time privilege enabled around the call.
class TSystemClock : public TClock {
 public:
  TDateTime Now() override;
  // CLOCK_REALTIME (Linux); GetSystemTimePreciseAsFileTime beside
  // GetLocalTime (Windows).
  TClockReading Read() override;
  std::int64_t ResolutionNanoseconds() override;
  int TimeZoneBias() override;
  TClockSetting SetLocalTime(const TSystemTime& value) override;
};

// The instant TSystemClock::SetLocalTime sets for a local time: converted
// with the time-zone offset in force now, not with the rules of that date.
// The local times the program sets are the current local time moved by an
// offset, so only the offset of now turns them back into the right instant;
// the date's own rules would set the clock an hour wrong whenever the new
// time lies on the other side of a summer-time change than now (a clock
// months behind, the repeated hour in autumn). False when it does not fit.
bool LocalTimeToTimespec(const TSystemTime& value, timespec& ts);

// The clock in use (the system's unless a test installed another).
TClock& Clock();
// Installs a clock (nullptr: the system's again) and returns the previous one.
TClock* SetClock(TClock* clock);
