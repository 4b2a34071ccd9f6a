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

TClock& Clock() { return CurrentClock() != nullptr ? *CurrentClock() : SystemClock(); }

TClock* SetClock(TClock* clock) {
  TClock* previous = &Clock();
  CurrentClock() = clock;
  return previous;
}
