// The socket handle on Linux (BSD sockets).
//
// Two things Windows does on its own need asking for here:
// - The sender of a datagram too long for the buffer: recvmsg() with
//   MSG_TRUNC in the reply flags still fills in the sender, so an oversize
//   datagram from a stranger can be told from one from the peer.
// - "Port unreachable" for an earlier send: Linux reports it on an
//   unconnected UDP socket only with IP_RECVERR set, and on our dual-stack
//   socket with IPV6_RECVERR for IPv6 destinations beside it (IP_RECVERR
//   still governs the ICMP errors of its IPv4 traffic). The receive then
//   fails with ECONNREFUSED and the error queue holds the ICMP or ICMPv6
//   message together with the destination we had sent to, so the UDP
//   component can tell a refusal by its peer from one about anybody else
//   (Windows says 10054).
#include "IdSocketHandle.h"

#include <arpa/inet.h>
#include <linux/errqueue.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "IdException.h"
#include "IdSocketAddress.h"
#include "IdStack.h"
#include "IdStopEvent.h"

namespace {

// The errors an ICMP message for one of our sends raises on the socket.
bool IsIcmpErrno(int err) {
  return err == ECONNREFUSED || err == EHOSTUNREACH || err == ENETUNREACH || err == EMSGSIZE ||
         err == EPROTO || err == EHOSTDOWN || err == ENONET || err == ETIMEDOUT;
}

// True for the extended error of an ICMP "port unreachable", of either
// family.
bool IsPortUnreachable(const sock_extended_err& e) {
  return (e.ee_origin == SO_EE_ORIGIN_ICMP && e.ee_type == ICMP_DEST_UNREACH &&
          e.ee_code == ICMP_PORT_UNREACH) ||
         (e.ee_origin == SO_EE_ORIGIN_ICMP6 && e.ee_type == ICMP6_DST_UNREACH &&
          e.ee_code == ICMP6_DST_UNREACH_NOPORT);
}

// Takes one message off the socket's error queue. True with the destination
// it is about when it is a port unreachable for one of our sends; false for
// anything else (another ICMP error, or an empty queue). The dual-stack
// socket reports the errors of both families as IPV6_RECVERR, an IPv4 one
// with its destination IPv4-mapped; the IPv4 socket as IP_RECVERR.
bool TakeRefusal(int fd, bool& queueEmpty, TIdEndpoint& about) {
  TSocketAddress destination{};
  char control[512];
  char payload[1];
  iovec iov{payload, sizeof payload};
  msghdr msg{};
  msg.msg_name = &destination;
  msg.msg_namelen = sizeof destination;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  msg.msg_control = control;
  msg.msg_controllen = sizeof control;
  queueEmpty = false;
  if (::recvmsg(fd, &msg, MSG_ERRQUEUE | MSG_DONTWAIT) < 0) {
    queueEmpty = true;
    return false;
  }
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    const bool extendedError = (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_RECVERR) ||
                               (c->cmsg_level == IPPROTO_IPV6 && c->cmsg_type == IPV6_RECVERR);
    if (!extendedError) continue;
    const auto* e = reinterpret_cast<const sock_extended_err*>(CMSG_DATA(c));
    if (IsPortUnreachable(*e)) {
      about = EndpointOf(destination);
      return true;
    }
  }
  return false;
}

// One read of the socket into buffer. Polled: poll() has just said that the
// socket is readable (ErrorPending: with POLLERR), and the read must not
// block; otherwise the read is the wait itself, or none was asked for.
TIdReceived Read(int fd, char* buffer, std::size_t size, int flags, bool polled,
                 bool errorPending) {
  TIdReceived result;
  TSocketAddress from{};
  iovec iov{buffer, size};
  msghdr msg{};
  msg.msg_name = &from;
  msg.msg_namelen = sizeof from;
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  const ssize_t got = ::recvmsg(fd, &msg, flags);
  if (got < 0) {
    const int err = errno;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      if (!polled) return result;  // rkNothing: the time ran out
      // poll() saw something that is not there to read: a datagram the
      // system then dropped (a bad checksum), or an ICMP message alone on
      // the error queue, whose error a later send took and let go (SendTo).
      // Left there, that message would make poll() answer at once, again
      // and again until the deadline. It is about a datagram before the last
      // send, which the blocking read never sees either: it is dropped.
      if (errorPending) {
        bool empty = false;
        TIdEndpoint about;
        TakeRefusal(fd, empty, about);
      }
      result.Kind = TIdReceived::rkInterrupted;
      return result;
    }
    if (err == EINTR) {
      result.Kind = TIdReceived::rkInterrupted;
      return result;
    }
    if (!IsIcmpErrno(err)) throw EIdSocketError(WSACodeFromErrno(err));
    // An ICMP error for one of our sends. Only a port unreachable counts, as
    // on Windows; the other kinds (host or net unreachable on the path, a
    // smaller path MTU) say nothing about whether the peer will answer, so
    // they are taken off the queue and the caller waits on.
    bool empty = false;
    if (TakeRefusal(fd, empty, result.From)) {
      result.Kind = TIdReceived::rkRefused;
    } else if (empty && err == ECONNREFUSED) {
      result.Kind = TIdReceived::rkRefused;
      result.FromKnown = false;
    } else {
      result.Kind = TIdReceived::rkInterrupted;
    }
    return result;
  }
  result.From = EndpointOf(from);
  if ((msg.msg_flags & MSG_TRUNC) != 0) {
    result.Kind = TIdReceived::rkTooLong;
    return result;
  }
  result.Kind = TIdReceived::rkDatagram;
  result.Data = std::string_view(buffer, static_cast<std::size_t>(got));
  return result;
}

}  // namespace

