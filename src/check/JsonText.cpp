#include "JsonText.h"

#include <cmath>
#include <cstdio>

namespace {

// The length of the UTF-8 sequence at bytes[i] and whether it is well-formed.
// A malformed one (a stray byte, an overlong form, a surrogate, beyond
// U+10FFFF, cut short) counts its longest valid beginning, at least one byte,
// so that it stands for one U+FFFD as in the window and one bad byte never
// swallows the good text after it.
std::size_t Utf8Length(const std::string& bytes, std::size_t i, bool& valid) {
  const auto at = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = at(i);
  std::size_t more = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  valid = false;
  if (lead < 0x80) {
    valid = true;
    return 1;
  }
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return 1;
  }
  for (std::size_t k = 1; k <= more; ++k) {
    if (i + k >= bytes.size()) return k;  // cut off by the end
    const unsigned char c = at(i + k);
    if (c < (k == 1 ? lo : 0x80) || c > (k == 1 ? hi : 0xBF)) return k;
  }
  valid = true;
  return more + 1;
}

}  // namespace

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
      bool valid = false;
      const std::size_t n = Utf8Length(bytes, i, valid);
      if (valid)
        out.append(bytes, i, n);
      else
        out += "\\ufffd";
      i += n;
    }
  }
  return out + "\"";
}

std::string JsonNumber(double value) {
  if (!std::isfinite(value)) return "null";
  char text[64];
  std::snprintf(text, sizeof text, "%.6f", value);
  std::string s = text;
  // No trailing zeros: 0.012000 reads better as 0.012.
  while (s.size() > 1 && s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  if (s == "-0") s = "0";
  return s;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (const char b : bytes) {
    const auto c = static_cast<unsigned char>(b);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}

void TJsonObject::Add(const std::string& name, const std::string& jsonValue) {
  if (FText.size() > 1) FText += ", ";
  FText += JsonString(name) + ": " + jsonValue;
}
