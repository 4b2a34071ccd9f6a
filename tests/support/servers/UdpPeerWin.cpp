// The scripted UDP peer on Winsock. Its thread waits in select() with a short
// time-out and looks at the stop flag between waits: Windows has no pipe to
// wake select() with.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <stdexcept>

#include "support/servers/SocketAddress.h"
#include "support/servers/UdpPeer.h"

namespace {

SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

// Wine's ntdll has wine_get_version; Windows' has not.
bool UnderWine() {
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

}  // namespace

int BindUdpSocket(const std::string& address, int& port) {
  StartWinsock();
  SocketAddress local = SocketAddressOf(address, 0);
  // Not an address would bind to every address of the machine.
  if (!local) throw std::runtime_error("not an IPv4 or IPv6 address: " + address);
  const SOCKET s = ::socket(local.Family(), SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("no UDP socket for " + address);
  if (::bind(s, local.Get(), local.Length) != 0) {
    ::closesocket(s);
    throw std::runtime_error("cannot bind a UDP socket on " + address);
  }
  int length = sizeof local.Storage;
  ::getsockname(s, local.Get(), &length);
  TextOf(local.Storage, port);
  return static_cast<int>(static_cast<std::intptr_t>(s));
}

// A socket of one family sends only to an address of that family: a peer on
// ::1 answers an IPv6 client, a stranger on 127.0.0.2 an IPv4 one.
void SendUdp(int handle, const Datagram& to, const std::string& data) {
  const SocketAddress destination = SocketAddressOf(to.IP, to.Port);
  if (!destination) throw std::runtime_error("not an IPv4 or IPv6 address: " + to.IP);
  ::sendto(ToSocket(handle), data.data(), static_cast<int>(data.size()), 0, destination.Get(),
           destination.Length);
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
