// The DNS check as a kind of check (CheckKinds.h): its row and its finding.
#pragma once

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
  bool AA = false, TC = false, RA = false;
  // Why what came with our ID is no answer to our query (the verdict is
  // then Malformed); empty otherwise.
  std::string NotAnAnswer;
};

extern const TCheckKind DnsCheckKind;
