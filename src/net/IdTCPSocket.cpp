// The TCP client's socket on Linux (BSD sockets): non-blocking from its
// creation, waited on with poll() beside the stop event's eventfd. Sends
// carry MSG_NOSIGNAL: a send to a server that has reset the connection must
// fail (EPIPE, reported as the reset it is: 10054), not raise SIGPIPE and
// end the program.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "IdException.h"
#include "IdSocketAddress.h"
#include "IdStopEvent.h"
#include "IdTCPClient.h"

namespace {

int Fd(std::intptr_t handle) { return static_cast<int>(handle); }

// EPIPE is what Linux says of a send after the server's reset.
int CodeOf(int err) { return err == EPIPE ? Id_WSAECONNRESET : WSACodeFromErrno(err); }

}  // namespace

bool TIdTCPClient::Open(const TIdEndpoint& to) {
  const bool v4 = to.Address.IsIPv4();
  const int fd = ::socket(v4 ? AF_INET : AF_INET6, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    if (errno == EAFNOSUPPORT) throw EIdSocketError(Id_WSAEAFNOSUPPORT);
    throw EIdInvalidSocket();
  }
  FHandle = fd;
  TSocketAddress address;
  const socklen_t length = SocketAddressOf(to, !v4, address);
  if (::connect(fd, &address.Any, length) == 0) return true;
  // EINTR on a non-blocking connect leaves it under way, as EINPROGRESS does.
  if (errno == EINPROGRESS || errno == EINTR) return false;
  throw EIdSocketError(CodeOf(errno));
}

TIdTCPClient::TWaitResult TIdTCPClient::Wait(bool forWrite, int timeoutMs) const {
  pollfd fds[2] = {{Fd(FHandle), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {-1, 0, 0}};
  nfds_t count = 1;
  if (StopEvent) {
    fds[1] = {Fd(StopEvent->FHandle), POLLIN, 0};
    count = 2;
  }
  const int ready = ::poll(fds, count, timeoutMs);
  if (ready < 0) {
    if (errno == EINTR) return wrInterrupted;
    throw EIdSocketError(CodeOf(errno));
  }
  if (count == 2 && fds[1].revents != 0) return wrStopped;
  // POLLERR and POLLHUP count as ready: the send, the receive or
  // ConnectError then says what happened.
  return ready == 0 ? wrTimedOut : wrReady;
}

int TIdTCPClient::ConnectError() const {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(Fd(FHandle), SOL_SOCKET, SO_ERROR, &error, &length) != 0) error = errno;
  return error == 0 ? 0 : CodeOf(error);
}

long TIdTCPClient::SendSome(std::string_view data) {
  for (;;) {
    const ssize_t sent = ::send(Fd(FHandle), data.data(), data.size(), MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<long>(sent);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw EIdSocketError(CodeOf(errno));
  }
}

long TIdTCPClient::ReceiveSome(char* into, std::size_t count) {
  for (;;) {
    const ssize_t got = ::recv(Fd(FHandle), into, count, 0);
    if (got >= 0) return static_cast<long>(got);
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return -1;
    throw EIdSocketError(CodeOf(errno));
  }
}

void TIdTCPClient::CloseHandle() { ::close(Fd(FHandle)); }
