#include "VisibleText.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Decodes one UTF-8 sequence at bytes[i]; on a malformed one gives U+FFFD and
// moves past its longest valid beginning (at least one byte), so that one bad
// byte never swallows the good text after it.
char32_t DecodeOne(const std::string& bytes, std::size_t& i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  const unsigned char lead = byte(i++);
  if (lead < 0x80) return lead;
  int more = 0;
  char32_t cp = 0;
  unsigned char lo = 0x80;  // the range of the second byte
  unsigned char hi = 0xBF;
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
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    return kReplacement;
  }
  for (int k = 0; k < more; ++k) {
    if (i >= bytes.size()) return kReplacement;
    const unsigned char c = byte(i);
    if (c < (k == 0 ? lo : 0x80) || c > (k == 0 ? hi : 0xBF)) return kReplacement;
    cp = (cp << 6) | (c & 0x3F);
    ++i;
  }
  return cp;
}

char32_t Shown(char32_t cp) {
  if (cp < 0x20) return 0x2400 + cp;  // control pictures
  if (cp == 0x7F) return 0x2421;
  if ((cp >= 0x80 && cp <= 0x9F) || cp == 0x2028 || cp == 0x2029) return kReplacement;
  return cp;
}

void AppendUtf16(std::u16string& text, char32_t cp) {
  if (cp < 0x10000) {
    text += static_cast<char16_t>(cp);
  } else {
    cp -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (cp >> 10));
    text += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::u16string VisibleText(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) AppendUtf16(text, Shown(DecodeOne(bytes, i)));
  return text;
}

std::u16string VisibleMessage(const std::string& bytes) {
  std::u16string text;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= bytes.size(); ++i) {
    if (i < bytes.size() && bytes[i] != '\r' && bytes[i] != '\n') continue;
    if (start > 0) text += u'\n';
    text += VisibleText(bytes.substr(start, i - start));
    if (i + 1 < bytes.size() && bytes[i] == '\r' && bytes[i + 1] == '\n') ++i;
    start = i + 1;
  }
  return text;
}

std::u16string ErrorBoxCopy(const std::u16string& title, const std::u16string& text,
                            const std::u16string& button, const std::u16string& lineEnd) {
  const std::u16string dashes = u"---------------------------" + lineEnd;
  std::u16string copy = dashes + title + lineEnd + dashes;
  for (char16_t c : text) copy += c == u'\n' ? lineEnd : std::u16string(1, c);
  return copy + lineEnd + dashes + button + u"   " + lineEnd + dashes;
}
