// The system's part of the network stack on Linux: the host lookup, and how
// errno and getaddrinfo() failures map onto the Windows socket error codes of
// IdSocketErrors.h, so that messages read the same on every system.
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "IdException.h"
#include "IdStack.h"

// Turns a host name into dotted IPv4 text through the blocking getaddrinfo(), and translates
// failures on the way. A lookup failure goes through WSACodeFromGai, which hands EAI_SYSTEM on to
// WSACodeFromErrno, and leaves as an EIdSocketError. The two translators keep no state, so errno
// must be captured right after the call that failed.
void IdStackStart() {}  // BSD sockets need no start-up

std::vector<TIdAddress> SystemHostLookup(const std::string& host) {
  if (!CouldBeHostName(host)) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  addrinfo hints{};
  // Both families: which one a send uses is ResolveHost's rule, not the
  // system's sorting. No AI_ADDRCONFIG: it would hide the IPv6 addresses of
  // a machine whose only IPv6 address is ::1, and the send says better than
  // the lookup whether a server can be reached.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_DGRAM;
  addrinfo* result = nullptr;
  errno = 0;
  const int rc = getaddrinfo(host.c_str(), nullptr, &hints, &result);
  if (rc != 0) throw EIdSocketError(WSACodeFromGai(rc, errno));
  std::vector<TIdAddress> addresses;
  for (addrinfo* ai = result; ai != nullptr; ai = ai->ai_next) {
    if (ai->ai_family == AF_INET) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(ai->ai_addr);
      addresses.push_back(TIdAddress::IPv4(ntohl(sin->sin_addr.s_addr)));
    } else if (ai->ai_family == AF_INET6) {
      const auto* sin6 = reinterpret_cast<const sockaddr_in6*>(ai->ai_addr);
      addresses.push_back(TIdAddress::IPv6(sin6->sin6_addr.s6_addr));
    }
  }
  freeaddrinfo(result);
  if (addresses.empty()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  return addresses;
}

bool ParseIPv6(const std::string& text, TIdAddress& address) {
  // inet_pton() reads up to the first zero byte, which a std::string may hold.
  if (text.find('\0') != std::string::npos) return false;
  in6_addr bytes{};
  if (::inet_pton(AF_INET6, text.c_str(), &bytes) != 1) return false;
  address = TIdAddress::IPv6(bytes.s6_addr);
  return true;
}

std::string IPv6Text(const TIdAddress& address) {
  char text[INET6_ADDRSTRLEN];
  if (::inet_ntop(AF_INET6, address.Bytes(), text, sizeof text) == nullptr) return std::string();
  return text;
}

// Several errno values may share one code (EACCES and EPERM, for instance), so the mapping cannot
// be reversed.
int WSACodeFromErrno(int err) {
  switch (err) {
    case EINTR: return Id_WSAEINTR;
    case EBADF: return Id_WSAEBADF;
    case EACCES:
    case EPERM: return Id_WSAEACCES;
    case EFAULT: return Id_WSAEFAULT;
    case EINVAL: return Id_WSAEINVAL;
    case EMFILE:
    case ENFILE: return Id_WSAEMFILE;
    case EAGAIN: return Id_WSAEWOULDBLOCK;  // EWOULDBLOCK is the same value on Linux
    case EINPROGRESS: return Id_WSAEINPROGRESS;
    case EALREADY: return Id_WSAEALREADY;
    case ENOTSOCK: return Id_WSAENOTSOCK;
    case EDESTADDRREQ: return Id_WSAEDESTADDRREQ;
    case EMSGSIZE: return Id_WSAEMSGSIZE;
    case EPROTOTYPE: return Id_WSAEPROTOTYPE;
    case ENOPROTOOPT: return Id_WSAENOPROTOOPT;
    case EPROTONOSUPPORT: return Id_WSAEPROTONOSUPPORT;
    case ESOCKTNOSUPPORT: return Id_WSAESOCKTNOSUPPORT;
    case EOPNOTSUPP: return Id_WSAEOPNOTSUPP;
    case EPFNOSUPPORT: return Id_WSAEPFNOSUPPORT;
    case EAFNOSUPPORT: return Id_WSAEAFNOSUPPORT;
    case EADDRINUSE: return Id_WSAEADDRINUSE;
    case EADDRNOTAVAIL: return Id_WSAEADDRNOTAVAIL;
    case ENETDOWN: return Id_WSAENETDOWN;
    case ENETUNREACH: return Id_WSAENETUNREACH;
    case ENETRESET: return Id_WSAENETRESET;
    case ECONNABORTED: return Id_WSAECONNABORTED;
    case ECONNRESET: return Id_WSAECONNRESET;
    case ENOBUFS:
    case ENOMEM: return Id_WSAENOBUFS;
    case EISCONN: return Id_WSAEISCONN;
    case ENOTCONN: return Id_WSAENOTCONN;
    case ESHUTDOWN: return Id_WSAESHUTDOWN;
    case ETOOMANYREFS: return Id_WSAETOOMANYREFS;
    case ETIMEDOUT: return Id_WSAETIMEDOUT;
    case ECONNREFUSED: return Id_WSAECONNREFUSED;
    case ELOOP: return Id_WSAELOOP;
    case ENAMETOOLONG: return Id_WSAENAMETOOLONG;
    case EHOSTDOWN: return Id_WSAEHOSTDOWN;
    case EHOSTUNREACH: return Id_WSAEHOSTUNREACH;
    case ENOTEMPTY: return Id_WSAENOTEMPTY;
    // An errno without a case passes through as its own number: EPIPE stays 32, and 0 stays 0.
    default: return err;
  }
}

int WSACodeFromGai(int gaiError, int err) {
  switch (gaiError) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    // Guarded because not every C library's headers define this constant.
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return Id_WSAHOST_NOT_FOUND;
    case EAI_AGAIN: return Id_WSATRY_AGAIN;
    case EAI_MEMORY: return Id_WSAENOBUFS;
    // Only here does err count; getaddrinfo() leaves the real cause in errno.
    case EAI_SYSTEM: return WSACodeFromErrno(err);
    default: return Id_WSANO_RECOVERY;
  }
}
