// The DNS check: one query of type ANY to each server of a profile's list,
// and every record of each answer listed in the report log.
#include "uMainDNS.h"

#include <algorithm>
#include <string>
#include <vector>

#include "platform/IniFiles.h"
#include "platform/SysUtils.h"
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
void JudgeAnswer(const TIdDNSResolver& resolver, bool answered, TDnsFound& found) {
  const TDNSHeader& header = resolver.Header();
  const TAnswerQuestion question = resolver.AnswerQuestion();
  if (question == TAnswerQuestion::None) return;  // no answer: as found is made
  found.RCode = header.RCode();
  found.AA = header.AA();
  found.TC = header.TC();
  found.RA = header.RA();
  found.AD = header.AD();
  found.AnswerCount = header.ANCount;
  found.AuthorityCount = header.NSCount;
  found.AdditionalCount = header.ARCount;
  // RFC 5452: only a response (QR), to a standard query (opcode 0), for the
  // question we asked answers it. Anything else with our ID (our own query
  // sent back, an answer about another name) says nothing of the server,
  // whatever its RCODE and records.
  const auto malformed = [&found](std::string why) {
    found.Verdict = TDnsVerdict::Malformed;
    found.NotAnAnswer = std::move(why);
  };
  if (!header.QR()) return malformed("not a response (QR 0)");
  if (header.Opcode() != 0) return malformed("opcode " + std::to_string(header.Opcode()));
  // An error answer may leave the question out; one that has a question
  // must have ours, and so must every NOERROR answer.
  if (question == TAnswerQuestion::Other ||
      (question == TAnswerQuestion::Absent && header.RCode() == 0 && answered))
    return malformed("not an answer to the question asked");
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
  if (!answered) {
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

// Whether the answer that came is a whole NOERROR answer to our query but
// for its TC flag: one that TCP may give whole.
bool Truncated(const TIdDNSResolver& resolver) {
  TDnsFound udp;
  JudgeAnswer(resolver, true, udp);
  return udp.Verdict == TDnsVerdict::Truncated;
}

// Why an answer is not OK, in a few words (empty when it is).
std::string Why(const TCheckFound& found) {
  const TDnsFound& dns = found.Of<TDnsFound>();
  switch (dns.Verdict) {
    case TDnsVerdict::Full:
      return "";
    case TDnsVerdict::MinimalAny:
      return "minimal ANY answer (RFC 8482)";
    case TDnsVerdict::Truncated:
      return "truncated answer (TC)";
    case TDnsVerdict::NoRecords:
      return "NOERROR without records";
    case TDnsVerdict::NxDomain:
      return "NXDOMAIN";
    case TDnsVerdict::Refused:
      return "REFUSED";
    case TDnsVerdict::NotImp:
      return "NOTIMP";
    case TDnsVerdict::ServFail:
      return "SERVFAIL";
    case TDnsVerdict::FormErr:
      return "FORMERR";
    case TDnsVerdict::OtherRCode:
      return "RCODE " + std::to_string(dns.RCode);
    case TDnsVerdict::Malformed:
      return dns.NotAnAnswer.empty() ? "unreadable answer: " + found.Error
                                     : "no answer to our query: " + dns.NotAnAnswer;
    case TDnsVerdict::NoAnswer:
      break;
  }
  return "no answer: " + found.Error;
}

// A "dns" key: its list, one check a server of it.
TKeyChecks Plan(const TIniFile& ini, const std::string& section, const std::string& key) {
  TKeyChecks checks;
  const std::string list = ini.ReadString(section, key, "");
  checks.Values = {list};
  if (!list.empty()) checks.Servers = SplitServerList(list);
  return checks;
}

void Run(TForm1& form, const TKeyChecks& checks) {
  form.checkDNSprepare(checks.Values[0], ServiceHostName);
}

// The records as a program reads them: each its type, owner, TTL and the
// fields its kind has (DnsRecordKinds.h).
TFieldValue RecordsValue(const std::vector<TRecordFinding>& records) {
  TFieldList items;
  for (const TRecordFinding& record : records) {
    items.push_back(TFieldValue::Object({{"type", TFieldValue::Text(record.TypeName)},
                                         {"owner", TFieldValue::Text(record.Owner)},
                                         {"ttl", TFieldValue::Integer(record.TTL)},
                                         {"fields", TFieldValue::Object(record.Fields)}}));
  }
  return TFieldValue::List(std::move(items));
}

TFields Fields(const TCheckFound& found) {
  const TDnsFound& dns = found.Of<TDnsFound>();
  const bool replied = dns.RCode >= 0;
  TFields fields{{"query", TFieldValue::Text(dns.Query)},
                 {"records", RecordsValue(dns.Records)},
                 {"verdict", TFieldValue::Text(DnsVerdictName(dns.Verdict))}};
  // Only a run that may ask over TCP says which transport the verdict is
  // about: without it every answer is a datagram, as it always was.
  if (dns.Transport != nullptr) fields.push_back({"transport", TFieldValue::Text(dns.Transport)});
  fields.push_back({"rcode", replied ? TFieldValue::Integer(dns.RCode) : TFieldValue::Null()});
  fields.push_back({"flags", replied ? TFieldValue::Object({{"aa", TFieldValue::Bool(dns.AA)},
                                                            {"tc", TFieldValue::Bool(dns.TC)},
                                                            {"ra", TFieldValue::Bool(dns.RA)},
                                                            {"ad", TFieldValue::Bool(dns.AD)}})
                                     : TFieldValue::Null()});
  return fields;
}

// The flags by name, in the order they are listed.
constexpr struct {
  TDnsFlag Flag;
  const char* Name;
} kDnsFlags[] = {{dfAA, "aa"}, {dfTC, "tc"}, {dfRA, "ra"}, {dfAD, "ad"}};

unsigned FlagsOf(const TDnsFound& dns) {
  return (dns.AA ? dfAA : 0u) | (dns.TC ? dfTC : 0u) | (dns.RA ? dfRA : 0u) | (dns.AD ? dfAD : 0u);
}

std::vector<TMeasure> Measures(const TCheckFound& found, const TThresholds&) {
  const TDnsFound& dns = found.Of<TDnsFound>();
  std::vector<TMeasure> measures;
  const auto add = [&measures](const char* name, double value, const char* help,
                               bool perfData) -> TMeasure& {
    TMeasure m;
    m.Name = name;
    m.Value = value;
    m.Help = help;
    m.Minimum = 0;
    m.PerfData = perfData;
    measures.push_back(std::move(m));
    return measures.back();
  };
  add("records", static_cast<double>(dns.Records.size()), "The records of the DNS server's answer.",
      true)
      .Labels = {{"verdict", DnsVerdictName(dns.Verdict)}};
  if (dns.SoaSerial)
    add("soa_serial", *dns.SoaSerial, "The serial of the zone's SOA record in the DNS answer.",
        true);
  if (dns.RCode >= 0) {
    // What was read of each section: the records come in section order, and
    // a message cut short holds fewer than its header counts.
    const std::size_t read = dns.Records.size();
    const std::size_t answer = std::min<std::size_t>(read, dns.AnswerCount);
    const std::size_t authority = std::min<std::size_t>(read - answer, dns.AuthorityCount);
    const std::size_t additional =
        std::min<std::size_t>(read - answer - authority, dns.AdditionalCount);
    add("answer_records", static_cast<double>(answer),
        "The records of the DNS answer's answer section.", false);
    add("authority_records", static_cast<double>(authority),
        "The records of the DNS answer's authority section.", false);
    add("additional_records", static_cast<double>(additional),
        "The records of the DNS answer's additional section.", false);
  }
  return measures;
}

// A server that answers but lists less than all is alive: WARNING. Every
// other answer but a full one, and silence, is CRITICAL.
void Judge(const TCheckFound& found, const TThresholds& thresholds, TCheckJudgement& judgement) {
  const TDnsFound& dns = found.Of<TDnsFound>();
  // The flags an administrator requires or forbids, of any answer that came.
  if (dns.RCode >= 0) {
    for (const auto& [flag, name] : kDnsFlags) {
      const bool set = (FlagsOf(dns) & flag) != 0;
      if ((thresholds.DnsRequireFlags & flag) != 0 && !set)
        judgement.Worse(csCritical, std::string("flag ") + name + " not set");
      if ((thresholds.DnsForbidFlags & flag) != 0 && set)
        judgement.Worse(csCritical, std::string("flag ") + name + " set");
    }
  }
  switch (dns.Verdict) {
    case TDnsVerdict::Full:
      break;
    case TDnsVerdict::MinimalAny:
    case TDnsVerdict::Truncated:
    case TDnsVerdict::NoRecords:
      judgement.Worse(csWarning, Why(found));
      break;
    default:
      judgement.Worse(csCritical, Why(found));
      break;
  }
}

}  // namespace

bool ParseDnsFlags(const std::string& text, unsigned& flags) {
  flags = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = std::min(text.find(',', start), text.size());
    const std::string item = text.substr(start, comma - start);
    bool known = false;
    for (const auto& [flag, name] : kDnsFlags) {
      if (SameText(item, name)) {
        flags |= flag;
        known = true;
      }
    }
    if (!known) return false;
    if (comma == text.size()) return true;
    start = comma + 1;
  }
}

