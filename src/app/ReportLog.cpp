#include "ReportLog.h"

#include "platform/SysUtils.h"

void TReportLog::Add(const std::string& text) {
  // The appended text is one line of its own, so a break at its very end
  // opens a last, empty line: a socket error whose code has no text ends in
  // CR LF and fills two lines like every other.
  const std::size_t first = FLines.size();
  SplitLines(text, FLines);
  if (text.empty() || text.back() == '\r' || text.back() == '\n') FLines.emplace_back();
  if (OnLineAdded) {
    // Each its own copy: the listener may add to the log itself.
    const std::vector<std::string> added(FLines.begin() + static_cast<std::ptrdiff_t>(first),
                                         FLines.end());
    for (const std::string& line : added) OnLineAdded(line);
  }
}

std::string TReportLog::Text() const {
  std::string text;
  for (const std::string& line : FLines) {
    text += line;
    text += "\r\n";
  }
  return text;
}

void TReportLog::SetText(const std::string& text) {
  FLines.clear();
  SplitLines(text, FLines);
}
