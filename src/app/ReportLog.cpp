#include "ReportLog.h"

#include "platform/SysUtils.h"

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
