// A clock for tests: a settable "now" and bias, and a setter that records
// what would have been set instead of touching the machine's clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

class FakeClock : public TClock {
 public:
  TDateTime NowValue = 0;
  // Added to NowValue at every Now(), in milliseconds: time that passes.
  int StepMSecs = 0;
  // When set, the clock also runs as the machine's does: every Now() adds
  // the whole milliseconds that really passed since the one before. A test
  // against a real server needs it: the server's own times show how long it
  // held a request, and a clock that stands would say the whole exchange
  // took no time at all, which a reply's round-trip test refuses.
  bool Running = false;
  int BiasMinutes = 0;
  // When set, TimeZoneBias fails with EIdException carrying this text.
  std::optional<std::string> BiasError;
  bool AcceptSet = true;
  // What a refused setting says.
  TClockSetting Refusal{false, ClockReason::SystemRefused, "", "Operation not permitted"};
  std::vector<TSystemTime> SetCalls;
  // The nanoseconds below the millisecond of the next readings by Read(),
  // one each, in order; 0 once they are used up.
  std::deque<std::int64_t> SubMillisecondNanos;
  // What ResolutionNanoseconds says.
  std::int64_t Resolution = 1000000;

  TDateTime Now() override;
  TClockReading Read() override;
  std::int64_t ResolutionNanoseconds() override { return Resolution; }
  int TimeZoneBias() override;
  TClockSetting SetLocalTime(const TSystemTime& value) override;

 private:
  std::optional<std::chrono::steady_clock::time_point> FLastReading;
};

// Installs a clock for the lifetime of the guard.
class ScopedClock {
 public:
  explicit ScopedClock(TClock& clock) : FPrevious(SetClock(&clock)) {}
  ~ScopedClock() { SetClock(FPrevious); }
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  TClock* FPrevious;
};
