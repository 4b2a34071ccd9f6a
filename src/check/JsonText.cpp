/*
 * Turns byte strings and doubles into JSON texts and joins them into objects; Add escapes only the
 * member's name, so its value must already be valid JSON.
 */
#include "JsonText.h"

#include <cmath>
#include <cstdio>

#include "platform/VisibleChars.h"

std::string JsonString(const std::string& bytes) {
  std::string out = "\"";
  for (std::size_t i = 0; i < bytes.size();) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
      ++i;
    } else if (c == '\n') {
      out += "\\n";
      ++i;
    } else if (c == '\r') {
      out += "\\r";
      ++i;
    } else if (c == '\t') {
      out += "\\t";
      ++i;
    } else if (c < 0x20 || c == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
      ++i;
    } else {
      // Well-formed UTF-8 goes out as it came, a malformed sequence as one
      // escaped U+FFFD (the decoder's rule, as in the window).
      const std::size_t start = i;
      // NextUtf8Char itself moves i past the sequence, as this branch has no other step.
      if (NextUtf8Char(bytes, i))
        out.append(bytes, start, i - start);
      else
        out += "\\ufffd";
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  // JSON has no NaN or infinity.
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  // No trailing zeros: 0.012000 reads better as 0.012.
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  // The point stopped the trimming, so 100.000000 is now "100." and keeps its whole-number zeros.
  if (s.back() == '.') s.pop_back();
  // A tiny negative such as -0.0000001 rounds to -0.000000.
  if (s == "-0") s = "0";
  return s;
}

void TJsonObject::Add(const std::string& name, const std::string& jsonValue) {
  // Beyond the opening brace, a member is already there.
  if (FText.size() > 1) FText += ", ";
  FText += JsonString(name) + ": " + jsonValue;
}
