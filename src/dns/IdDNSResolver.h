// DNS resolver: query building, answer decoding into typed result records,
// and the one-exchange lookup over UDP.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>

#include "net/IdException.h"
#include "net/IdUDPBase.h"

// The record kinds, in the order a query lists its questions.
enum TQueryRecordTypes : std::uint8_t {
  qtA, qtNS, qtMD, qtMF, qtName, qtSOA, qtMB, qtMG, qtMR, qtNull,
  qtWKS, qtPTR, qtHINFO, qtMINFO, qtMX, qtTXT, qtSTAR
};

// A set of record kinds.
class TQueryType {
 public:
  TQueryType() = default;
  TQueryType(std::initializer_list<TQueryRecordTypes> kinds) {
    for (TQueryRecordTypes k : kinds) Include(k);
  }
  void Include(TQueryRecordTypes k) { FBits |= Bit(k); }
  void Exclude(TQueryRecordTypes k) { FBits &= ~Bit(k); }
  bool Contains(TQueryRecordTypes k) const { return (FBits & Bit(k)) != 0; }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TQueryType&) const = default;

 private:
  static std::uint32_t Bit(TQueryRecordTypes k) { return std::uint32_t{1} << k; }
  std::uint32_t FBits = 0;
};

class TIdDNSResolver : public TIdUDPClient {
 public:
  TIdDNSResolver();
  ~TIdDNSResolver() override;

  TQueryType QueryRecords;
  bool AllowRecursiveQueries = true;
};
