/*
 * Runs a UDP endpoint on POSIX sockets whose background thread records what arrives and lets a
 * replaceable script react to it. The constructor binds both sockets and makes the wake pipe
 * before the thread starts; the destructor stops and joins the thread before closing any of them.
 * The mutex guards the script and the list of received datagrams, which the test's thread and the
 * peer's thread share. Datagrams sent to the second socket are not read, as it serves for sending
 * alone.
 */
#include "support/UdpPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdexcept>

namespace {

int BindUdp(const std::string& address, int& port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("UdpPeer: socket failed");
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = 0;
  ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::close(fd);
    throw std::runtime_error("UdpPeer: bind failed on " + address);
  }
  socklen_t len = sizeof sin;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sin), &len);
  // Port 0 let the system choose, so the real number is known only after bind, through
  // getsockname.
  port = ntohs(sin.sin_port);
  return fd;
}

void SendFrom(int fd, const Datagram& to, const std::string& data) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<uint16_t>(to.Port));
  ::inet_pton(AF_INET, to.IP.c_str(), &sin.sin_addr);
  ::sendto(fd, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&sin), sizeof sin);
}

}  // namespace

bool PeerSendsFromItsOwnAddress() { return true; }

UdpPeer::UdpPeer(const std::string& address) : FAddress(address) {
  FSocket = BindUdp(address, FPort);
  FSecondSocket = BindUdp(address, FSecondPort);
  if (::pipe2(FWakePipe, O_CLOEXEC) != 0) throw std::runtime_error("UdpPeer: pipe failed");
  FThread = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer() {
  FStop = true;
  const char byte = 0;
  // Run polls without a time-out, so the stop flag alone would not wake it; this byte does. A
  // script still running delays the join until it returns.
  [[maybe_unused]] ssize_t n = ::write(FWakePipe[1], &byte, 1);
  FThread.join();
  ::close(FSocket);
  ::close(FSecondSocket);
  ::close(FWakePipe[0]);
  ::close(FWakePipe[1]);
}

void UdpPeer::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(FMutex);
  FScript = std::move(script);
}

void UdpPeer::SendTo(const Datagram& to, const std::string& data) { SendFrom(FSocket, to, data); }

void UdpPeer::SendFromSecond(const Datagram& to, const std::string& data) {
  SendFrom(FSecondSocket, to, data);
}

std::vector<Datagram> UdpPeer::Received() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FReceived;
}

bool UdpPeer::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(FMutex);
  return FArrived.wait_for(lock, timeout, [&] { return FReceived.size() >= n; });
}

void UdpPeer::Run() {
  // Larger than the biggest IPv4 UDP payload (65507 bytes), so no datagram is cut.
  std::vector<char> buffer(70000);
  while (!FStop) {
    pollfd fds[2] = {{FSocket, POLLIN, 0}, {FWakePipe[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) <= 0) continue;
    if (fds[1].revents != 0) break;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    const ssize_t got = ::recvfrom(FSocket, buffer.data(), buffer.size(), 0,
                                   reinterpret_cast<sockaddr*>(&from), &len);
    // Zero is not an error: an empty datagram is recorded and passed to the script as well.
    if (got < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Datagram request{std::string(buffer.data(), static_cast<std::size_t>(got)), ip,
                     ntohs(from.sin_port)};
    Script script;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReceived.push_back(request);
      // The copy lets the script run without the lock, so it can call Received or SetScript
      // without deadlock.
      script = FScript;
    }
    FArrived.notify_all();
    if (script) script(*this, request);
  }
}
