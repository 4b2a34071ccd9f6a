// Byte fixtures for the DNS tests: hex text to bytes, and small builders for
// the answers that the scripted peers send.
#pragma once

#include <cstdint>
#include <string>

#include "net/IdWire.h"
#include "support/gtest/Hex.h"

inline std::string Be16(unsigned v) {
  std::string bytes;
  AppendWord(bytes, static_cast<std::uint16_t>(v));
  return bytes;
}

inline std::string Be32(std::uint32_t v) {
  std::string bytes;
  AppendLongWord(bytes, v);
  return bytes;
}

// Dotted text as labels with the final zero byte.
inline std::string WireName(const std::string& dotted) {
  std::string out;
  std::size_t start = 0;
  while (start < dotted.size()) {
    std::size_t dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<char>(dot - start));
    out.append(dotted, start, dot - start);
    start = dot + 1;
  }
  out.push_back('\0');
  return out;
}

// One resource record: owner (wire bytes), TYPE, CLASS IN, TTL, RDATA.
inline std::string RR(const std::string& owner, unsigned type, const std::string& rdata,
                      std::uint32_t ttl = 3600, unsigned klass = 1) {
  return owner + Be16(type) + Be16(klass) + Be32(ttl) + Be16(static_cast<unsigned>(rdata.size())) +
         rdata;
}

// An answer to Query: its ID, the flag word, the counts, the query's
// questions echoed, then the records as given.
inline std::string Answer(const std::string& query, unsigned flags, unsigned an, unsigned ns,
                          unsigned ar, const std::string& records) {
  return query.substr(0, 2) + Be16(flags) + query.substr(4, 2) + Be16(an) + Be16(ns) + Be16(ar) +
         query.substr(12) + records;
}
