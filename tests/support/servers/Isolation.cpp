#include "support/servers/Isolation.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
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

bool LoopbackHas(const std::string& address) {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  bool found = false;
  for (ifaddrs* i = list; i != nullptr && !found; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
    found = address == text;
  }
  ::freeifaddrs(list);
  return found;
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
  Isolated = true;
}

bool NetworkIsolated() { return Isolated; }

void AddLoopbackAddress(const std::string& address) {
  if (!Isolated)
    throw std::runtime_error("refusing to add " + address +
                             " to lo outside the test's own network namespace");
  if (address.rfind("127.", 0) != 0) throw std::runtime_error("not a loopback address: " + address);
  if (LoopbackHas(address)) return;
  Ifconfig().AddAddress(address);
}
