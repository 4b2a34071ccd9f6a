/*
 * Decodes UTF-8 one character at a time and rebuilds byte strings with control bytes made visible.
 * VisibleUtf8 loops over NextVisibleChar, which gets each character from NextUtf8Char and swaps
 * what must not be shown; AppendUtf8 then encodes the result again. The index passed by reference
 * is what moves that loop on. ControlPictures and HexText go byte by byte and decode nothing.
 */
#include "VisibleChars.h"

std::optional<char32_t> NextUtf8Char(const std::string& bytes, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;  // the range of the second byte
  unsigned char hi = 0xBF;
  // 0xC0 and 0xC1 could only begin overlong forms of ASCII, so they fail below like a stray
  // continuation byte, with i already past them.
  if (lead >= 0xC2 && lead <= 0xDF) {
    more = 1;
    cp = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    more = 2;
    cp = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;  // no overlong forms
    if (lead == 0xED) hi = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    more = 3;
    cp = lead & 0x07;
    // A smaller second byte would spell a value below U+10000, which three bytes can hold.
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return std::nullopt;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= bytes.size()) return std::nullopt;
    const unsigned char c = byte(i);
    // Tested before i moves, so the offending byte starts the next character: E2 82 41 fails over
    // E2 82, then gives "A".
    if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) return std::nullopt;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  return cp;
}

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsControl(char32_t cp) { return cp < 0x20 || cp == 0x7F; }

// U+2400 to U+241F for the C0 controls, U+2421 for DEL.
char32_t ControlPicture(char32_t cp) { return cp == 0x7F ? 0x2421 : 0x2400 + cp; }

// Checks no range itself: callers pass only decoded characters, control pictures or U+FFFD.
void AppendUtf8(std::string& text, char32_t cp) {
  if (cp < 0x80) {
    text += static_cast<char>(cp);
  } else if (cp < 0x800) {
    text += static_cast<char>(0xC0 | (cp >> 6));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    text += static_cast<char>(0xE0 | (cp >> 12));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    text += static_cast<char>(0xF0 | (cp >> 18));
    text += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    text += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    text += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace

char32_t NextVisibleChar(const std::string& bytes, std::size_t& i) {
  const char32_t cp = NextUtf8Char(bytes, i).value_or(kReplacement);
  if (IsControl(cp)) return ControlPicture(cp);
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return kReplacement;
  return cp;
}

std::string VisibleUtf8(const std::string& bytes) {
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) AppendUtf8(text, NextVisibleChar(bytes, i));
  return text;
}

std::string ControlPictures(const std::string& bytes) {
  std::string text;
  // Only a first guess, as each control byte grows to three bytes.
  text.reserve(bytes.size());
  for (const char b : bytes) {
    const char32_t c = static_cast<unsigned char>(b);
    if (IsControl(c)) {
      AppendUtf8(text, ControlPicture(c));
    } else {
      text += b;
    }
  }
  return text;
}

std::string HexText(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(bytes.size() * 2);
  for (const char b : bytes) {
    // Where char is signed, a byte from 0x80 up would otherwise give a negative index.
    const auto c = static_cast<unsigned char>(b);
    hex += kDigits[c >> 4];
    hex += kDigits[c & 0x0F];
  }
  return hex;
}
