// Small text, path and file helpers for the window's start-up and the
// configuration file. Paths are byte strings with "/" as the separator.
#pragma once

#include <string>
#include <vector>

// Equal after the ASCII letters a..z have been turned into A..Z; every other
// byte, letters outside ASCII included, must match exactly.
bool SameText(const std::string& a, const std::string& b);

// FileName with its extension replaced by Ext: the text from the last "."
// after the last "/" is replaced; a name without one gets Ext appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);

// FileName up to and including its last "/"; empty when it has none.
std::string ExtractFilePath(const std::string& fileName);

// True when something other than a directory exists at FileName.
bool FileExists(const std::string& fileName);

// Makes Dir the process's working directory; false when that failed.
bool SetCurrentDir(const std::string& dir);

// Appends the lines of Text to Lines, split at CR LF, a lone CR or a lone LF.
// A break at the very end closes the last line and opens no new one.
void SplitLines(const std::string& text, std::vector<std::string>& lines);
