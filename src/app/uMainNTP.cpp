// The NTP check.
#include "uMainNTP.h"

#include <cmath>
#include <cstdio>

#include "platform/Clock.h"
#include "platform/Exception.h"
#include "platform/IniFiles.h"
#include "platform/Rounding.h"
#include "uMain.h"

namespace {

// The offset and round trip come from the wire's 2^-32 s and the clock's
// nanoseconds; nothing finer than a nanosecond is true of them, and a
// binary fraction's tail (0.000014000000000000001) would only show as noise
// in a metric.
double NtpSeconds(double seconds) { return RoundHalfAway(seconds * 1e9) / 1e9; }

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

TNtpServerState ServerState(const TNtpPacket& reply) {
  TNtpServerState state;
  state.Stratum = reply.Stratum;
  state.LeapIndicator = reply.LeapIndicator();
  state.Poll = reply.Poll;
  state.Precision = reply.Precision;
  // NTP short format: 16.16 fixed point seconds.
  state.RootDelaySeconds = reply.RootDelay / 65536.0;
  state.RootDispersionSeconds = reply.RootDispersion / 65536.0;
  state.ReferenceId = NtpReferenceIdText(reply.ReferenceId, reply.Stratum);
  // Kiss codes are letters; a stratum 0 reply without them names none.
  if (reply.Stratum == 0 && state.ReferenceId.rfind("0x", 0) != 0)
    state.KissCode = state.ReferenceId;
  return state;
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
  const auto ifReply = [&](TFieldValue value) {
    return ntp.HasReply ? value : TFieldValue::Null();
  };
  return {
      {"server_time", ifTime(TFieldValue::Text(IsoTime(ntp.ServerTime, ntp.UtcOffsetMinutes)))},
      {"offset_seconds", ifTime(TFieldValue::Number(ntp.OffsetSeconds))},
      {"round_trip_seconds", ifTime(TFieldValue::Number(ntp.RoundTripSeconds))},
      {"stratum", ifReply(TFieldValue::Integer(ntp.Server.Stratum))},
      {"leap_indicator", ifReply(TFieldValue::Integer(ntp.Server.LeapIndicator))},
      {"root_delay_seconds", ifReply(TFieldValue::Number(ntp.Server.RootDelaySeconds))},
      {"root_dispersion_seconds", ifReply(TFieldValue::Number(ntp.Server.RootDispersionSeconds))},
      {"root_distance_seconds", ifReply(TFieldValue::Number(ntp.Server.RootDistanceSeconds()))},
      {"reference_id", ifReply(TFieldValue::Text(ntp.Server.ReferenceId))},
      {"kiss_code",
       ntp.HasReply ? TFieldValue::TextOrNull(ntp.Server.KissCode) : TFieldValue::Null()},
      {"precision", ifReply(TFieldValue::Integer(ntp.Server.Precision))},
      {"poll", ifReply(TFieldValue::Integer(ntp.Server.Poll))},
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
  std::vector<TMeasure> measures;
  const auto add = [&](const char* name, double value, TMeasureUnit unit, const char* help,
                       bool perfData = false) -> TMeasure& {
    TMeasure m;
    m.Name = name;
    m.Value = value;
    m.Unit = unit;
    m.Help = help;
    m.PerfData = perfData;
    measures.push_back(std::move(m));
    return measures.back();
  };
  if (ntp.HasTime) {
    TMeasure& offset = add("offset", ntp.OffsetSeconds, TMeasureUnit::Seconds,
                           "The NTP server's time less this machine's.", true);
    // With an expected offset the thresholds are a distance from it, which
    // a plain warning field would misstate.
    if (!thresholds.OffsetExpected) {
      offset.Warning = thresholds.OffsetWarning;
      offset.Critical = thresholds.OffsetCritical;
    }
    add("round_trip", ntp.RoundTripSeconds, TMeasureUnit::Seconds,
        "The NTP exchange's round trip, less the server's own time.");
  }
  if (ntp.HasReply) {
    const TNtpServerState& server = ntp.Server;
    TMeasure& distance = add("root_distance", server.RootDistanceSeconds(), TMeasureUnit::Seconds,
                             "The NTP server's root delay / 2 + root dispersion.", true);
    distance.Warning = thresholds.RootDistanceWarning;
    distance.Critical = thresholds.RootDistanceCritical;
    distance.Minimum = 0.0;
    add("root_delay", server.RootDelaySeconds, TMeasureUnit::Seconds,
        "The NTP server's round trip to its reference clock.");
    add("root_dispersion", server.RootDispersionSeconds, TMeasureUnit::Seconds,
        "The NTP server's dispersion to its reference clock.");
    add("precision", PowerOfTwo(server.Precision), TMeasureUnit::Seconds,
        "The NTP server's clock precision.");
    add("poll", PowerOfTwo(server.Poll), TMeasureUnit::Seconds,
        "The NTP server's poll interval as its reply states it.");
    TMeasure& stratum = add("stratum", server.Stratum, TMeasureUnit::Count,
                            "The NTP server's stratum (0: a kiss code, 16: unsynchronised).", true);
    stratum.Warning = thresholds.StratumWarning;
    stratum.Critical = thresholds.StratumCritical;
    stratum.Minimum = 0.0;
    stratum.Labels = {{"reference_id", server.ReferenceId}};
    add("leap_indicator", server.LeapIndicator, TMeasureUnit::Count,
        "The NTP server's leap indicator (3: its clock is not synchronised).");
  }
  return measures;
}

void Judge(const TCheckFound& found, const TThresholds& thresholds, TCheckJudgement& judgement) {
  const TNtpFound& ntp = found.Of<TNtpFound>();
  if (!found.Answered) judgement.Worse(csCritical, found.Error.empty() ? "no answer" : found.Error);
  if (!ntp.HasTime) return;
  // Either way: a clock behind is as wrong as one ahead; and as far from an
  // expected offset.
  if (thresholds.OffsetExpected)
    judgement.Beyond("offset from expected",
                     std::fabs(ntp.OffsetSeconds - *thresholds.OffsetExpected),
                     thresholds.OffsetWarning, thresholds.OffsetCritical);
  else
    judgement.Beyond("offset", std::fabs(ntp.OffsetSeconds), thresholds.OffsetWarning,
                     thresholds.OffsetCritical);
  judgement.Beyond("stratum", ntp.Server.Stratum, thresholds.StratumWarning,
                   thresholds.StratumCritical, false);
  judgement.Beyond("root distance", ntp.Server.RootDistanceSeconds(),
                   thresholds.RootDistanceWarning, thresholds.RootDistanceCritical);
}

}  // namespace

std::string NtpReferenceIdText(std::uint32_t referenceId, int stratum) {
  const unsigned char bytes[4] = {
      static_cast<unsigned char>(referenceId >> 24), static_cast<unsigned char>(referenceId >> 16),
      static_cast<unsigned char>(referenceId >> 8), static_cast<unsigned char>(referenceId)};
  char text[32];
  if (stratum >= 2) {
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
  }
  // Letters, padded with zero bytes on the right; anything else is not a
  // name and is shown as the number it is, so no byte of the server's
  // reaches a report or a label as it came.
  std::string letters;
  bool padding = false;
  for (const unsigned char c : bytes) {
    if (c == 0) {
      padding = true;
    } else if (padding || c < 0x21 || c > 0x7E) {
      letters.clear();
      break;
    } else {
      letters += static_cast<char>(c);
    }
  }
  if (!letters.empty()) return letters;
  std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(referenceId));
  return text;
}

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
  // Why the clock is not set holds from the start: a run that an error ends
  // in this check keeps the finding as it began.
  TNtpFound begun;
  begun.ClockSetting = {false, MaySetClock ? ClockReason::NoTime : ClockReason::NotAsked, "", ""};
  TCheckFound found = BeginCheck(NtpCheckKind, host, "Checking NTP...", begun);
  TNtpFound& ntp = found.Of<TNtpFound>();
  IdSNTP1->Host = host;
  UseClient(*IdSNTP1);
  // Taken before any exchange, so before the clock is changed.
  RichEdit1.Add(DateTimeText(Clock().Now()));
  const std::string line = "Checking date and time on NTP " + host;
  if (WithoutFamily(found, host)) {
    RichEdit1.Add(line + " ... Error");
    RichEdit1.Add("");
    CheckDone(found);
    return;
  }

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
  // What the server said of itself, used or not: a kiss code is most of
  // what a refusing server has to say.
  const TNtpRejection decided = IdSNTP1->LastRejection();
  ntp.HasReply = decided != TNtpRejection::NoReply && decided != TNtpRejection::TooShort;
  if (ntp.HasReply) ntp.Server = ServerState(IdSNTP1->LastReply());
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
                        : std::string("reply not used: ") + NtpRejectionText(ntp.Rejection) +
                              (ntp.HasReply && !ntp.Server.KissCode.empty()
                                   ? " (kiss code " + ntp.Server.KissCode + ")"
                                   : std::string());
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
