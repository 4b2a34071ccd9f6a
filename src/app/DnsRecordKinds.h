// Every kind of DNS record in one table: how the report log lists it, the
// type name a program reads, and its fields one by one. The window's lines
// and tolvane-check's JSON both come from here, so that a kind added or
// changed is added or changed once.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/FieldValue.h"
#include "dns/IdDNSResolver.h"

// One record of an answer, copied out of the resolver (which reuses its
// records for the next query): its kind and what the report and a program
// say of it.
struct TRecordFinding {
  TQueryRecordTypes Kind = qtSTAR;
  std::string TypeName;  // "A", "CNAME", ...; "?" for a kind without a name of ours
  std::string Owner;
  std::uint32_t TTL = 0;
  TFields Fields;  // texts, whole numbers and lists of texts
  // The lines of its block in the report log, one each, whatever the server
  // sent: its control bytes (a CR or LF among them) are shown as their
  // control pictures, so no name or text of the wire can end a line and
  // write one of its own. Fields keep the bytes exactly as they came.
  std::vector<std::string> Lines;
};

TRecordFinding DescribeRecord(const TResultRecord& record);
