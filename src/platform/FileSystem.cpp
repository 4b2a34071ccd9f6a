// The file system on Linux: paths are byte strings handed to the system as
// they are.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>

#include "SysUtils.h"

bool IsPathDelimiter(char c) { return c == '/'; }

// True for anything that is not a folder, a device or pipe included; PathKind tells those from
// regular files.
bool FileExists(const std::string& fileName) {
  struct stat st {};
  return ::stat(fileName.c_str(), &st) == 0 && !S_ISDIR(st.st_mode);
}

// stat follows symbolic links, so a link counts as what it points to, and a dangling one as None.
TPathKind PathKind(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return TPathKind::None;
  return S_ISREG(st.st_mode) ? TPathKind::RegularFile : TPathKind::Other;
}

bool SetCurrentDir(const std::string& dir) { return !dir.empty() && ::chdir(dir.c_str()) == 0; }

// readlink cuts a long path short without an error and adds no terminator, so a completely filled
// buffer counts as failure and gives an empty string.
std::string ModuleFileName() {
  char buffer[PATH_MAX];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
  return n > 0 && static_cast<std::size_t>(n) < sizeof buffer
             ? std::string(buffer, static_cast<std::size_t>(n))
             : std::string();
}

bool ReadFileBytes(const std::string& fileName, std::string& text, std::size_t maxBytes) {
  text.clear();
  // O_NONBLOCK keeps the open from hanging on a pipe nobody writes to; the check on the open
  // descriptor then turns away whatever is not a regular file.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  char buffer[4096];
  // A longer file is cut at maxBytes and still counts as read: with 5000, the reads ask for at
  // most 4096 and then 904 bytes.
  while (ok && text.size() < maxBytes) {
    const std::size_t want = std::min(sizeof buffer, maxBytes - text.size());
    const ssize_t n = ::read(fd, buffer, want);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) ok = false;  // an I/O error: nothing readable
    if (n <= 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!ok) text.clear();
  return ok;
}

bool WriteFileBytes(const std::string& fileName, const std::string& text) {
  // A new file is the user's alone, whatever the umask lets others have: the
  // INI names the user's servers (and its folder is made 0700 for that).
  const int fd = ::open(fileName.c_str(),
                        O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, 0600);
  bool ok = fd >= 0;
  std::size_t done = 0;
  // write may take only part of the text, so done moves on by what was accepted. An empty text
  // skips the loop and leaves an empty file.
  while (ok && done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close, so its result counts too.
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  return ok;
}

bool FlushFileToDisk(const std::string& fileName) {
  // fsync works on the file, not on the descriptor that wrote it, so reading rights are enough
  // here.
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return true;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}
