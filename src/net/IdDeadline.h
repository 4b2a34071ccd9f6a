// The one rounding rule of every wait: what is left until a deadline, in
// whole milliseconds for the system's wait calls, rounded up so that no wait
// ever ends before its deadline (a wait rounded down would wake a fraction
// of a millisecond early, find nothing, and wait 0 ms again until the
// deadline passed); 0 once the deadline has passed.
#pragma once

#include <algorithm>
#include <chrono>
#include <limits>

using TIdWaitClock = std::chrono::steady_clock;

inline int MillisecondsLeft(TIdWaitClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - TIdWaitClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), std::numeric_limits<int>::max()));
}
