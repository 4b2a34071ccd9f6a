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

int BindUdpSocket(const std::string& address, int& port) {
  StartWinsock();
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  // Not a dotted address would bind to every address of the machine.
  if (::inet_pton(AF_INET, address.c_str(), &sin.sin_addr) != 1)
    throw std::runtime_error("not a dotted IPv4 address: " + address);
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  int len = sizeof sin;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return static_cast<int>(static_cast<std::intptr_t>(s));
}

void SendUdp(int handle, const Datagram& to, const std::string& data) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<u_short>(to.Port));
  ::inet_pton(AF_INET, to.IP.c_str(), &sin.sin_addr);
  ::sendto(ToSocket(handle), data.data(), static_cast<int>(data.size()), 0,
           reinterpret_cast<sockaddr*>(&sin), sizeof sin);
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
    sockaddr_in from{};
    int len = sizeof from;
    const int got = ::recvfrom(ToSocket(FSocket), buffer.data(), static_cast<int>(buffer.size()), 0,
                               reinterpret_cast<sockaddr*>(&from), &len);
    if (got < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Deliver({std::string(buffer.data(), static_cast<std::size_t>(got)), ip, ntohs(from.sin_port)});
  }
}
