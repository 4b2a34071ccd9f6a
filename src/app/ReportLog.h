// The report log's content: plain byte-string lines. Users copy it into
// support e-mails and monitoring systems read it, so every line is one the
// program wrote: what a server sent reaches the log with its control bytes
// as pictures (DescribeRecord), and a line break that Add splits at is
// always one of ours (a socket error's two lines). Every other byte is kept
// as it came; the window decides how the unprintable ones are shown.
#pragma once

#include <functional>
#include <string>
#include <vector>

class TReportLog {
 public:
  void Clear() { FLines.clear(); }
  // Appends a line; an empty text appends an empty line, and a text holding
  // CR LF, a lone CR or a lone LF becomes several lines (one after each break,
  // so "a\r\n" is "a" and an empty line).
  void Add(const std::string& text);
  // Every line followed by CR LF.
  std::string Text() const;
  // Empties the log and refills it with the lines of text, split at CR LF, a
  // lone CR or a lone LF.
  void SetText(const std::string& text);

  const std::vector<std::string>& Lines() const { return FLines; }

  // Told each line Add appends, once it is in (a test run hands the report
  // on as it grows: CheckRun.h).
  std::function<void(const std::string& line)> OnLineAdded;
  std::size_t Count() const { return FLines.size(); }

 private:
  std::vector<std::string> FLines;
};
