// Small text, path and file helpers for the window's start-up and the
// configuration file. Paths are byte strings: UTF-8 on Windows, where they
// are handed to the system as UTF-16, so that a folder with letters outside
// ASCII works; "/" separates folders on Linux, "\\", "/" and the drive's ":"
// on Windows. What touches the file system is written once per system
// (FileSystem.cpp, FileSystemWin.cpp).
#pragma once

#include <string>
#include <vector>

// Equal after the ASCII letters a..z have been turned into A..Z; every other
// byte, letters outside ASCII included, must match exactly.
bool SameText(const std::string& a, const std::string& b);

// True for a character that ends a folder name in a path on this system.
bool IsPathDelimiter(char c);

// FileName with its extension replaced by Ext: the text from the last "."
// after the last path delimiter is replaced; a name without one gets Ext
// appended.
std::string ChangeFileExt(const std::string& fileName, const std::string& ext);

// FileName up to and including its last path delimiter; empty when it has
// none.
std::string ExtractFilePath(const std::string& fileName);

// True when something other than a directory exists at FileName.
bool FileExists(const std::string& fileName);

// What is at a path: nothing, a regular file, or something else (a folder,
// a device, a FIFO, ...). A link counts as what it leads to.
enum class TPathKind { None, RegularFile, Other };
TPathKind PathKind(const std::string& path);

// Makes Dir the process's working directory; false when that failed.
bool SetCurrentDir(const std::string& dir);

// The full path of the running program's own file; empty when the system
// cannot tell.
std::string ModuleFileName();

// The content of a regular file, at most maxBytes of it; false when it is
// missing, is no regular file or cannot be read, and then Text is empty.
// Only a regular file is read: a FIFO would hold the open (and then the read)
// until a writer came, and a device or a huge file would never end or fill
// the memory. The open does not wait, so a FIFO is turned away at once.
bool ReadFileBytes(const std::string& fileName, std::string& text, std::size_t maxBytes);
// Creates or replaces a file with Text; false when not all of it was written
// (a FIFO without a reader fails at once rather than wait for one). On Linux
// a file it creates can be read and written by the user alone (0600); a
// file that was there keeps its mode.
bool WriteFileBytes(const std::string& fileName, const std::string& text);
// Makes the system put what was written to an existing file on the disk.
// True when there is no such file (nothing was written) or the flush worked.
bool FlushFileToDisk(const std::string& fileName);

// Appends the lines of Text to Lines, split at CR LF, a lone CR or a lone LF.
// A break at the very end closes the last line and opens no new one.
void SplitLines(const std::string& text, std::vector<std::string>& lines);
