/*
 * Turns byte strings into UTF-16 for display. VisibleText converts one line character by
 * character; VisibleMessage splits a message and passes each line through it, so the line breaks
 * themselves are never converted; ErrorBoxCopy frames the joined text for the clipboard.
 */
#include "VisibleText.h"

#include "platform/VisibleChars.h"

namespace {

void AppendUtf16(std::u16string& text, char32_t cp) {
  if (cp < 0x10000) {
    text += static_cast<char16_t>(cp);
  } else {
    // Past 0xFFFF a surrogate pair is needed: U+1F600 leaves 0xF600, which gives 0xD83D and
    // 0xDE00.
    cp -= 0x10000;
    text += static_cast<char16_t>(0xD800 + (cp >> 10));
    text += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
  }
}

}  // namespace

std::u16string VisibleText(const std::string& bytes) {
  std::u16string text;
  text.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) AppendUtf16(text, NextVisibleChar(bytes, i));
  return text;
}

std::u16string VisibleMessage(const std::string& bytes) {
  std::u16string text;
  std::size_t start = 0;
  // Runs one step past the last byte so that the final line, which no break ends, is added too.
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
