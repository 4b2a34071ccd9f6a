// The test programs run in a network namespace of their own (Isolation.h):
// here is the proof that it keeps them in, and that their servers die with
// them.
#include <arpa/inet.h>
#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "net/IdException.h"
#include "net/IdStack.h"
#include "support/gtest/ForbiddenSystemLookup.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/Isolation.h"
#include "support/servers/TestServers.h"
#include "support/servers/UdpPeer.h"

namespace {

std::vector<std::string> ResolvConfServers() {
  std::vector<std::string> servers;
  std::ifstream conf("/etc/resolv.conf");
  for (std::string line; std::getline(conf, line);) {
    std::istringstream words(line);
    std::string key, value;
    if (words >> key >> value && key == "nameserver") servers.push_back(value);
  }
  // No nameserver line: the C library asks the local host.
  if (servers.empty()) servers.push_back("127.0.0.1");
  return servers;
}

// Whether a datagram to address:port could leave: connect() on a UDP socket
// looks the route up and sends nothing. errno tells why not.
bool Routable(const std::string& address, int port, int* error) {
  sockaddr_storage to{};
  socklen_t length = 0;
  int family = AF_INET;
  if (address.find(':') != std::string::npos) {
    family = AF_INET6;
    auto* sin6 = reinterpret_cast<sockaddr_in6*>(&to);
    sin6->sin6_family = AF_INET6;
    sin6->sin6_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET6, address.c_str(), &sin6->sin6_addr), 1) << address;
    length = sizeof *sin6;
  } else {
    auto* sin = reinterpret_cast<sockaddr_in*>(&to);
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<std::uint16_t>(port));
    EXPECT_EQ(::inet_pton(AF_INET, address.c_str(), &sin->sin_addr), 1) << address;
    length = sizeof *sin;
  }
  const int fd = ::socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&to), length) == 0;
  *error = ok ? 0 : errno;
  ::close(fd);
  return ok;
}

bool IsLoopback(const std::string& address) {
  return address.rfind("127.", 0) == 0 || address == "::1";
}

TEST(Isolation, OnlyTheOwnLoopbackInterfaceIsThere) {
  ASSERT_TRUE(NetworkIsolated());
  ifaddrs* list = nullptr;
  ASSERT_EQ(::getifaddrs(&list), 0);
  std::set<std::string> names;
  std::set<std::string> v4, v6;
  for (ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    const std::string name = i->ifa_name;
    names.insert(name.substr(0, name.find(':')));  // lo:1 is an address label of lo
    if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text,
                  sizeof text);
      v4.insert(text);
    } else if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET6) {
      char text[INET6_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(i->ifa_addr)->sin6_addr, text,
                  sizeof text);
      v6.insert(text);
    }
  }
  ::freeifaddrs(list);
  EXPECT_EQ(names, std::set<std::string>{"lo"});
  EXPECT_TRUE(v4.count("127.0.0.1") == 1 && v4.count("127.0.0.2") == 1);
  for (const std::string& address : v4) EXPECT_TRUE(IsLoopback(address)) << address;
  // ::1 and the tests' own unique local addresses, nothing else (other
  // tests of this program may have added more of fd00::/8).
  for (const char* address : {"::1", kIsolatedIPv6[0], kIsolatedIPv6[1]})
    EXPECT_EQ(v6.count(address), 1u) << address;
  for (const std::string& address : v6)
    EXPECT_TRUE(address == "::1" || address.rfind("fd", 0) == 0) << address;
}

