// The configuration file: an INI text file that the user edits by hand.
//
// Only a regular file counts, and only its first MiB is read: anything else
// named like the configuration file (a FIFO, a device) reads as empty.
//
// Nothing is cached: every read parses the file afresh, so an edit made while
// the program runs counts at the next read, and every write goes straight to
// the disk. The file is small; reading it again costs nothing worth saving.
//
// How a hand-edited file is read:
//   - lines may end in CR LF, LF or a lone CR; a UTF-8 byte order mark at the
//     very start is skipped;
//   - "[name]" opens a section; blanks inside the brackets around the name do
//     not count;
//   - "key=value" inside a section; blanks and tabs around the key and around
//     the value do not count, the value is everything after the first "=";
//   - a value that is one quoted string, "..." or '...' with no other quote of
//     its kind inside, loses the quotes, so a user can keep blanks at its ends;
//     any other quotes stay as they are (a list such as "a";"b" is kept whole);
//   - lines whose first non-blank character is ";" or "#" are comments; blank
//     lines, lines without "=" and key lines before the first section are
//     ignored;
//   - section and key names match without regard to ASCII letter case; when a
//     section or key name stands twice, the first one counts.
// Written files have CR LF line ends, as the program has always written them.
#pragma once

#include <string>
#include <vector>

#include "Exception.h"

// A write that did not reach the disk.
class EIniFileException : public Exception {
 public:
  using Exception::Exception;
};

class TIniFile {
 public:
  // Opening touches no disk; a file that does not exist reads as empty.
  explicit TIniFile(std::string fileName) : FFileName(std::move(fileName)) {}
  const std::string& FileName() const { return FFileName; }

  // The value of Ident in Section, at most MaxValueLength bytes; Default when
  // the file, the section or the key is missing.
  std::string ReadString(const std::string& section, const std::string& ident,
                         const std::string& defaultValue) const;
  // Sets Ident in Section to Value, creating the file, the section or the key
  // as needed and leaving every other line as it stands. Raises
  // EIniFileException "Unable to write to <file>" when the file cannot be
  // written.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  // The key names of Section in file order; empty for a missing section.
  std::vector<std::string> ReadSection(const std::string& section) const;
  // True when Section holds at least one key.
  bool SectionExists(const std::string& section) const;
  // The names of the sections, in file order, each as its first section line
  // writes it; a name that stands again in another case is not listed again.
  std::vector<std::string> ReadSections() const;
  // Makes every write reach the disk.
  void UpdateFile();

  static constexpr std::size_t MaxValueLength = 2047;
  // Only this much of the file is read: a hand-written configuration is a
  // few hundred bytes, and a huge file must not fill the memory at start-up.
  static constexpr std::size_t MaxFileSize = 1024 * 1024;

 private:
  std::string FFileName;
};
