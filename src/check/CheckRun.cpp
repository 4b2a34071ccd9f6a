#include "CheckRun.h"

#include <cmath>
#include <optional>

#include "JsonText.h"
#include "app/uMain.h"
#include "platform/Clock.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"

namespace {

// The screen of a form that nobody looks at.
class TQuietScreen : public TFormScreen {
 public:
  void Repaint() override {}
  void ShowError(const std::string& message) override { Message = message; }
  std::optional<std::string> Message;
};

// The system's clock for reading the time, and for setting it only when
// asked to: a monitoring check must not steer the clock of the machine it
// runs on. It keeps what came of the last setting, which the report does not
// say and the JSON does.
class TCheckClock : public TClock {
 public:
  TCheckClock(TClock& system, bool setClock) : FSystem(system), FSetClock(setClock) {}
  TDateTime Now() override { return FSystem.Now(); }
  int TimeZoneBias() override { return FSystem.TimeZoneBias(); }
  TClockSetting SetLocalTime(const TSystemTime& value) override {
    FLast = FSetClock ? FSystem.SetLocalTime(value)
                      : TClockSetting{false, ClockReason::NotAsked, "", ""};
    return *FLast;
  }

  // What the NTP check that just ended came to; a check that got no time
  // never tried.
  TClockSetting TakeSetting() {
    TClockSetting setting =
        FLast
            ? *FLast
            : TClockSetting{false, FSetClock ? ClockReason::NoTime : ClockReason::NotAsked, "", ""};
    FLast.reset();
    return setting;
  }

 private:
  TClock& FSystem;
  const bool FSetClock;
  std::optional<TClockSetting> FLast;
};

const char* TypeName(TQueryRecordTypes type) {
  switch (type) {
    case qtA:
      return "A";
    case qtNS:
      return "NS";
    case qtMD:
      return "MD";
    case qtMF:
      return "MF";
    case qtName:
      return "CNAME";
    case qtSOA:
      return "SOA";
    case qtMB:
      return "MB";
    case qtMG:
      return "MG";
    case qtMR:
      return "MR";
    case qtNull:
      return "NULL";
    case qtWKS:
      return "WKS";
    case qtPTR:
      return "PTR";
    case qtHINFO:
      return "HINFO";
    case qtMINFO:
      return "MINFO";
    case qtMX:
      return "MX";
    case qtTXT:
      return "TXT";
    case qtSTAR:
      break;
  }
  // A TYPE without a kind of its own (AAAA, SRV, ...): the report lists it
  // raw under "?:", and so does this.
  return "?";
}

// One record's fields, picked by its kind as the report's blocks pick them.
std::string FieldsJson(const TResultRecord& record) {
  TJsonObject fields;
  switch (record.RecordType) {
    case qtA:
      if (const auto* r = dynamic_cast<const TRDATARecord*>(&record)) {
        fields.Add("address", JsonString(r->IPAddress));
        return fields.Text();
      }
      break;
    case qtNS:
    case qtName:
    case qtPTR:
      if (const auto* r = dynamic_cast<const TNAMERecord*>(&record)) {
        fields.Add("host", JsonString(r->HostName));
        return fields.Text();
      }
      break;
    case qtSOA:
      if (const auto* r = dynamic_cast<const TSOARecord*>(&record)) {
        fields.Add("primary", JsonString(r->Primary));
        fields.Add("responsible_person", JsonString(r->ResponsiblePerson));
        fields.Add("serial", std::to_string(r->Serial));
        fields.Add("refresh", std::to_string(r->Refresh));
        fields.Add("retry", std::to_string(r->Retry));
        fields.Add("expire", std::to_string(r->Expire));
        fields.Add("minimum_ttl", std::to_string(r->MinimumTTL));
        return fields.Text();
      }
      break;
    case qtWKS:
      if (const auto* r = dynamic_cast<const TWKSRecord*>(&record)) {
        fields.Add("address", JsonString(r->Address));
        fields.Add("protocol", std::to_string(r->Protocol));
        return fields.Text();
      }
      break;
    case qtHINFO:
      if (const auto* r = dynamic_cast<const THINFORecord*>(&record)) {
        fields.Add("cpu", JsonString(r->CPU));
        fields.Add("os", JsonString(r->OS));
        return fields.Text();
      }
      break;
    case qtMINFO:
      if (const auto* r = dynamic_cast<const TMINFORecord*>(&record)) {
        fields.Add("responsible_mailbox", JsonString(r->ResponsibleMailbox));
        fields.Add("error_mailbox", JsonString(r->ErrorMailbox));
        return fields.Text();
      }
      break;
    case qtMX:
      if (const auto* r = dynamic_cast<const TMXRecord*>(&record)) {
        fields.Add("exchange", JsonString(r->ExchangeServer));
        fields.Add("preference", std::to_string(r->Preference));
        return fields.Text();
      }
      break;
    case qtTXT:
      if (const auto* r = dynamic_cast<const TTextRecord*>(&record)) {
        std::string texts = "[";
        for (std::size_t i = 0; i < r->Text.size(); ++i)
          texts += (i > 0 ? ", " : "") + JsonString(r->Text[i]);
        fields.Add("texts", texts + "]");
        return fields.Text();
      }
      break;
    default:
      break;
  }
  // Everything else as the bytes it came as.
  fields.Add("data_hex", JsonString(HexText(record.RawData)));
  return fields.Text();
}

std::string RecordsJson(const TQueryResult& records) {
  std::string json = "[";
  for (int i = 0; i < records.Count(); ++i) {
    const TResultRecord& record = *records.Items(i);
    TJsonObject item;
    item.Add("type", JsonString(TypeName(record.RecordType)));
    item.Add("owner", JsonString(record.OwnerName));
    item.Add("ttl", std::to_string(record.TTL));
    item.Add("fields", FieldsJson(record));
    json += (i > 0 ? ", " : "") + item.Text();
  }
  return json + "]";
}

constexpr double kSecondsPerDay = 86400.0;

// The four times of an exchange are whole milliseconds, so the offset is a
// multiple of half a millisecond and the round trip of a millisecond; turning
// days into seconds leaves noise in the last digits (a round trip of 0 came
// out as -0.000001 s). Rounded to a tenth of a millisecond, the noise is gone
// and every digit that is left is true.
double NtpSeconds(double days) { return std::round(days * kSecondsPerDay * 1e4) / 1e4; }

}  // namespace

