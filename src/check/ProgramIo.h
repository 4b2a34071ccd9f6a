// What tolvane-check needs of the system beyond the platform layer: its
// arguments as UTF-8 and a standard output whose every failure is seen.
// Written once per system (ProgramIo.cpp, ProgramIoWin.cpp).
#pragma once

#include <string>
#include <vector>

// The arguments after the program's name, as UTF-8 (on Windows taken from
// the wide command line, so that a path outside the ANSI code page works).
std::vector<std::string> ProgramArguments(int argc, char** argv);

// Readies standard output before anything is written: a closed one stays
// closed for good (its number taken by a descriptor that refuses writes, so
// that no file or socket opened later receives the report), and the bytes go
// out as they are.
void PrepareOutput();

// Closes standard output's descriptor (where a file system may report a
// write error last): 0, or the system's error number.
int CloseOutput();
