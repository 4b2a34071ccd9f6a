// Where the configuration file lives on Windows: always beside the program,
// named after it, as the program has always kept it there.
#include "ConfigPath.h"

#include "SysUtils.h"

std::string ConfigurationPath(const std::string& exeName) { return ChangeFileExt(exeName, ".ini"); }

// The folder is the program's own, which is there.
bool ForceDirectories(const std::string&) { return true; }