TRunResult RunProfile(const std::string& iniPath, const std::string& profile, bool setClock) {
  // Without --set-clock the form gets a clock whose setter refuses; the
  // window's own clock comes back when the run is over.
  TCheckClock checkClock(Clock(), setClock);
  struct TClockGuard {
    TClock* Previous;
    ~TClockGuard() { SetClock(Previous); }
  } guard{SetClock(&checkClock)};

  TRunResult result;
  TQuietScreen screen;
  // The form's program path is never used here: it only finds the
  // configuration file in FormCreate, which this front end does not run (it
  // would write the defaults where the file is missing).
  TForm1 form(screen, iniPath);
  form.IniFile = std::make_unique<TIniFile>(iniPath);
  form.CheckProfile(SameText(profile, "connect") ? form.rbtnConnect : form.rbtnCentrex);
  form.OnCheckDone = [&](const TCheckFound& found) {
    TCheckReport check;
    check.Kind = found.Kind;
    check.Server = found.Server;
    check.Answered = found.Answered;
    check.Error = found.Error;
    check.Seconds = found.Seconds;
    check.FileSize = found.FileSize;
    if (found.Kind == "ntp" && found.ServerTime != 0) {
      check.HasTime = true;
      check.ServerTime = found.ServerTime;
      try {
        check.UtcOffsetMinutes = -Clock().TimeZoneBias();
      } catch (const std::exception&) {
        check.UtcOffsetMinutes = 0;
      }
      check.OffsetSeconds = NtpSeconds(found.ClockOffset);
      check.RoundTripSeconds = NtpSeconds(found.RoundTrip);
    }
    if (found.Kind == "ntp") check.ClockSetting = checkClock.TakeSetting();
    if (found.Records != nullptr) {
      check.RecordCount = found.Records->Count();
      check.RecordsJson = RecordsJson(*found.Records);
    }
    result.Checks.push_back(std::move(check));
  };
  HandleEvent(screen, [&] { form.Button1Click(); });
  result.Lines = form.RichEdit1.Lines();
  result.RunError = screen.Message;
  return result;
}
