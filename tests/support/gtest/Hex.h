// Byte fixtures written as hex: "00 04 01 02" (blanks and line breaks
// between the pairs are ignored) as the bytes they stand for. Anything else
// in the text, or an odd number of digits, is a mistake in the test and
// raises std::invalid_argument rather than turning into other bytes.
#pragma once

#include <stdexcept>
#include <string>

inline std::string Hex(const std::string& text) {
  const auto digit = [&text](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    throw std::invalid_argument("not hex: \"" + text + "\"");
  };
  std::string out;
  int high = -1;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
    const int v = digit(c);
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  if (high >= 0) throw std::invalid_argument("odd number of hex digits: \"" + text + "\"");
  return out;
}
