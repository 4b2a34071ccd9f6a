/*
 * Copies the arguments unconverted and handles standard output below stdio's buffer, so stdout
 * must be flushed before CloseOutput.
 */
#include "ProgramIo.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void PrepareOutput() {
  if (::fcntl(STDOUT_FILENO, F_GETFD) != -1 || errno != EBADF) return;
  const int fd = ::open("/dev/null", O_RDONLY);
  // If standard input is closed too, open returns 0, the lowest free number, not 1.
  if (fd >= 0 && fd != STDOUT_FILENO) {
    ::dup2(fd, STDOUT_FILENO);
    ::close(fd);
  }
}

int CloseOutput() { return ::close(STDOUT_FILENO) == 0 ? 0 : errno; }
