// The NTP check as a kind of check (CheckKinds.h): its row and its finding.
#pragma once

#include "app/CheckKinds.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "sntp/IdSNTP.h"

// What an NTP check found (TCheckFound::Detail).
struct TNtpFound {
  bool HasTime = false;      // the server gave a usable time
  TDateTime ServerTime = 0;  // the time the OK line shows
  int UtcOffsetMinutes = 0;  // local time - UTC when it was shown
  double OffsetSeconds = 0;  // server - local
  double RoundTripSeconds = 0;
  TClockSetting ClockSetting;  // whether the clock was set, and why not
  // Why the deciding exchange brought no usable time (None when it did).
  TNtpRejection Rejection = TNtpRejection::None;
};

extern const TCheckKind NtpCheckKind;
