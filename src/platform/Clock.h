// The one way the program reads the local time, the time-zone bias and sets
// the clock. Tests install a fake (tests/support) so no test can set this
// machine's clock.
#pragma once

#include <ctime>

#include "DateTime.h"

class TClock {
 public:
  virtual ~TClock() = default;
  // The current local date and time, to the millisecond.
  virtual TDateTime Now() = 0;
  // Minutes with UTC = local time + bias, for the rules in force now. Fails
  // with EIdException carrying the system's text.
  virtual int TimeZoneBias() = 0;
  // Sets the local time; true when the system accepted it. Raises nothing.
  virtual bool SetLocalTime(const TSystemTime& value) = 0;
};

// The system's clock: clock_gettime/localtime_r, tm_gmtoff for the bias, and
// clock_settime with CAP_SYS_TIME raised in the effective set only around the
// call. A process that does not hold the capability gets false.
class TSystemClock : public TClock {
 public:
  TDateTime Now() override;
  int TimeZoneBias() override;
  bool SetLocalTime(const TSystemTime& value) override;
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