const char* DnsVerdictName(TDnsVerdict verdict) {
  switch (verdict) {
    case TDnsVerdict::NoAnswer:
      return "no_answer";
    case TDnsVerdict::Full:
      return "full";
    case TDnsVerdict::MinimalAny:
      return "minimal_any";
    case TDnsVerdict::Truncated:
      return "truncated";
    case TDnsVerdict::NoRecords:
      return "no_records";
    case TDnsVerdict::NxDomain:
      return "nxdomain";
    case TDnsVerdict::Refused:
      return "refused";
    case TDnsVerdict::NotImp:
      return "notimp";
    case TDnsVerdict::ServFail:
      return "servfail";
    case TDnsVerdict::FormErr:
      return "formerr";
    case TDnsVerdict::OtherRCode:
      return "other_rcode";
    case TDnsVerdict::Malformed:
      break;
  }
  return "malformed";
}

const TCheckKind DnsCheckKind{
    .Key = "dns",
    .Name = "dns",
    .Plan = Plan,
    .Run = Run,
    .Fields = Fields,
    .Measures = Measures,
    .Notes = nullptr,
    .Judge = Judge,
};

void TForm1::checkDNSprepare(const std::string& serverList, const std::string& queryName) {
  if (serverList.empty()) return;
  for (const std::string& server : SplitServerList(serverList)) checkDNS(server, queryName);
}

