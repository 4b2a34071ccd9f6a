#include "IniFiles.h"

#include <optional>

#include "SysUtils.h"

namespace {

const char kBom[] = "\xEF\xBB\xBF";

// The file's lines without their line ends; a missing or unreadable file has
// none.
std::vector<std::string> ReadLines(const std::string& fileName) {
  std::vector<std::string> lines;
  std::string text;
  ReadFileBytes(fileName, text, TIniFile::MaxFileSize);
  SplitLines(text, lines);
  return lines;
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

std::string Trim(const std::string& s) {
  std::size_t b = 0;
  std::size_t e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// What one line of the file is.
struct TIniLine {
  enum Kind { Other, Section, Key } kind = Other;
  std::string name;   // the section's or the key's name
  std::string value;  // a key's value, quotes removed
};

std::string Unquote(const std::string& value) {
  if (value.size() >= 2) {
    const char q = value.front();
    if ((q == '"' || q == '\'') && value.back() == q && value.find(q, 1) == value.size() - 1) {
      return value.substr(1, value.size() - 2);
    }
  }
  return value;
}

TIniLine ParseLine(std::string line, bool first) {
  if (first && line.compare(0, 3, kBom) == 0) line.erase(0, 3);
  const std::string text = Trim(line);
  TIniLine result;
  if (text.empty() || text[0] == ';' || text[0] == '#') return result;
  if (text[0] == '[') {
    const std::size_t close = text.find(']');
    if (close != std::string::npos) {
      result.kind = TIniLine::Section;
      result.name = Trim(text.substr(1, close - 1));
    }
    return result;
  }
  const std::size_t eq = text.find('=');
  if (eq == std::string::npos) return result;
  result.name = Trim(text.substr(0, eq));
  if (result.name.empty()) return result;
  result.kind = TIniLine::Key;
  result.value = Unquote(Trim(text.substr(eq + 1)));
  return result;
}

// The parsed lines of the first section called Section, in file order, each
// with its index in the file.
struct TSectionView {
  std::optional<std::size_t> header;                   // index of the section line
  std::vector<std::pair<std::size_t, TIniLine>> keys;  // the key lines
};

TSectionView FindSection(const std::vector<std::string>& lines, const std::string& section) {
  TSectionView view;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    TIniLine line = ParseLine(lines[i], i == 0);
    if (line.kind == TIniLine::Section) {
      if (view.header) break;  // the section ends at the next section line
      if (SameText(line.name, section)) view.header = i;
    } else if (line.kind == TIniLine::Key && view.header) {
      view.keys.emplace_back(i, std::move(line));
    }
  }
  return view;
}

void WriteAll(const std::string& fileName, const std::string& text) {
  if (!WriteFileBytes(fileName, text)) throw EIniFileException("Unable to write to " + fileName);
}

}  // namespace

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& defaultValue) const {
  for (const auto& [index, line] : FindSection(ReadLines(FFileName), section).keys) {
    if (SameText(line.name, ident)) return line.value.substr(0, MaxValueLength);
  }
  return defaultValue;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident,
                           const std::string& value) {
  std::vector<std::string> lines = ReadLines(FFileName);
  const TSectionView view = FindSection(lines, section);
  const std::string entry = ident + "=" + value;
  if (!view.header) {
    lines.push_back("[" + section + "]");
    lines.push_back(entry);
  } else {
    std::optional<std::size_t> existing;
    for (const auto& [index, line] : view.keys) {
      if (SameText(line.name, ident)) {
        existing = index;
        break;
      }
    }
    if (existing) {
      lines[*existing] = entry;
    } else {
      // After the section's last key, so that blank lines and comments that
      // close the section stay where the user put them.
      const std::size_t at = view.keys.empty() ? *view.header : view.keys.back().first;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at + 1), entry);
    }
  }
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += "\r\n";
  }
  WriteAll(FFileName, text);
}

std::vector<std::string> TIniFile::ReadSection(const std::string& section) const {
  std::vector<std::string> names;
  for (const auto& [index, line] : FindSection(ReadLines(FFileName), section).keys) {
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameText(name, line.name);
    if (!seen) names.push_back(line.name);
  }
  return names;
}

bool TIniFile::SectionExists(const std::string& section) const {
  return !FindSection(ReadLines(FFileName), section).keys.empty();
}

void TIniFile::UpdateFile() {
  // Every write has gone to the file already; this makes the system put it on
  // the disk itself. No file means nothing was written.
  if (!FlushFileToDisk(FFileName)) throw EIniFileException("Unable to write to " + FFileName);
}

std::vector<std::string> TIniFile::ReadSections() const {
  std::vector<std::string> names;
  const std::vector<std::string> lines = ReadLines(FFileName);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const TIniLine line = ParseLine(lines[i], i == 0);
    if (line.kind != TIniLine::Section) continue;
    bool seen = false;
    for (const std::string& name : names) seen = seen || SameText(name, line.name);
    if (!seen) names.push_back(line.name);
  }
  return names;
}
