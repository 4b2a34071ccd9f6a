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

#include "support/servers/SocketAddress.h"
#include "support/servers/UdpPeer.h"

int BindUdpSocket(const std::string& address, int& port) {
  SocketAddress local = SocketAddressOf(address, 0);
  // Not an address would bind to every address of the machine.
  if (!local) throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const int fd = ::socket(local.Family(), SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(fd, local.Get(), static_cast<socklen_t>(local.Length)) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  socklen_t length = sizeof local.Storage;
  ::getsockname(fd, local.Get(), &length);
  TextOf(local.Storage, port);
  return fd;
}

// A socket of one family sends only to an address of that family: a peer on
// ::1 answers an IPv6 client, a stranger on 127.0.0.2 an IPv4 one.
void SendUdp(int fd, const Datagram& to, const std::string& data) {
  const SocketAddress destination = SocketAddressOf(to.IP, to.Port);
  if (!destination) throw std::runtime_error("not an IPv4 or IPv6 address: " + to.IP);
  ::sendto(fd, data.data(), data.size(), 0, destination.Get(),
           static_cast<socklen_t>(destination.Length));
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
