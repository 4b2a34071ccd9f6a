#include "IdSocketHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <algorithm>

#include "IdException.h"
#include "IdStack.h"

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

void TIdSocketHandle::AllocateSocket() {
  if (HandleAllocated()) return;
  FHandle = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (FHandle < 0) throw EIdInvalidSocket();
  FBroadcast = false;
}

void TIdSocketHandle::CloseSocket() {
  if (!HandleAllocated()) return;
  ::shutdown(FHandle, SHUT_WR);  // an unconnected UDP socket answers ENOTCONN; harmless
  ::close(FHandle);
  FHandle = -1;
}

void TIdSocketHandle::SetBroadcast(bool enabled) {
  const int value = enabled ? 1 : 0;
  if (::setsockopt(FHandle, SOL_SOCKET, SO_BROADCAST, &value, sizeof value) != 0)
    throw EIdSocketError(WSACodeFromErrno(errno));
  FBroadcast = enabled;
}

long TIdSocketHandle::SendTo(const std::string& ip, int port, const std::string& data) {
  std::uint32_t address = 0;
  if (!ParseDottedIPv4(ip, address)) throw EIdSocketError(WSACodeFromErrno(EINVAL));
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(port));
  to.sin_addr.s_addr = htonl(address);
  ssize_t sent;
  do {
    sent = ::sendto(FHandle, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EIdPackageSizeTooBig();
    throw EIdSocketError(WSACodeFromErrno(errno));
  }
  return static_cast<long>(sent);
}

bool TIdSocketHandle::Readable(int timeoutMs) {
  using std::chrono::steady_clock;
  const auto deadline = steady_clock::now() + std::chrono::milliseconds(timeoutMs < 0 ? 0 : timeoutMs);
  for (;;) {
    int wait = -1;
    if (timeoutMs >= 0) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - steady_clock::now()).count();
      wait = left > 0 ? static_cast<int>(left) : 0;
    }
    pollfd pfd{FHandle, POLLIN, 0};
    const int rc = ::poll(&pfd, 1, wait);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) throw EIdSocketError(WSACodeFromErrno(errno));
  }
}

std::string TIdSocketHandle::RecvFrom(int bufferSize, std::string& fromIP, int& fromPort) {
  // No UDP payload exceeds 65535 bytes, so a larger BufferSize needs no larger
  // buffer. The buffer is kept between reads: a transfer reads thousands of
  // datagrams and should not allocate and clear one buffer for each.
  const std::size_t size =
      static_cast<std::size_t>(bufferSize > 0 ? std::min(bufferSize, kMaxDatagram) : 0);
  if (FBuffer.size() < size) FBuffer.resize(size);
  sockaddr_in from{};
  iovec iov{FBuffer.data(), size};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  ssize_t got;
  do {
    got = ::recvmsg(FHandle, &msg, 0);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    // Windows reports an ICMP "port unreachable" on a UDP receive as a reset.
    throw EIdSocketError(errno == ECONNREFUSED ? Id_WSAECONNRESET : WSACodeFromErrno(errno));
  }
  if ((msg.msg_flags & MSG_TRUNC) != 0) throw EIdSocketError(Id_WSAEMSGSIZE);
  fromIP = DottedIPv4(ntohl(from.sin_addr.s_addr));
  fromPort = ntohs(from.sin_port);
  return std::string(FBuffer.data(), static_cast<std::size_t>(got));
}

int TIdSocketHandle::LocalPort() const {
  if (!HandleAllocated()) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}
