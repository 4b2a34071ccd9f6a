// Linux: getrandom(2), the kernel's random source, which blocks only until
// the kernel has gathered its first entropy after boot.
#include "SystemRandom.h"

#include <sys/random.h>

#include <cerrno>
#include <string>

#include "Exception.h"
#include "SysError.h"

void SystemRandomBytes(void* data, std::size_t size) {
  auto* out = static_cast<unsigned char*>(data);
  while (size > 0) {
    // Up to 256 bytes come whole; a larger request may be cut short by a
    // signal, and the rest is asked for again.
    const ssize_t n = ::getrandom(out, size, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw Exception("The system's random source failed: " + SysErrorText(errno));
    }
    out += n;
    size -= static_cast<std::size_t>(n);
  }
}
