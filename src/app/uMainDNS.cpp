// The DNS check: one query of type ANY to each server of a profile's list,
// and every record of each answer listed in the report log.
#include <string>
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

const char* const Indent4 = "    ";
const char* const Indent3 = "   ";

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
    } catch (const Exception& e) {
      found.Answered = false;
      found.Error = e.Message();
      RichEdit1.Add("Error " + e.Message());
    } catch (const std::exception& e) {
      found.Answered = false;
      found.Error = e.what();
      RichEdit1.Add(std::string("Error ") + e.what());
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
  const auto add = [this](const std::string& line) { RichEdit1.Add(line); };
  const auto fallback = [&](const std::string& title, const char* indent) {
    add(title);
    add(indent + record.OwnerName);
    add(indent + record.RawData);
  };
  // The class follows the record's kind; a record whose class does not
  // match its kind (none that ReadRecord makes) is listed raw.
  switch (record.RecordType) {
    case qtA:
      if (const auto* r = dynamic_cast<const TRDATARecord*>(&record)) {
        add("A: " + r->IPAddress);
        return;
      }
      break;
    case qtNS:
      if (const auto* r = dynamic_cast<const TNAMERecord*>(&record)) {
        add("NS: " + r->HostName);
        return;
      }
      break;
    case qtName:
    case qtPTR:
      if (const auto* r = dynamic_cast<const TNAMERecord*>(&record)) {
        add(record.RecordType == qtName ? "NAME:" : "PTR:");
        add(Indent4 + r->HostName);
        return;
      }
      break;
    case qtMD:
      fallback("MD:", Indent4);
      return;
    case qtMF:
      fallback("MF:", Indent4);
      return;
    case qtMB:
      fallback("MB:", Indent4);
      return;
    case qtMG:
      fallback("MG:", Indent4);
      return;
    case qtMR:
      fallback("MR:", Indent4);
      return;
    case qtSOA:
      if (const auto* r = dynamic_cast<const TSOARecord*>(&record)) {
        add("SOA:");
        add("    Primary:           " + r->Primary);
        add("    ResponsiblePerson: " + r->ResponsiblePerson);
        add("    Serial:            " + std::to_string(r->Serial));
        add("    Refresh:           " + std::to_string(r->Refresh));
        add("    Retry:             " + std::to_string(r->Retry));
        add("    Expire:            " + std::to_string(r->Expire));
        add("    MinimumTTL:        " + std::to_string(r->MinimumTTL));
        return;
      }
      break;
    case qtWKS:
      if (const auto* r = dynamic_cast<const TWKSRecord*>(&record)) {
        add("WKS:");
        add(Indent4 + r->Address);
        add(Indent4 + std::to_string(r->Protocol));
        return;
      }
      break;
    case qtHINFO:
      if (const auto* r = dynamic_cast<const THINFORecord*>(&record)) {
        add("HINFO:");
        add(Indent4 + r->CPU);
        add(Indent4 + r->OS);
        return;
      }
      break;
    case qtMINFO:
      if (const auto* r = dynamic_cast<const TMINFORecord*>(&record)) {
        add("MINFO:");
        add(Indent4 + r->ResponsibleMailbox);
        add(Indent4 + r->ErrorMailbox);
        return;
      }
      break;
    case qtMX:
      if (const auto* r = dynamic_cast<const TMXRecord*>(&record)) {
        add("MX:");
        add(Indent4 + r->ExchangeServer + "," + std::to_string(r->Preference));
        return;
      }
      break;
    case qtTXT:
      if (const auto* r = dynamic_cast<const TTextRecord*>(&record)) {
        add("TXT:");
        // Through the log's whole text, so that a text holding line breaks
        // shows as the lines it holds.
        std::string whole = RichEdit1.Text();
        for (const std::string& text : r->Text) {
          whole += text;
          whole += "\r\n";
        }
        RichEdit1.SetText(whole);
        return;
      }
      break;
    case qtNull:
    case qtSTAR:
      break;
  }
  fallback("?:", Indent3);
}
