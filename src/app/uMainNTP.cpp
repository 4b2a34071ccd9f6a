// The NTP check.
#include <cmath>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "uMain.h"

namespace {

constexpr double kSecondsPerDay = 86400.0;

// The four times of an exchange are whole milliseconds, so the offset is a
// multiple of half a millisecond and the round trip of a millisecond; turning
// days into seconds leaves noise in the last digits (a round trip of 0 came
// out as -0.000001 s). Rounded to a tenth of a millisecond, the noise is gone
// and every digit that is left is true.
double NtpSeconds(double days) { return std::round(days * kSecondsPerDay * 1e4) / 1e4; }

}  // namespace

void TForm1::checkNTP(const std::string& host) {
  if (host.empty()) return;
  ShowStatus("Checking NTP...");
  TCheckFound found{TCheckKind::Ntp, host};
  found.ClockSetting = {false, MaySetClock ? ClockReason::NoTime : ClockReason::NotAsked, "", ""};
  IdSNTP1->Host = host;
  // Taken before any exchange, so before the clock is changed.
  RichEdit1.Add(DateTimeText(Clock().Now()));
  const std::string line = "Checking date and time on NTP " + host;

  // Exchange 1 sets the clock (when this run may); whether it could is not
  // reported. The offset holds for the moment the reply came and for now
  // alike, so moving the current time by it also covers the time since the
  // reply.
  try {
    if (IdSNTP1->ServerTime() != 0) {
      found.ClockSetting =
          MaySetClock
              ? Clock().SetLocalTime(DateTimeToSystemTime(Clock().Now() + IdSNTP1->ClockOffset()))
              : TClockSetting{false, ClockReason::NotAsked, "", ""};
    }
  } catch (const Exception& e) {
    found.Answered = false;
    found.Error = e.Message();
    RichEdit1.Add(line + " ... Error");
  }

  // Exchange 2 decides, and its answer is the time shown. Its failures are
  // not caught: they end the test run with the error box.
  const TDateTime serverTime = IdSNTP1->ServerTime();
  // Compared as text so that a missing answer is recognised under any date
  // format.
  if (DateTimeText(serverTime) == DateTimeText(0)) {
    RichEdit1.Add(line + " ... Error");
    found.Answered = false;
    // A reply that came but failed a test says which: a monitoring system
    // can then tell a silent server from one whose time is not to be trusted.
    found.NtpRejection = IdSNTP1->LastRejection();
    if (found.Error.empty())
      found.Error =
          found.NtpRejection == TNtpRejection::NoReply || found.NtpRejection == TNtpRejection::None
              ? std::string("no answer")
              : std::string("reply not used: ") + NtpRejectionText(found.NtpRejection);
  } else {
    RichEdit1.Add(line + " " + DateTimeText(serverTime) + " ... OK");
    found.HasTime = true;
    found.ServerTime = serverTime;
    found.OffsetSeconds = NtpSeconds(IdSNTP1->ClockOffset());
    found.RoundTripSeconds = NtpSeconds(IdSNTP1->RoundTrip());
    try {
      found.UtcOffsetMinutes = -Clock().TimeZoneBias();
    } catch (const std::exception&) {
      found.UtcOffsetMinutes = 0;  // the time is shown as if local were UTC
    }
  }
  RichEdit1.Add("");
  CheckDone(found);
}
