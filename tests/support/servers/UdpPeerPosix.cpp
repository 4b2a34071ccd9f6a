// The scripted UDP peer on Linux. Its thread waits in poll() on the main
// socket and a pipe, which the destructor writes to end the wait at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <stdexcept>

#include "support/servers/UdpPeer.h"

namespace {

// The socket address of an address text of either family, at port.
bool SocketAddressOf(const std::string& ip, int port, sockaddr_storage& address,
                     socklen_t& length) {
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<std::uint16_t>(port));
    length = sizeof *v6;
    return true;
  }
  return false;
}

std::string TextOf(const sockaddr_storage& address, int& port) {
  char ip[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, ip, sizeof ip);
    port = ntohs(v6.sin6_port);
  } else {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, ip, sizeof ip);
    port = ntohs(v4.sin_port);
  }
  return ip;
}

}  // namespace

int BindUdpSocket(const std::string& address, int& port) {
  sockaddr_storage local{};
  socklen_t length = 0;
  // Not an address would bind to every address of the machine.
  if (!SocketAddressOf(address, 0, local, length))
    throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const int fd = ::socket(local.ss_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length);
  TextOf(local, port);
  return fd;
}

// A socket of one family sends only to an address of that family: a peer on
// ::1 answers an IPv6 client, a stranger on 127.0.0.2 an IPv4 one.
void SendUdp(int fd, const Datagram& to, const std::string& data) {
  sockaddr_storage destination{};
  socklen_t length = 0;
  if (!SocketAddressOf(to.IP, to.Port, destination, length))
    throw std::runtime_error("not an IPv4 or IPv6 address: " + to.IP);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&destination), length);
}

void CloseUdpSocket(int socket) { ::close(socket); }

bool PeerSendsFromItsOwnAddress() { return true; }
bool RefusalsAreReported() { return true; }

UdpPeer::UdpPeer(const std::string& address) : FAddress(address) {
  FSocket = BindUdpSocket(address, FPort);
  FSecondSocket = BindUdpSocket(address, FSecondPort);
  if (::pipe2(FWakePipe, O_CLOEXEC) != 0) throw std::runtime_error("UdpPeer: pipe failed");
  FThread = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer() {
  FStop = true;
  const char byte = 0;
  [[maybe_unused]] ssize_t n = ::write(FWakePipe[1], &byte, 1);
  FThread.join();
  CloseUdpSocket(FSocket);
  CloseUdpSocket(FSecondSocket);
  ::close(FWakePipe[0]);
  ::close(FWakePipe[1]);
}

void UdpPeer::Run() {
  std::vector<char> buffer(70000);
  while (!FStop) {
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents != 0) break;
    sockaddr_storage from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) continue;
    int port = 0;
    const std::string ip = TextOf(from, port);
    Deliver({std::string(buffer.data(), static_cast<std::size_t>(got)), ip, port});
  }
}
