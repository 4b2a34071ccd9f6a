#include "DnsRecordKinds.h"

#include <typeinfo>

#include "platform/VisibleChars.h"

namespace {

const std::string Indent4 = "    ";
// Three spaces, not four: only the "?:" block uses this, so merging it with Indent4 would change
// the report's text.
const std::string Indent3 = "   ";

using Lines = std::vector<std::string>;
using Fields = TFields;

std::pair<std::string, TFieldValue> TextField(std::string name, std::string value) {
  return {std::move(name), TFieldValue::Text(std::move(value))};
}

std::pair<std::string, TFieldValue> NumberField(std::string name, std::int64_t value) {
  return {std::move(name), TFieldValue::Integer(value)};
}

std::pair<std::string, TFieldValue> TextsField(std::string name,
                                               const std::vector<std::string>& values) {
  TFieldList texts;
  for (const std::string& value : values) texts.push_back(TFieldValue::Text(value));
  return {std::move(name), TFieldValue::List(std::move(texts))};
}

// A record without fields of its own is given as the bytes it came as.
Fields RawFields(const TResultRecord& r) { return {TextField("data_hex", HexText(r.RawData))}; }

// The reference returned points into the caller's record, so it is good only as long as that
// record lives.
template <typename R>
const R& As(const TResultRecord& record) {
  return dynamic_cast<const R&>(record);  // std::bad_cast: described raw
}

// How one kind of record is described. Each entry reads its record through
// its kind's class; a record whose class does not match its kind (none that
// ReadRecord makes) is described raw, like a kind without an entry.
struct TRecordKindRow {
  // Kept to one row per kind, since the lookup doesn't stop at the first match and a later
  // duplicate would win.
  TQueryRecordTypes Kind;
  const char* TypeName;
  // A plain function pointer, so a lambda used in a row must not capture anything.
  Lines (*MakeLines)(const TResultRecord& record);
  Fields (*MakeFields)(const TResultRecord& record);
};

// Every other kind (qtNull, qtSTAR and the TYPEs without a kind of their
// own) in the report.
Lines FallbackLines(const TResultRecord& r) {
  // The raw bytes go into the line unconverted, unlike the data_hex field, so it can hold control
  // characters or zero bytes.
  return {"?:", Indent3 + r.OwnerName, Indent3 + r.RawData};
}

// The title is a template argument because MakeLines passes nothing but the record; each title
// thus yields a separate function with the right signature.
template <const char* Title>
Lines RawLines(const TResultRecord& r) {
  return {Title, Indent4 + r.OwnerName, Indent4 + r.RawData};
}

// Named arrays are needed here, as a string literal can't be a template argument.
constexpr char kMD[] = "MD:", kMF[] = "MF:", kMB[] = "MB:", kMG[] = "MG:", kMR[] = "MR:";

Fields HostFields(const TResultRecord& r) {
  return {TextField("host", As<TNAMERecord>(r).HostName)};
}

// Adding a kind of record is one row here.
const TRecordKindRow kRows[] = {
    {qtA, "A",
     [](const TResultRecord& r) -> Lines { return {"A: " + As<TRDATARecord>(r).IPAddress}; },
     [](const TResultRecord& r) -> Fields {
       return {TextField("address", As<TRDATARecord>(r).IPAddress)};
     }},
    {qtNS, "NS",
     [](const TResultRecord& r) -> Lines { return {"NS: " + As<TNAMERecord>(r).HostName}; },
     HostFields},
    {qtName, "CNAME",
     [](const TResultRecord& r) -> Lines {
       // The report heads this block "NAME:", while the finding's TypeName is "CNAME".
       return {"NAME:", Indent4 + As<TNAMERecord>(r).HostName};
     },
     HostFields},
    {qtPTR, "PTR",
     [](const TResultRecord& r) -> Lines {
       return {"PTR:", Indent4 + As<TNAMERecord>(r).HostName};
     },
     HostFields},
    {qtMD, "MD", RawLines<kMD>, RawFields},
    {qtMF, "MF", RawLines<kMF>, RawFields},
    {qtMB, "MB", RawLines<kMB>, RawFields},
    {qtMG, "MG", RawLines<kMG>, RawFields},
    {qtMR, "MR", RawLines<kMR>, RawFields},
    {qtNull, "NULL", FallbackLines, RawFields},
    {qtSOA, "SOA",
     [](const TResultRecord& r) -> Lines {
       const auto& soa = As<TSOARecord>(r);
       // Each label is padded to 23 characters, indent included, so that the values line up in one
       // column.
       return {"SOA:",
               "    Primary:           " + soa.Primary,
               "    ResponsiblePerson: " + soa.ResponsiblePerson,
               "    Serial:            " + std::to_string(soa.Serial),
               "    Refresh:           " + std::to_string(soa.Refresh),
               "    Retry:             " + std::to_string(soa.Retry),
               "    Expire:            " + std::to_string(soa.Expire),
               "    MinimumTTL:        " + std::to_string(soa.MinimumTTL)};
     },
     [](const TResultRecord& r) -> Fields {
       const auto& soa = As<TSOARecord>(r);
       return {TextField("primary", soa.Primary),
               TextField("responsible_person", soa.ResponsiblePerson),
               NumberField("serial", soa.Serial),
               NumberField("refresh", soa.Refresh),
               NumberField("retry", soa.Retry),
               NumberField("expire", soa.Expire),
               NumberField("minimum_ttl", soa.MinimumTTL)};
     }},
    {qtWKS, "WKS",
     [](const TResultRecord& r) -> Lines {
       const auto& wks = As<TWKSRecord>(r);
       return {"WKS:", Indent4 + wks.Address, Indent4 + std::to_string(wks.Protocol)};
     },
     [](const TResultRecord& r) -> Fields {
       const auto& wks = As<TWKSRecord>(r);
       return {TextField("address", wks.Address), NumberField("protocol", wks.Protocol)};
     }},
    {qtHINFO, "HINFO",
     [](const TResultRecord& r) -> Lines {
       const auto& hinfo = As<THINFORecord>(r);
       return {"HINFO:", Indent4 + hinfo.CPU, Indent4 + hinfo.OS};
     },
     [](const TResultRecord& r) -> Fields {
       const auto& hinfo = As<THINFORecord>(r);
       return {TextField("cpu", hinfo.CPU), TextField("os", hinfo.OS)};
     }},
    {qtMINFO, "MINFO",
     [](const TResultRecord& r) -> Lines {
       const auto& minfo = As<TMINFORecord>(r);
       return {"MINFO:", Indent4 + minfo.ResponsibleMailbox, Indent4 + minfo.ErrorMailbox};
     },
     [](const TResultRecord& r) -> Fields {
       const auto& minfo = As<TMINFORecord>(r);
       return {TextField("responsible_mailbox", minfo.ResponsibleMailbox),
               TextField("error_mailbox", minfo.ErrorMailbox)};
     }},
    {qtMX, "MX",
     [](const TResultRecord& r) -> Lines {
       const auto& mx = As<TMXRecord>(r);
       // Host first, then preference: mail.example.com with preference 10 gives
       // "mail.example.com,10" after the indent.
       return {"MX:", Indent4 + mx.ExchangeServer + "," + std::to_string(mx.Preference)};
     },
     [](const TResultRecord& r) -> Fields {
       const auto& mx = As<TMXRecord>(r);
       return {TextField("exchange", mx.ExchangeServer), NumberField("preference", mx.Preference)};
     }},
    {qtTXT, "TXT",
     [](const TResultRecord& r) -> Lines {
       Lines lines{"TXT:"};
       const auto& texts = As<TTextRecord>(r).Text;
       // One line per string, without indent; a record with no strings leaves just the title.
       lines.insert(lines.end(), texts.begin(), texts.end());
       return lines;
     },
     [](const TResultRecord& r) -> Fields {
       return {TextsField("texts", As<TTextRecord>(r).Text)};
     }},
};

// Every line of a block is our label and indent, none of which holds a
// control byte, around what the server sent: the line as a whole is made
// visible, so that no row can forget a field.
std::vector<std::string> OneLineEach(Lines lines) {
  for (std::string& line : lines) line = ControlPictures(line);
  return lines;
}

}  // namespace

TRecordFinding DescribeRecord(const TResultRecord& record) {
  TRecordFinding finding;
  finding.Kind = record.RecordType;
  finding.Owner = record.OwnerName;
  finding.TTL = record.TTL;
  finding.TypeName = "?";  // a TYPE without a kind of its own (AAAA, SRV, ...)
  const TRecordKindRow* row = nullptr;
  for (const TRecordKindRow& r : kRows) {
    if (r.Kind == record.RecordType) row = &r;
  }
  if (row != nullptr) {
    finding.TypeName = row->TypeName;
    try {
      finding.Lines = OneLineEach(row->MakeLines(record));
      finding.Fields = row->MakeFields(record);
      return finding;
    } catch (const std::bad_cast&) {
      // listed raw below, under its kind's name
    }
  }
  finding.Lines = OneLineEach(FallbackLines(record));
  finding.Fields = RawFields(record);
  return finding;
}
