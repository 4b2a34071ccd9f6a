// Where the configuration file of a program lives.
//
// As it always has: beside the program file, named after it (Tolvane ->
// Tolvane.ini). A program installed into a system folder cannot write beside
// itself, so where that folder holds no such file and cannot be written, the
// file lives in the user's configuration folder instead:
// $XDG_CONFIG_HOME/tolvane/Tolvane.ini (~/.config when XDG_CONFIG_HOME is
// unset or not an absolute path). A copy run from a folder of the user's own
// keeps working as before. Windows follows the same rule with its own user
// folder: %APPDATA%\Tolvane\Tolvane.ini (ConfigPathWin.cpp).
#pragma once

#include <string>

// The configuration path for the program file at ExeName (its full path).
// Looks at the disk (is there a file beside the program, may that folder be
// written) but changes nothing.
std::string ConfigurationPath(const std::string& exeName);

// Makes Dir and the folders above it that are missing (new ones readable only
// by the user: the file names the user's servers). True when Dir is there
// afterwards.
bool ForceDirectories(const std::string& dir);
