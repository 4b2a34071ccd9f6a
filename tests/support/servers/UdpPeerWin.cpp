// The scripted UDP peer on Winsock. Its thread waits in select() with a short
// time-out and looks at the stop flag between waits: Windows has no pipe to
// wake select() with.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <stdexcept>

#include "support/servers/UdpPeer.h"

namespace {

SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

// Winsock stays up from the first socket to the end of the program: a
// server's port (FreeUdpPort) is asked for before any peer exists.
void StartWinsock() {
  static const bool started = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) throw std::runtime_error("no Winsock");
}

// Wine's ntdll has wine_get_version; Windows' has not.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

namespace {

// The socket address of an address text of either family, at port.
bool SocketAddressOf(const std::string& ip, int port, sockaddr_storage& address, int& length) {
  address = {};
  auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
  if (::inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<u_short>(port));
    length = sizeof *v4;
    return true;
  }
  if (::inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<u_short>(port));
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
  StartWinsock();
  sockaddr_storage local{};
  int length = 0;
  // Not an address would bind to every address of the machine.
  if (!SocketAddressOf(address, 0, local, length))
    throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const SOCKET s = ::socket(local.ss_family, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(s, reinterpret_cast<sockaddr*>(&local), length) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  ::getsockname(s, reinterpret_cast<sockaddr*>(&local), &length);
  TextOf(local, port);
  return static_cast<int>(static_cast<std::intptr_t>(s));
}

// A socket of one family sends only to an address of that family: a peer on
// ::1 answers an IPv6 client, a stranger on 127.0.0.2 an IPv4 one.
void SendUdp(int handle, const Datagram& to, const std::string& data) {
  sockaddr_storage destination{};
  int length = 0;
  if (!SocketAddressOf(to.IP, to.Port, destination, length))
    throw std::runtime_error("not an IPv4 or IPv6 address: " + to.IP);
  ::sendto(ToSocket(handle), data.data(), static_cast<int>(data.size()), 0,
           reinterpret_cast<sockaddr*>(&destination), length);
}

void CloseUdpSocket(int socket) { ::closesocket(ToSocket(socket)); }

bool PeerSendsFromItsOwnAddress() { return !UnderWine(); }
bool RefusalsAreReported() { return !UnderWine(); }

UdpPeer::UdpPeer(const std::string& address) : FAddress(address) {
  FSocket = BindUdpSocket(address, FPort);
  FSecondSocket = BindUdpSocket(address, FSecondPort);
  FThread = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer() {
  FStop = true;
  FThread.join();
  CloseUdpSocket(FSocket);
  CloseUdpSocket(FSecondSocket);
}

void UdpPeer::Run() {
  std::vector<char> buffer(70000);
  while (!FStop) {
    fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = ToSocket(FSocket);
    timeval wait{0, 20000};
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    sockaddr_storage from{};
    int len = sizeof from;
    const int got = ::recvfrom(ToSocket(FSocket), buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) continue;
    int port = 0;
    const std::string ip = TextOf(from, port);
    Deliver({std::string(buffer.data(), static_cast<std::size_t>(got)), ip, port});
  }
}