TIdSocketHandle::TIdSocketHandle() { IdStackStart(); }

TIdSocketHandle::~TIdSocketHandle() { CloseSocket(); }

namespace {

bool SetOption(int fd, int level, int name, int value) {
  return ::setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

void TIdSocketHandle::AllocateSocket() {
  if (HandleAllocated()) return;
  bool dualStack = true;
  int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0 && errno == EAFNOSUPPORT) {
    // A kernel without IPv6 (ipv6.disable=1): IPv4 alone, as it always was.
    dualStack = false;
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }
  if (fd < 0) throw EIdInvalidSocket();
  const bool ready = (!dualStack || (SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0) &&
                                     SetOption(fd, IPPROTO_IPV6, IPV6_RECVERR, 1))) &&
                     SetOption(fd, IPPROTO_IP, IP_RECVERR, 1);
  if (!ready) {
    const int err = errno;
    ::close(fd);
    throw EIdSocketError(WSACodeFromErrno(err));
  }
  FHandle = fd;
  FDualStack = dualStack;
  FBroadcast = false;
  FReceiveTimeout = 0;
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

long TIdSocketHandle::SendTo(const TIdEndpoint& destination, std::string_view data) {
  // The dual-stack socket sends to both families, an IPv4 endpoint
  // IPv4-mapped; the IPv4 socket of a system without IPv6 only to IPv4.
  TSocketAddress to;
  const socklen_t toLength = SocketAddressOf(destination, FDualStack, to);
  ssize_t sent;
  bool retried = false;
  for (;;) {
    sent = ::sendto(FHandle, data.data(), data.size(), 0, &to.Any, toLength);
    if (sent >= 0 || errno == EINTR) {
      if (sent >= 0) break;
      continue;
    }
    // A send also reports (and clears) an ICMP error that an earlier send
    // brought in, and then sends nothing. That error belongs to the receive,
    // which still finds it on the error queue; this send is tried again, and
    // a second failure is its own.
    if (retried || !IsIcmpErrno(errno)) break;
    retried = true;
  }
  if (sent < 0) {
    if (errno == EMSGSIZE) throw EIdPackageSizeTooBig();
    throw EIdSocketError(WSACodeFromErrno(errno));
  }
  return static_cast<long>(sent);
}

TIdReceived TIdSocketHandle::ReceiveFrom(int timeoutMs, int bufferSize, const TIdStopEvent* stop) {
  const int fd = FHandle;
  // No UDP payload exceeds 65535 bytes, so a larger BufferSize needs no
  // larger buffer.
  const std::size_t size =
      static_cast<std::size_t>(bufferSize > 0 ? std::min(bufferSize, kMaxDatagram) : 0);
  if (FBuffer.size() < size) FBuffer.resize(size);

  int flags = 0;
  bool errorPending = false;
  if (stop != nullptr) {
    // A wait that a stop must wake: poll() on the socket and the stop
    // event's eventfd together, then one read that cannot block. Two system
    // calls per datagram instead of one; only waits that can be stopped pay
    // for the second.
    pollfd fds[2] = {{static_cast<int>(stop->FHandle), POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs < 0 ? -1 : timeoutMs);
    TIdReceived result;
    if (ready < 0) {
      if (errno != EINTR) throw EIdSocketError(WSACodeFromErrno(errno));
      result.Kind = TIdReceived::rkInterrupted;
      return result;
    }
    // A stop wins over a datagram that came at the same moment.
    if (fds[0].revents != 0) {
      result.Kind = TIdReceived::rkStopped;
      return result;
    }
    if (ready == 0) return result;  // rkNothing
    flags = MSG_DONTWAIT;
    errorPending = (fds[1].revents & POLLERR) != 0;
  } else if (timeoutMs != 0) {
    // The wait and the read are one blocking call with the socket's receive
    // time-out (SO_RCVTIMEO) rather than poll() and then a read: one system
    // call per datagram instead of two, which is most of what we add to a
    // loopback round trip. 0 is "no limit" to the system, as it is to us.
    const int limit = timeoutMs < 0 ? 0 : timeoutMs;
    if (limit != FReceiveTimeout) {
      const timeval tv{limit / 1000, (limit % 1000) * 1000};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0)
        throw EIdSocketError(WSACodeFromErrno(errno));
      FReceiveTimeout = limit;
    }
  } else {
    flags = MSG_DONTWAIT;  // no wait at all
  }
  return Read(fd, FBuffer.data(), size, flags, stop != nullptr, errorPending);
}

int TIdSocketHandle::LocalPort() const {
  if (!HandleAllocated()) return 0;
  TSocketAddress local{};
  socklen_t len = sizeof local;
  if (::getsockname(FHandle, &local.Any, &len) != 0) return 0;
  return EndpointOf(local).Port;
}
