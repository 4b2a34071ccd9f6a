// tolvane-check's three ways to write a run: the report's lines (text), one
// JSON document (json), and a monitoring plugin's status line with its
// performance data, then the report (plugin).
#pragma once

#include <string>

#include "CheckRun.h"

// The monitoring-plugin exit statuses.
enum TCheckStatus { csOK = 0, csCritical = 2, csUnknown = 3 };

// OK when every check answered and the run was not ended by an error.
TCheckStatus RunStatus(const TRunResult& run);

// Every report line followed by a line feed.
std::string TextOutput(const TRunResult& run);

struct TRunInfo {
  std::string Version;
  std::string IniPath;
  std::string Profile;
  std::string QueryName;  // the name every DNS check asks for
};
std::string JsonOutput(const TRunResult& run, const TRunInfo& info);

std::string PluginOutput(const TRunResult& run);

// The message of the error box, its lines (CR LF, lone CR or LF) separated by
// Separator.
std::string JoinMessageLines(const std::string& message, const std::string& separator);