void TForm1::checkDNS(const std::string& server, const std::string& queryName) {
  TCheckFound found = BeginCheck(DnsCheckKind, server, "Checking DNS...", TDnsFound{});
  TDnsFound& dns = found.Of<TDnsFound>();
  dns.Query = queryName;
  if (DnsTcpFallback) dns.Transport = "udp";
  TIdDNSResolver& resolver = *IdDNSResolver1;
  resolver.Host = server;
  UseClient(resolver);
  if (WithoutFamily(found, server)) {
    RichEdit1.Add("Error " + found.Error);
    RichEdit1.Add("");
    JudgeAnswer(resolver, false, dns);
    CheckDone(found);
    return;
  }
  try {
    resolver.SetActive(true);
    try {
      resolver.Results().Clear();
      resolver.QueryRecords = {qtSTAR};
      RichEdit1.Add("Check DNS " + server + " for " + queryName);
      RichEdit1.Add("--------------------------------------------");
      resolver.Lookup(queryName);
      if (DnsTcpFallback && Truncated(resolver)) {
        // RFC 7766: the datagram could not hold the whole answer; the same
        // server, asked over TCP, gives it whole, and that answer is the one
        // listed and judged.
        RichEdit1.Add("Truncated answer (TC), asking again over TCP");
        dns.Transport = "tcp";
        const TIdUDPBase::TPeer server = resolver.Peer();
        try {
          resolver.LookupTcp(queryName, {server.Address, server.Port});
        } catch (const EIdStopped&) {
          throw;
        } catch (const std::exception& e) {
          // Named with its server and port: "Connection refused." alone
          // would not say that it was TCP that failed, nor where.
          throw EIdDnsResolverError("TCP " + server.Address.Text() + " port " +
                                    std::to_string(server.Port) + ": " + ExceptionText(e));
        }
      }
      const TQueryResult& results = resolver.Results();
      for (int i = 0; i < results.Count(); ++i) {
        // One line of the log each: a server's line breaks come as pictures.
        // The zone's serial, from its SOA record in the answer or authority
        // section (a negative answer carries it in the latter).
        const auto* soa = dynamic_cast<const TSOARecord*>(results.Items(i));
        if (soa != nullptr && soa->RecordType == qtSOA && !dns.SoaSerial &&
            i < resolver.Header().ANCount + resolver.Header().NSCount)
          dns.SoaSerial = soa->Serial;
        TRecordFinding record = DescribeRecord(*results.Items(i));
        for (const std::string& line : record.Lines) RichEdit1.Add(line);
        dns.Records.push_back(std::move(record));
      }
    } catch (const std::exception& e) {
      // Stopped: no answer is to be judged, and no "Error" line written.
      if (StopRequested()) CheckStopped(found);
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
  JudgeAnswer(resolver, found.Answered, dns);
  CheckDone(found);
}
