// The DNS check: one query of type ANY to each server of a profile's list,
// and every record of each answer listed in the report log.
#include <string>
#include <typeinfo>
#include <vector>

#include "uMain.h"

namespace {

bool IsBlankOrControl(char c) {
  const auto code = static_cast<unsigned char>(c);
  return code >= 1 && code <= 32;
}

// The server list as a ";"-delimited string list reads it: entries end at
// ";" or at a blank or control character, a quoted entry may hold them, and a
// ";" at the very end stands for one more, empty, entry.
std::vector<std::string> SplitServerList(const std::string& list) {
  std::vector<std::string> entries;
  const std::size_t n = list.size();
  std::size_t i = 0;
  const auto skipBlanks = [&] {
    while (i < n && IsBlankOrControl(list[i])) ++i;
  };
  skipBlanks();
  while (i < n) {
    std::string entry;
    if (list[i] == '"') {
      ++i;
      while (i < n) {
        if (list[i] == '"') {
          if (i + 1 < n && list[i + 1] == '"') {
            entry.push_back('"');
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        entry.push_back(list[i++]);
      }
      // An entry without its closing quote runs to the end of the list.
    } else {
      const std::size_t start = i;
      while (i < n && list[i] != ';' && !IsBlankOrControl(list[i])) ++i;
      entry.assign(list, start, i - start);
    }
    entries.push_back(std::move(entry));
    skipBlanks();
    if (i < n && list[i] == ';') {
      if (i == n - 1) entries.emplace_back();
      ++i;
      skipBlanks();
    }
  }
  return entries;
}

const std::string Indent4 = "    ";
const std::string Indent3 = "   ";

using Lines = std::vector<std::string>;

// How one kind of record is listed: the lines of its block, from the fields
// of its class. Each entry reads its record through its kind's class; a
// record whose class does not match its kind (none that ReadRecord makes) is
// listed raw, like a kind without an entry.
struct TRecordBlock {
  TQueryRecordTypes Kind;
  Lines (*Make)(const TResultRecord& record);
  // The lines after the first go through the log's whole text, so that a
  // text holding line breaks shows as the lines it holds.
  bool ThroughWholeText = false;
};

template <typename R>
const R& As(const TResultRecord& record) {
  return dynamic_cast<const R&>(record);  // std::bad_cast: listed raw
}

template <const char* Title>
Lines Raw(const TResultRecord& r) {
  return {Title, Indent4 + r.OwnerName, Indent4 + r.RawData};
}

constexpr char kMD[] = "MD:", kMF[] = "MF:", kMB[] = "MB:", kMG[] = "MG:", kMR[] = "MR:";

// Adding a kind of record to the listing is one row here.
const TRecordBlock kRecordBlocks[] = {
    {qtA, [](const TResultRecord& r) -> Lines { return {"A: " + As<TRDATARecord>(r).IPAddress}; }},
    {qtNS, [](const TResultRecord& r) -> Lines { return {"NS: " + As<TNAMERecord>(r).HostName}; }},
    {qtName,
     [](const TResultRecord& r) -> Lines {
       return {"NAME:", Indent4 + As<TNAMERecord>(r).HostName};
     }},
    {qtPTR,
     [](const TResultRecord& r) -> Lines {
       return {"PTR:", Indent4 + As<TNAMERecord>(r).HostName};
     }},
    {qtMD, Raw<kMD>},
    {qtMF, Raw<kMF>},
    {qtMB, Raw<kMB>},
    {qtMG, Raw<kMG>},
    {qtMR, Raw<kMR>},
    {qtSOA,
     [](const TResultRecord& r) -> Lines {
       const auto& soa = As<TSOARecord>(r);
       return {"SOA:",
               "    Primary:           " + soa.Primary,
               "    ResponsiblePerson: " + soa.ResponsiblePerson,
               "    Serial:            " + std::to_string(soa.Serial),
               "    Refresh:           " + std::to_string(soa.Refresh),
               "    Retry:             " + std::to_string(soa.Retry),
               "    Expire:            " + std::to_string(soa.Expire),
               "    MinimumTTL:        " + std::to_string(soa.MinimumTTL)};
     }},
    {qtWKS,
     [](const TResultRecord& r) -> Lines {
       const auto& wks = As<TWKSRecord>(r);
       return {"WKS:", Indent4 + wks.Address, Indent4 + std::to_string(wks.Protocol)};
     }},
    {qtHINFO,
     [](const TResultRecord& r) -> Lines {
       const auto& hinfo = As<THINFORecord>(r);
       return {"HINFO:", Indent4 + hinfo.CPU, Indent4 + hinfo.OS};
     }},
    {qtMINFO,
     [](const TResultRecord& r) -> Lines {
       const auto& minfo = As<TMINFORecord>(r);
       return {"MINFO:", Indent4 + minfo.ResponsibleMailbox, Indent4 + minfo.ErrorMailbox};
     }},
    {qtMX,
     [](const TResultRecord& r) -> Lines {
       const auto& mx = As<TMXRecord>(r);
       return {"MX:", Indent4 + mx.ExchangeServer + "," + std::to_string(mx.Preference)};
     }},
    {qtTXT,
     [](const TResultRecord& r) -> Lines {
       Lines lines{"TXT:"};
       const auto& texts = As<TTextRecord>(r).Text;
       lines.insert(lines.end(), texts.begin(), texts.end());
       return lines;
     },
     true},
};

// Every other kind (qtNull, qtSTAR and the TYPEs without a kind of their own).
Lines Fallback(const TResultRecord& r) {
  return {"?:", Indent3 + r.OwnerName, Indent3 + r.RawData};
}

}  // namespace

void TForm1::checkDNSprepare(const std::string& serverList, const std::string& queryName) {
  if (serverList.empty()) return;
  for (const std::string& server : SplitServerList(serverList)) checkDNS(server, queryName);
}

void TForm1::checkDNS(const std::string& server, const std::string& queryName) {
  ShowStatus("Checking DNS...");
  TCheckFound found{"dns", server};
  TIdDNSResolver& resolver = *IdDNSResolver1;
  resolver.Host = server;
  try {
    resolver.SetActive(true);
    try {
      resolver.Results().Clear();
      resolver.QueryRecords = {qtSTAR};
      RichEdit1.Add("Check DNS " + server + " for " + queryName);
      RichEdit1.Add("--------------------------------------------");
      resolver.Lookup(queryName);
      const TQueryResult& results = resolver.Results();
      for (int i = 0; i < results.Count(); ++i) ListDNSRecord(*results.Items(i));
    } catch (const std::exception& e) {
      found.Answered = false;
      found.Error = ExceptionText(e);
      RichEdit1.Add("Error " + found.Error);
    }
  } catch (...) {
    // No socket could be had: close what there is and end the test run.
    resolver.SetActive(false);
    throw;
  }
  resolver.SetActive(false);
  RichEdit1.Add("");
  found.Records = &resolver.Results();
  CheckDone(found);
}

void TForm1::ListDNSRecord(const TResultRecord& record) {
  const TRecordBlock* block = nullptr;
  for (const TRecordBlock& b : kRecordBlocks) {
    if (b.Kind == record.RecordType) block = &b;
  }
  Lines lines;
  try {
    lines = block != nullptr ? block->Make(record) : Fallback(record);
  } catch (const std::bad_cast&) {
    block = nullptr;
    lines = Fallback(record);
  }
  if (block == nullptr || !block->ThroughWholeText) {
    for (const std::string& line : lines) RichEdit1.Add(line);
    return;
  }
  RichEdit1.Add(lines.front());
  std::string whole = RichEdit1.Text();
  for (std::size_t i = 1; i < lines.size(); ++i) whole += lines[i] + "\r\n";
  RichEdit1.SetText(whole);
}
