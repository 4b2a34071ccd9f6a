#include "IdSocketHandle.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <algorithm>

#include "IdException.h"
#include "IdStack.h"

TIdSocketHandle::TIdSocketHandle() { IdStackStart(); }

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
  FReceiveTimeout = 0;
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

void TIdSocketHandle::SetReceiveTimeout(int timeoutMs) {
  if (timeoutMs == FReceiveTimeout) return;
  // 0 is "no limit" to the system, as it is to us.
  const timeval tv{timeoutMs / 1000, (timeoutMs % 1000) * 1000};
  if (::setsockopt(FHandle, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
    throw EIdSocketError(WSACodeFromErrno(errno));
  FReceiveTimeout = timeoutMs;
}

bool TIdSocketHandle::ReceiveFrom(int timeoutMs, int bufferSize, std::string& data,
                                  std::string& fromIP, int& fromPort) {
  using namespace std::chrono;
  // No UDP payload exceeds 65535 bytes, so a larger BufferSize needs no larger
  // buffer. The buffer is kept between reads: a transfer reads thousands of
  // datagrams and should not allocate and clear one buffer for each.
  const std::size_t size =
      static_cast<std::size_t>(bufferSize > 0 ? std::min(bufferSize, kMaxDatagram) : 0);
  if (FBuffer.size() < size) FBuffer.resize(size);
  sockaddr_in from{};
  iovec iov{FBuffer.data(), size};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;

  // The wait and the read are one blocking call with the socket's receive
  // time-out (SO_RCVTIMEO) rather than poll() and then a read: one system
  // call per datagram instead of two, which is most of what we add to a
  // loopback round trip.
  const int flags = timeoutMs == 0 ? MSG_DONTWAIT : 0;
  const auto deadline = steady_clock::now() + milliseconds(timeoutMs > 0 ? timeoutMs : 0);
  if (timeoutMs != 0) SetReceiveTimeout(timeoutMs < 0 ? 0 : timeoutMs);
  ssize_t got;
  for (;;) {
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_flags = 0;
    got = ::recvmsg(FHandle, &msg, flags);
    if (got >= 0) break;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return false;
    if (errno != EINTR) {
      // Windows reports an ICMP "port unreachable" on a UDP receive as a reset.
      throw EIdSocketError(errno == ECONNREFUSED ? Id_WSAECONNRESET : WSACodeFromErrno(errno));
    }
    if (timeoutMs > 0) {  // interrupted: wait only for what is left
      const auto left = ceil<milliseconds>(deadline - steady_clock::now()).count();
      if (left <= 0) return false;
      SetReceiveTimeout(static_cast<int>(left));
    }
  }
  if ((msg.msg_flags & MSG_TRUNC) != 0) throw EIdSocketError(Id_WSAEMSGSIZE);
  fromIP = DottedIPv4(ntohl(from.sin_addr.s_addr));
  fromPort = ntohs(from.sin_port);
  data.assign(FBuffer.data(), static_cast<std::size_t>(got));
  return true;
}

int TIdSocketHandle::LocalPort() const {
  if (!HandleAllocated()) return 0;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(FHandle, reinterpret_cast<sockaddr*>(&local), &len) != 0) return 0;
  return ntohs(local.sin_port);
}
