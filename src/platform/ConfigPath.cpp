#include "ConfigPath.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "SysUtils.h"

namespace {

// The user's home folder: $HOME, or the password database's entry.
std::string HomeDir() {
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return home;
  if (const passwd* pw = ::getpwuid(::getuid()); pw != nullptr && pw->pw_dir != nullptr)
    return pw->pw_dir;
  return "/";
}

// $XDG_CONFIG_HOME when it is an absolute path (the base directory rules say
// a relative one is to be ignored), else ~/.config.
std::string ConfigHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg != nullptr && xdg[0] == '/') return xdg;
  std::string home = HomeDir();
  if (home.back() != '/') home += '/';
  return home + ".config";
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ConfigurationPath(const std::string& exeName) {
  const std::string beside = ChangeFileExt(exeName, ".ini");
  if (FileExists(beside)) return beside;
  std::string folder = ExtractFilePath(exeName);
  if (folder.empty()) folder = "./";
  // With the rights the program has now (effective IDs and capabilities),
  // not those of the user who started it.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK, AT_EACCESS) == 0) return beside;
  return ConfigHome() + "/tolvane/" + FileNameOf(beside);
}

bool ForceDirectories(const std::string& dir) {
  struct stat st {};
  if (dir.empty()) return true;
  if (::stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  std::string parent = dir;
  while (parent.size() > 1 && parent.back() == '/') parent.pop_back();
  const std::size_t slash = parent.rfind('/');
  if (slash != std::string::npos && slash > 0 && !ForceDirectories(parent.substr(0, slash)))
    return false;
  return ::mkdir(dir.c_str(), 0700) == 0 || errno == EEXIST;
}