TEST(Isolation, NoDatagramAndNoNameQueryCanLeave) {
  // The machine's resolvers: no route to any of them. A resolver on a
  // loopback address (a local cache) would be this namespace's own loopback,
  // where nothing listens: asked, it stays silent or refuses.
  for (const std::string& server : ResolvConfServers()) {
    int error = 0;
    if (!IsLoopback(server)) {
      EXPECT_FALSE(Routable(server, 53, &error)) << server;
      EXPECT_EQ(error, ENETUNREACH) << server;
      continue;
    }
    EXPECT_EQ(AskOnce(server, 53, RawDnsQuery(7, "example.net", 1), 300), "") << server;
  }
  // Nor to anywhere else, v4 or v6; the loopback addresses are all there is.
  // fd00::1 stands for an address of this machine's own network, which may
  // be of fd00::/8 like the tests' own addresses on lo.
  for (const char* address : {"192.0.2.1", "198.51.100.53", "10.0.0.1", "2001:db8::1", "fd00::1"}) {
    int error = 0;
    EXPECT_FALSE(Routable(address, 53, &error)) << address;
    EXPECT_EQ(error, ENETUNREACH) << address;
  }
  int error = 0;
  EXPECT_TRUE(Routable("127.0.0.1", 53, &error)) << error;
}

TEST(Isolation, AddressesGoOnlyOnTheOwnLoopback) {
  AddLoopbackAddress("127.0.0.99");
  AddLoopbackAddress("127.0.0.99");  // once is enough; again is no error
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, "127.0.0.99", &at.sin_addr);
  EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ::close(fd);
  EXPECT_THROW(AddLoopbackAddress("192.0.2.1"), std::runtime_error);
  // IPv6: an address of fd00::/8 of the test's choosing, and nothing else.
  AddLoopbackAddress("fd00:7e57::99");
  AddLoopbackAddress("fd00:7e57::99");
  EXPECT_GT(FreeUdpPort("fd00:7e57::99"), 0);
  EXPECT_THROW(AddLoopbackAddress("2001:db8::1"), std::runtime_error);
  EXPECT_THROW(AddLoopbackAddress("fe80::1"), std::runtime_error);
}

// A server's port is found by binding the server's own address. A text that
// is no address would bind every address instead, and an address this
// namespace lacks has no port to give: both raise rather than hand a
// server a port it cannot have.
TEST(Isolation, AServersPortIsFoundOnItsOwnAddress) {
  EXPECT_GT(FreeUdpPort("127.0.0.2"), 0);
  EXPECT_GT(FreeUdpPort("::1"), 0);
  EXPECT_GT(FreeUdpPort(kIsolatedIPv6[0]), 0);
  EXPECT_THROW(FreeUdpPort("localhost"), std::runtime_error);
  EXPECT_THROW(FreeUdpPort("fd00:7e57::77"), std::runtime_error);  // not on lo
  EXPECT_THROW(FreeUdpPort(""), std::runtime_error);
  EXPECT_THROW(FreeUdpPort("192.0.2.1"), std::runtime_error);
}

// A test process killed outright (SIGKILL, a crash) takes what it started
// with it.
TEST(Isolation, ServersDieWithTheTestProcessThatStartedThem) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  const pid_t test = ::fork();
  ASSERT_GE(test, 0);
  if (test == 0) {
    ::close(fds[0]);
    ChildProcess server({"sleep", "600"});
    const int pid = server.Pid();
    if (::write(fds[1], &pid, sizeof pid) != sizeof pid) ::_exit(1);
    ::pause();
    ::_exit(0);
  }
  ::close(fds[1]);
  int server = -1;
  ASSERT_EQ(::read(fds[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  ::close(fds[0]);
  ASSERT_GT(server, 0);
  ::kill(test, SIGKILL);
  ::waitpid(test, nullptr, 0);
  // Gone, or a zombie waiting for init to collect it: not running either way.
  const auto gone = [server] {
    std::ifstream stat("/proc/" + std::to_string(server) + "/stat");
    std::string pid, name, state;
    return !(stat >> pid >> name >> state) || state == "Z";
  };
  EXPECT_TRUE(WaitUntil(gone, std::chrono::seconds(10)));
}

// The guard that tests claiming "no query" hold: it does catch a query, and
// the query goes nowhere.
void LookUpAName() {
  try {
    SystemHostLookup("name.example.net");
  } catch (const EIdSocketError&) {
  }
}

TEST(ForbiddenSystemLookup, AQueryFailsTheTest) {
  const ForbiddenSystemLookup guard;
  EXPECT_NONFATAL_FAILURE(LookUpAName(),
                          "the system's resolver was asked for \"name.example.net\"");
  EXPECT_EQ(guard.Calls(), 1);
}

}  // namespace
