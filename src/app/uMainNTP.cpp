// The NTP check.
#include "uMainNTP.h"

#include <cmath>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/IniFiles.h"
#include "uMain.h"

namespace {

// The offset and round trip come from the wire's 2^-32 s and the clock's
// nanoseconds; nothing finer than a nanosecond is true of them, and a
// binary fraction's tail (0.000014000000000000001) would only show as noise
// in a metric.
double NtpSeconds(double seconds) { return std::round(seconds * 1e9) / 1e9; }

// A local DateTime with the offset from UTC that was in force: ISO 8601.
std::string IsoTime(TDateTime value, int utcOffsetMinutes) {
  const TSystemTime st = DateTimeToSystemTime(value);
  const int offset = utcOffsetMinutes < 0 ? -utcOffsetMinutes : utcOffsetMinutes;
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", st.Year,
                st.Month, st.Day, st.Hour, st.Minute, st.Second, st.Millisecond,
                utcOffsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
  return text;
}

TKeyChecks Plan(const TIniFile& ini, const std::string& section, const std::string& key) {
  TKeyChecks checks;
  const std::string host = ini.ReadString(section, key, "");
  checks.Values = {host};
  if (!host.empty()) checks.Servers = {host};
  return checks;
}

void Run(TForm1& form, const TKeyChecks& checks) { form.checkNTP(checks.Values[0]); }

TFields Fields(const TCheckFound& found) {
  const TNtpFound& ntp = found.Of<TNtpFound>();
  const TClockSetting& clock = ntp.ClockSetting;
  const auto ifTime = [&](TFieldValue value) { return ntp.HasTime ? value : TFieldValue::Null(); };
  return {
      {"server_time", ifTime(TFieldValue::Text(IsoTime(ntp.ServerTime, ntp.UtcOffsetMinutes)))},
      {"offset_seconds", ifTime(TFieldValue::Number(ntp.OffsetSeconds))},
      {"round_trip_seconds", ifTime(TFieldValue::Number(ntp.RoundTripSeconds))},
      {"reply_rejected", ntp.Rejection == TNtpRejection::None
                             ? TFieldValue::Null()
                             : TFieldValue::Text(NtpRejectionText(ntp.Rejection))},
      {"clock_set", TFieldValue::Bool(clock.Set)},
      {"clock_reason", clock.Set ? TFieldValue::Null() : TFieldValue::TextOrNull(clock.Reason)},
      {"clock_error_name", TFieldValue::TextOrNull(clock.ErrorName)},
      {"clock_error_message", TFieldValue::TextOrNull(clock.ErrorMessage)},
  };
}

std::vector<TMeasure> Measures(const TCheckFound& found, const TThresholds& thresholds) {
  const TNtpFound& ntp = found.Of<TNtpFound>();
  if (!ntp.HasTime) return {};
  TMeasure offset;
  offset.Name = "offset";
  offset.Value = ntp.OffsetSeconds;
  offset.Unit = TMeasureUnit::Seconds;
  offset.Help = "The NTP server's time less this machine's.";
  offset.Warning = thresholds.OffsetWarning;
  offset.Critical = thresholds.OffsetCritical;
  TMeasure roundTrip;
  roundTrip.Name = "round_trip";
  roundTrip.Value = ntp.RoundTripSeconds;
  roundTrip.Unit = TMeasureUnit::Seconds;
  roundTrip.Help = "The NTP exchange's round trip, less the server's own time.";
  roundTrip.PerfData = false;
  return {offset, roundTrip};
}

void Judge(const TCheckFound& found, const TThresholds& thresholds, TCheckJudgement& judgement) {
  const TNtpFound& ntp = found.Of<TNtpFound>();
  if (!found.Answered) judgement.Worse(csCritical, found.Error.empty() ? "no answer" : found.Error);
  // Either way: a clock behind is as wrong as one ahead.
  if (ntp.HasTime)
    judgement.Beyond("offset", std::fabs(ntp.OffsetSeconds), thresholds.OffsetWarning,
                     thresholds.OffsetCritical);
}

}  // namespace

const TCheckKind NtpCheckKind{
    .Key = "ntp",
    .Name = "ntp",
    .Plan = Plan,
    .Run = Run,
    .Fields = Fields,
    .Measures = Measures,
    .Notes = nullptr,
    .Judge = Judge,
};

void TForm1::checkNTP(const std::string& host) {
  if (host.empty()) return;
  TCheckFound found = BeginCheck(NtpCheckKind, host, "Checking NTP...", TNtpFound{});
  TNtpFound& ntp = found.Of<TNtpFound>();
  ntp.ClockSetting = {false, MaySetClock ? ClockReason::NoTime : ClockReason::NotAsked, "", ""};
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
      ntp.ClockSetting =
          MaySetClock
              ? Clock().SetLocalTime(DateTimeToSystemTime(Clock().Now() + IdSNTP1->ClockOffset()))
              : TClockSetting{false, ClockReason::NotAsked, "", ""};
    }
  } catch (const Exception& e) {
    if (StopRequested()) CheckStopped(found);
    found.Answered = false;
    found.Error = e.Message();
    RichEdit1.Add(line + " ... Error");
  }

  // A stop that came during exchange 1 sends no second request.
  if (StopRequested()) CheckStopped(found);

  // Exchange 2 decides, and its answer is the time shown. Its failures are
  // not caught: they end the test run with the error box; but a stop is no
  // failure.
  TDateTime serverTime = 0;
  try {
    serverTime = IdSNTP1->ServerTime();
  } catch (...) {
    if (StopRequested()) CheckStopped(found);
    throw;
  }
  // Compared as text so that a missing answer is recognised under any date
  // format.
  if (DateTimeText(serverTime) == DateTimeText(0)) {
    if (StopRequested()) CheckStopped(found);
    RichEdit1.Add(line + " ... Error");
    found.Answered = false;
    // A reply that came but failed a test says which: a monitoring system
    // can then tell a silent server from one whose time is not to be trusted.
    ntp.Rejection = IdSNTP1->LastRejection();
    if (found.Error.empty())
      found.Error = ntp.Rejection == TNtpRejection::NoReply || ntp.Rejection == TNtpRejection::None
                        ? std::string("no answer")
                        : std::string("reply not used: ") + NtpRejectionText(ntp.Rejection);
  } else {
    RichEdit1.Add(line + " " + DateTimeText(serverTime) + " ... OK");
    ntp.HasTime = true;
    ntp.ServerTime = serverTime;
    ntp.OffsetSeconds = NtpSeconds(IdSNTP1->OffsetSeconds());
    ntp.RoundTripSeconds = NtpSeconds(IdSNTP1->RoundTripSeconds());
    try {
      ntp.UtcOffsetMinutes = -Clock().TimeZoneBias();
    } catch (const std::exception&) {
      ntp.UtcOffsetMinutes = 0;  // the time is shown as if local were UTC
    }
  }
  RichEdit1.Add("");
  CheckDone(found);
}
