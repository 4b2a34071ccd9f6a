/*
 * Keeps the time in NowValue, which readings and accepted settings move; while Running is on,
 * elapsed steady-clock time is added as well.
 */
#include "support/gtest/FakeClock.h"

#include "platform/Exception.h"

TDateTime FakeClock::Now() {
  if (Running) {
    const auto reading = std::chrono::steady_clock::now();
    if (FLastReading) {
      const auto ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(reading - *FLastReading);
      // Readings 1.6 ms apart add 1 ms, then 2, because the first 0.6 carries over.
      NowValue = MSecsToDateTime(DateTimeToMSecs(NowValue) + ms.count());
      // What is below a millisecond is kept for the next reading.
      *FLastReading += ms;
    } else {
      // The first running reading only marks the start and adds no elapsed time.
      FLastReading = reading;
    }
  }
  // Taken before the step, so StepMSecs shows only from the next reading.
  const TDateTime now = NowValue;
  NowValue = MSecsToDateTime(DateTimeToMSecs(NowValue) + StepMSecs);
  return now;
}

TClockReading FakeClock::Read() {
  TClockReading reading = TClock::Read();
  if (!SubMillisecondNanos.empty()) {
    reading.UtcNanoseconds += SubMillisecondNanos.front();
    SubMillisecondNanos.pop_front();
  }
  return reading;
}

int FakeClock::TimeZoneBias() {
  if (BiasError) throw EIdException(*BiasError);
  return BiasMinutes;
}

TClockSetting FakeClock::SetLocalTime(const TSystemTime& value) {
  SetCalls.push_back(value);
  if (!AcceptSet) return Refusal;
  NowValue = SystemTimeToDateTime(value);
  return {true, "", "", ""};
}
