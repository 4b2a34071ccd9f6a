#include "support/servers/Isolation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/ipv6.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {

bool Isolated = false;
int AliasCount = 0;

std::runtime_error Failure(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

void WriteProcFile(const std::string& path, const std::string& text) {
  const int fd = ::open(path.c_str(), O_WRONLY);
  if (fd < 0) throw Failure("cannot open " + path);
  const ssize_t n = ::write(fd, text.data(), text.size());
  const int saved = errno;
  ::close(fd);
  errno = saved;
  if (n != static_cast<ssize_t>(text.size())) throw Failure("cannot write " + path);
}

// The address as the system writes it, of either family; "" for a text
// that is neither.
std::string Canonical(const std::string& address) {
  char text[INET6_ADDRSTRLEN] = {};
  in6_addr v6{};
  in_addr v4{};
  if (::inet_pton(AF_INET, address.c_str(), &v4) == 1)
    ::inet_ntop(AF_INET, &v4, text, sizeof text);
  else if (::inet_pton(AF_INET6, address.c_str(), &v6) == 1)
    ::inet_ntop(AF_INET6, &v6, text, sizeof text);
  return text;
}

bool LoopbackHas(const std::string& address) {
  const std::string wanted = Canonical(address);
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    char text[INET6_ADDRSTRLEN] = {};
    if (i->ifa_addr->sa_family == AF_INET)
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
    else if (i->ifa_addr->sa_family == AF_INET6)
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                  sizeof text);
    found = wanted == text;
  }
  ::freeifaddrs(list);
  return found;
}

// True for an address of fd00::/8 (unique local addresses, RFC 4193), the
// only IPv6 addresses besides ::1 that a test may put on its own lo.
bool IsUniqueLocal(const std::string& address) {
  in6_addr v6{};
  return ::inet_pton(AF_INET6, address.c_str(), &v6) == 1 && v6.s6_addr[0] == 0xFD;
}

// Socket ioctls on lo: up, and further addresses as labelled aliases (lo:1,
// ...), each a host address of its own.
class Ifconfig {
 public:
  Ifconfig() : FSocket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    if (FSocket < 0) throw Failure("socket");
  }
  ~Ifconfig() { ::close(FSocket); }

  void Up() {
    ifreq req = Request("lo");
    if (::ioctl(FSocket, SIOCGIFFLAGS, &req) != 0) throw Failure("SIOCGIFFLAGS lo");
    req.ifr_flags = static_cast<short>(req.ifr_flags | IFF_UP);
    if (::ioctl(FSocket, SIOCSIFFLAGS, &req) != 0) throw Failure("cannot bring lo up");
  }

  void AddAddress(const std::string& address) {
    const std::string label = "lo:" + std::to_string(++AliasCount);
    ifreq req = Request(label);
    SetAddress(req, address);
    if (::ioctl(FSocket, SIOCSIFADDR, &req) != 0) throw Failure("cannot add " + address + " to lo");
    req = Request(label);
    SetAddress(req, "255.255.255.255");
    if (::ioctl(FSocket, SIOCSIFNETMASK, &req) != 0) throw Failure("netmask of " + address);
  }

  // An IPv6 address of its own (a /128: nothing else of its network is
  // routed to lo). It returns once the address can be bound: lo skips
  // duplicate address detection, but the kernel ends an address's tentative
  // state on a work queue of its own, a moment after the ioctl.
  void AddIPv6Address(const std::string& address) {
    const int fd = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw Failure("socket(AF_INET6)");
    in6_ifreq req{};
    req.ifr6_prefixlen = 128;
    req.ifr6_ifindex = static_cast<int>(::if_nametoindex("lo"));
    bool ok = ::inet_pton(AF_INET6, address.c_str(), &req.ifr6_addr) == 1 &&
              ::ioctl(fd, SIOCSIFADDR, &req) == 0;
    sockaddr_in6 at{};
    at.sin6_family = AF_INET6;
    at.sin6_addr = req.ifr6_addr;
    for (int tries = 0; ok; ++tries) {
      if (::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) == 0) break;
      if (errno != EADDRNOTAVAIL || tries == 2000) ok = false;
      ::usleep(1000);
    }
    const int saved = errno;
    ::close(fd);
    errno = saved;
    if (!ok) throw Failure("cannot add " + address + " to lo");
  }

 private:
  static ifreq Request(const std::string& name) {
    ifreq req{};
    std::strncpy(req.ifr_name, name.c_str(), IFNAMSIZ - 1);
    return req;
  }
  static void SetAddress(ifreq& req, const std::string& address) {
    auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
    sin->sin_family = AF_INET;
    if (::inet_pton(AF_INET, address.c_str(), &sin->sin_addr) != 1)
      throw std::runtime_error("not an IPv4 address: " + address);
  }

  int FSocket;
};

}  // namespace

void IsolateNetwork() {
  if (Isolated) return;
  if (::setenv("DBUS_SYSTEM_BUS_ADDRESS", kNoSystemBus, 1) != 0)
    throw Failure("cannot set DBUS_SYSTEM_BUS_ADDRESS");
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNET) != 0) throw Failure("unshare(CLONE_NEWNET)");
  } else {
    // Root of a user namespace of our own, which owns the new network
    // namespace: enough to bring lo up and to bind the standard ports there,
    // and nothing at all outside it.
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
      throw Failure("not root, and no user namespace could be made (unshare)");
    WriteProcFile("/proc/self/setgroups", "deny");
    WriteProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
    WriteProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
  }
  Ifconfig lo;
  lo.Up();
  // getaddrinfo with AI_ADDRCONFIG (in.tftpd) counts 127.0.0.1 as no IPv4
  // address at all and then refuses to bind.
  lo.AddAddress("127.0.0.2");
  // lo has ::1 once it is up. Two more IPv6 addresses, for a server and a
  // stranger at an address other than ::1, from a network of fd00::/8 of
  // our own: this machine's network may well be another one of fd00::/8,
  // and nothing of it can be reached from in here anyway.
  for (const char* address : kIsolatedIPv6) lo.AddIPv6Address(address);
  Isolated = true;
}

bool NetworkIsolated() { return Isolated; }

void AddLoopbackAddress(const std::string& address) {
  if (!Isolated)
    throw std::runtime_error("refusing to add " + address +
                             " to lo outside the test's own network namespace");
  const bool v6 = IsUniqueLocal(address);
  if (address.rfind("127.", 0) != 0 && !v6)
    throw std::runtime_error("neither a loopback address nor one of fd00::/8: " + address);
  if (LoopbackHas(address)) return;
  if (v6)
    Ifconfig().AddIPv6Address(address);
  else
    Ifconfig().AddAddress(address);
}
