// Which clock the program reads and sets: the system's, unless a test has
// put another in its place. The same on every system; only TSystemClock
// differs (Clock.cpp, ClockWin.cpp).
#include "Clock.h"

namespace {

TSystemClock& SystemClock() {
  static TSystemClock clock;
  return clock;
}

TClock*& CurrentClock() {
  static TClock* clock = nullptr;
  return clock;
}

}  // namespace

TClockReading TClock::Read() {
  TClockReading reading;
  reading.Local = Now();
  // DateTime 25569 is 1970-01-01 00:00; the bias turns local time into UTC.
  const std::int64_t localMs = DateTimeToMSecs(reading.Local);
  const std::int64_t epochMs = DateTimeToMSecs(25569.0);
  reading.UtcNanoseconds = (localMs - epochMs + std::int64_t{TimeZoneBias()} * 60000) * 1000000;
  return reading;
}

TClock& Clock() { return CurrentClock() != nullptr ? *CurrentClock() : SystemClock(); }

TClock* SetClock(TClock* clock) {
  TClock* previous = &Clock();
  CurrentClock() = clock;
  return previous;
}
