// The DNS check as a kind of check (CheckKinds.h): its row and its finding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/CheckKinds.h"
#include "app/DnsRecordKinds.h"

// What a DNS server's answer came to, judged from its header and records.
enum class TDnsVerdict {
  NoAnswer,    // nothing came back, or nothing that answered our query
  Full,        // records, complete as far as the server says
  MinimalAny,  // a lone HINFO "RFC8482": the server does not list all for ANY
  Truncated,   // TC set: the list did not fit the datagram
  NoRecords,   // NOERROR without a record
  NxDomain,    // RCODE 3: no such name
  Refused,     // RCODE 5
  NotImp,      // RCODE 4: ANY (or the query) not implemented
  ServFail,    // RCODE 2
  FormErr,     // RCODE 1
  OtherRCode,  // RCODE 6 and above
  Malformed,   // NOERROR, but the records could not be read; or our ID on
               // something that is no answer to our query (NotAnAnswer)
};
// "full", "minimal_any", ...: the names programs read.
const char* DnsVerdictName(TDnsVerdict verdict);

// What a DNS check of one server found (TCheckFound::Detail).
struct TDnsFound {
  std::string Query;                    // the name asked for
  std::vector<TRecordFinding> Records;  // every record of the answer, in wire order
  TDnsVerdict Verdict = TDnsVerdict::NoAnswer;
  int RCode = -1;  // -1 while no answer came
  bool AA = false, TC = false, RA = false, AD = false;
  // The answer's section counts as its header gives them (0 while no answer
  // came); the records read may be fewer when the message ended sooner.
  unsigned AnswerCount = 0, AuthorityCount = 0, AdditionalCount = 0;
  // The serial of the first SOA record of the answer or authority section.
  std::optional<std::uint32_t> SoaSerial;
  // Why what came with our ID is no answer to our query (the verdict is
  // then Malformed); empty otherwise.
  std::string NotAnAnswer;
  // The transport of the exchange the verdict is about ("udp", or "tcp" for
  // a truncated answer asked again); null when the run never asks over TCP.
  const char* Transport = nullptr;
};

// The header flags a caller may require or forbid (TThresholds): a bit each.
enum TDnsFlag : unsigned { dfAA = 1, dfTC = 2, dfRA = 4, dfAD = 8 };
// "aa,ra" (any case, comma-separated) as flags; false for a name it does not
// know or an empty item.
bool ParseDnsFlags(const std::string& text, unsigned& flags);

extern const TCheckKind DnsCheckKind;
