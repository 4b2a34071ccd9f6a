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

// A program in one of the system's folders: the folder this build installs
// its programs into (GNUInstallDirs' bindir, compiled in), or anything below
// /usr, /bin or /sbin, where programs come from packages and the
// administrator (the package puts its programs into /usr/bin whatever the
// build's own install prefix). Such a folder is every user's, and an INI
// beside the program there would be one file that every user's window and
// tolvane-check read; root, who can write there, would leave one behind at
// the first start. So the INI of such a program is always the user's own,
// and the file beside it is neither read nor written.
bool InSystemFolder(const std::string& exeName) {
  const std::string folder = ExtractFilePath(exeName);
  for (const char* system : {"/usr/", "/bin/", "/sbin/"})
    if (folder.rfind(system, 0) == 0) return true;
  std::string bindir = TOLVANE_INSTALL_BINDIR;
  if (bindir.empty() || bindir.back() != '/') bindir += '/';
  return folder == bindir;
}

std::string FileNameOf(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string ConfigurationPath(const std::string& exeName) {
  const std::string beside = ChangeFileExt(exeName, ".ini");
  if (InSystemFolder(exeName)) return ConfigHome() + "/tolvane/" + FileNameOf(beside);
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
