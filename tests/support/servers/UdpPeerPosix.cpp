// The scripted UDP peer on Linux. Its thread waits in poll() on the main
// socket and a pipe, which the destructor writes to end the wait at once.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "support/servers/UdpPeer.h"

int BindUdpSocket(const std::string& address, int& port) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = 0;
  // Not a dotted address would bind to every address of the machine.
  if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
    throw std::runtime_error("not a dotted IPv4 address: " + address);
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return fd;
}

void SendUdp(int fd, const Datagram& to, const std::string& data) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(to.Port));
  ::inet_pton(AF_INET, to.IP.c_str(), &sin.sin_addr);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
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
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Deliver({std::string(buffer.data(), static_cast<std::size_t>(got)), ip, ntohs(from.sin_port)});
  }
}
