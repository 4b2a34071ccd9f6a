// The NTP check as a kind of check (CheckKinds.h): its row and its finding.
#pragma once

#include <cstdint>
#include <string>

#include "app/CheckKinds.h"
#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "sntp/IdSNTP.h"

// What the server said of itself in the deciding exchange's reply: what a
// time server's operator looks at.
struct TNtpServerState {
  int Stratum = 0;
  int LeapIndicator = 0;
  int Poll = 0;       // log2 s
  int Precision = 0;  // log2 s
  double RootDelaySeconds = 0;
  double RootDispersionSeconds = 0;
  // The reference ID as an operator reads it: four letters for stratum 0
  // (a kiss code) and 1 (a reference clock), a dotted IPv4 address above;
  // 0x and eight hex digits when the letters are not printable.
  std::string ReferenceId;
  // The kiss code of a stratum 0 reply (RATE, DENY, RSTR, ...), else empty.
  std::string KissCode;

  double RootDistanceSeconds() const { return RootDelaySeconds / 2 + RootDispersionSeconds; }
};

// The reference ID of a reply as TNtpServerState has it.
std::string NtpReferenceIdText(std::uint32_t referenceId, int stratum);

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
  // The deciding exchange brought a full-size reply (used or not), and what
  // it said of its server.
  bool HasReply = false;
  TNtpServerState Server;
};

extern const TCheckKind NtpCheckKind;
