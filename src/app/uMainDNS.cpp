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
// ";" at the very end stands for one more, empty, entry. An IPv6 literal
// holds none of them, bare or in brackets, so it stays one entry; what each
// entry means is the network layer's one rule (net/IdStack.h).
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

// What the answer's header and records say of the server, once the lookup
// is over (whether it raised or not).
void JudgeAnswer(const TIdDNSResolver& resolver, TCheckFound& found) {
  const TDNSHeader& header = resolver.Header();
  if (!header.QR() && !found.Answered) return;  // no answer: as found is made
  found.RCode = header.RCode();
  found.AA = header.AA();
  found.TC = header.TC();
  found.RA = header.RA();
  switch (header.RCode()) {
    case 0:
      break;
    case 1:
      found.Verdict = TDnsVerdict::FormErr;
      return;
    case 2:
      found.Verdict = TDnsVerdict::ServFail;
      return;
    case 3:
      found.Verdict = TDnsVerdict::NxDomain;
      return;
    case 4:
      found.Verdict = TDnsVerdict::NotImp;
      return;
    case 5:
      found.Verdict = TDnsVerdict::Refused;
      return;
    default:
      found.Verdict = TDnsVerdict::OtherRCode;
      return;
  }
  const TQueryResult& results = resolver.Results();
  if (!found.Answered) {
    found.Verdict = TDnsVerdict::Malformed;
  } else if (header.TC()) {
    found.Verdict = TDnsVerdict::Truncated;
  } else if (header.ANCount == 0 || results.Count() == 0) {
    found.Verdict = TDnsVerdict::NoRecords;
  } else if (const auto* hinfo = dynamic_cast<const THINFORecord*>(results.Items(0));
             header.ANCount == 1 && hinfo != nullptr && hinfo->RecordType == qtHINFO &&
             hinfo->CPU == "RFC8482") {
    // RFC 8482: a server that will not list everything for ANY answers with
    // one synthesised HINFO record instead.
    found.Verdict = TDnsVerdict::MinimalAny;
  } else {
    found.Verdict = TDnsVerdict::Full;
  }
}

}  // namespace

void TForm1::checkDNSprepare(const std::string& serverList, const std::string& queryName) {
  if (serverList.empty()) return;
  for (const std::string& server : SplitServerList(serverList)) checkDNS(server, queryName);
}

void TForm1::checkDNS(const std::string& server, const std::string& queryName) {
  ShowStatus("Checking DNS...");
  TCheckFound found{TCheckKind::Dns, server};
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
      for (int i = 0; i < results.Count(); ++i) {
        // Each line is added on its own: a text holding line breaks (TXT)
        // becomes the lines it holds, as it would in the whole log's text.
        TRecordFinding record = DescribeRecord(*results.Items(i));
        for (const std::string& line : record.Lines) RichEdit1.Add(line);
        found.Records.push_back(std::move(record));
      }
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
  JudgeAnswer(resolver, found);
  CheckDone(found);
}
