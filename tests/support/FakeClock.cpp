/*
 * Returns the stored time at each reading and then steps it, so a test sees repeatable times.
 */
#include "support/FakeClock.h"

#include "platform/Exception.h"

TDateTime FakeClock::Now() {
  const TDateTime now = NowValue;
  NowValue = MSecsToDateTime(DateTimeToMSecs(NowValue) + StepMSecs);
  return now;
}

int FakeClock::TimeZoneBias() {
  if (BiasError) throw EIdException(*BiasError);
  return BiasMinutes;
}

TClockSetting FakeClock::SetLocalTime(const TSystemTime& value) {
  SetCalls.push_back(value);
  // A refused value stays recorded, but the time does not change.
  if (!AcceptSet) return Refusal;
  NowValue = SystemTimeToDateTime(value);
  return {true, "", "", ""};
}
