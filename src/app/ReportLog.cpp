#include "ReportLog.h"

namespace {

// Splits at CR LF, lone CR and lone LF. A break at the very end closes the
// last line and opens no new one.
void SplitLines(const std::string& text, std::vector<std::string>& out) {
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      out.emplace_back(text, start, i - start);
      i += (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ? 2 : 1;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) out.emplace_back(text, start, std::string::npos);
}

}  // namespace

void TReportLog::Add(const std::string& text) {
  if (text.empty()) {
    FLines.emplace_back();
    return;
  }
  SplitLines(text, FLines);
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
