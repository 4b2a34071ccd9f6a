// tolvane-check's three ways to write a run: the report's lines (text), one
// JSON document (json), and a monitoring plugin's status line with its
// performance data, then the report (plugin).
#pragma once

#include <string>

#include "app/HeadlessRun.h"

// The state of the run, which is the exit status: the worst of its checks
// against the thresholds (app/HeadlessRun.h).
inline TCheckStatus RunStatus(const THeadlessRun& run, const TThresholds& thresholds = {}) {
  return WorstStatus(run, thresholds);
}

// What a server or the INI put into a line is written in the visible form of
// platform/VisibleChars.h in the text and plugin outputs: every line stays one
// line, and no byte of it reaches a terminal or a monitoring system as a
// control byte or as bytes that are not UTF-8. The JSON output escapes
// instead and keeps every character.

// Every report line in the visible form, followed by a line feed.
std::string TextOutput(const THeadlessRun& run);

struct TRunInfo {
  std::string Version;
  std::string IniPath;
  std::string Profile;
};
std::string JsonOutput(const THeadlessRun& run, const TRunInfo& info,
                       const TThresholds& thresholds = {});

// The status line (the state, and the checks that made it, worst first) with
// performance data (one label a check and server and measure, thresholds
// where set), then the report's lines and the TFTP files' digests as long
// output. A "|" that is not the one before the performance data is written as
// U+00A6 in the texts and as "_" in the labels, as are "'" and "=" there.
std::string PluginOutput(const THeadlessRun& run, const TThresholds& thresholds = {});

// What a call that checked nothing because of a usage or configuration
// problem writes to standard output, so that a monitoring engine, which
// shows only that, shows why: the status line "TOLVANE UNKNOWN - <problem>"
// (formats text and plugin), or a JSON document with the status and the
// problem (json).
std::string ProblemOutput(const std::string& format, const std::string& problem,
                          const std::string& version);

// The error box's message for standard error: each of its lines in the
// visible form, each ending in a line feed.
std::string ErrorText(const std::string& message);

// The message of the error box, its lines (CR LF, lone CR or LF) separated by
// Separator.
std::string JoinMessageLines(const std::string& message, const std::string& separator);
