// The stop event on Linux: an eventfd. Signal writes it once and nobody ever
// reads it, so it stays readable, and every poll() that watches it beside a
// socket returns at once from then on, the one in flight included.
#include "IdStopEvent.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

TIdStopEvent::TIdStopEvent() {
  const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (fd < 0) throw EIdSocketError(WSACodeFromErrno(errno));
  FHandle = fd;
}

TIdStopEvent::~TIdStopEvent() { ::close(static_cast<int>(FHandle)); }

void TIdStopEvent::Signal() noexcept {
  // The flag first: a wait that checks it before it sleeps and finds it
  // unset will sleep on an object that this write then wakes. Only the first
  // Signal writes, so the counter cannot fill up.
  if (FSignaled.exchange(true, std::memory_order_acq_rel)) return;
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = ::write(static_cast<int>(FHandle), &one, sizeof one);
}
