// A clock for tests: a settable "now" and bias, and a setter that records
// what would have been set instead of touching the machine's clock.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Clock.h"

class FakeClock : public TClock {
 public:
  TDateTime NowValue = 0;
  // Added to NowValue at every Now(), in milliseconds: time that passes.
  int StepMSecs = 0;
  int BiasMinutes = 0;
  // When set, TimeZoneBias fails with EIdException carrying this text.
  std::optional<std::string> BiasError;
  bool AcceptSet = true;
  // What a refused setting says.
  TClockSetting Refusal{false, ClockReason::SystemRefused, "", "Operation not permitted"};
  std::vector<TSystemTime> SetCalls;

  TDateTime Now() override;
  int TimeZoneBias() override;
  TClockSetting SetLocalTime(const TSystemTime& value) override;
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
