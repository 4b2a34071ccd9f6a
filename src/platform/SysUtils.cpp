/*
 * Byte-wise helpers for names, paths and text lines. Both path functions cut at the position
 * LastDelimiter finds, and IsPathDelimiter alone decides what separates folders.
 */
#include "SysUtils.h"

namespace {

// Unlike toupper, independent of the locale and well defined for negative char values.
char UpperAscii(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool SameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (UpperAscii(a[i]) != UpperAscii(b[i])) return false;
  }
  return true;
}

namespace {

// Where the last path delimiter stands; npos when there is none.
std::size_t LastDelimiter(const std::string& fileName) {
  // i is one past the byte tested, since an unsigned index could not drop below zero to end the
  // loop.
  for (std::size_t i = fileName.size(); i > 0; --i) {
    if (IsPathDelimiter(fileName[i - 1])) return i - 1;
  }
  return std::string::npos;
}

}  // namespace

std::string ChangeFileExt(const std::string& fileName, const std::string& ext) {
  const std::size_t slash = LastDelimiter(fileName);
  const std::size_t dot = fileName.rfind('.');
  // A dot before the last delimiter belongs to a folder: "a.b/c" with ".ini" gives "a.b/c.ini".
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) {
    return fileName + ext;
  }
  return fileName.substr(0, dot) + ext;
}

std::string ExtractFilePath(const std::string& fileName) {
  const std::size_t slash = LastDelimiter(fileName);
  return slash == std::string::npos ? std::string() : fileName.substr(0, slash + 1);
}

void SplitLines(const std::string& text, std::vector<std::string>& lines) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      lines.emplace_back(text, start, i - start);
      // CR LF counts as one break, otherwise it would add an empty line.
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.emplace_back(text, start, std::string::npos);
}
