// Where the configuration file of a program lives.
//
// As it always has: beside the program file, named after it (Tolvane ->
// Tolvane.ini), for a copy run from a folder of the user's own. The file
// lives in the user's configuration folder instead,
// $XDG_CONFIG_HOME/tolvane/Tolvane.ini (~/.config when XDG_CONFIG_HOME is
// unset or not an absolute path):
// - always for a program in a system folder (the build's install bindir,
//   anything below /usr, /bin or /sbin), whoever runs it, root too: a file
//   there would be every user's, so none is read or written there;
// - for a program elsewhere whose folder holds no such file and cannot be
//   written.
// Windows follows the same rule with its own user folder,
// %APPDATA%\Tolvane\Tolvane.ini, and its own system folders: Program Files,
// Program Files (x86) and the Windows folder (ConfigPathWin.cpp).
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
