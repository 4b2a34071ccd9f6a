// The scripted UDP peer on Winsock. Its thread waits in select() with a short
// time-out and looks at the stop flag between waits: Windows has no pipe to
// wake select() with.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdint>
#include <stdexcept>

#include "support/UdpPeer.h"

namespace {

// The class keeps its sockets as int on both systems; going through intptr_t here and in BindUdp
// turns the handle back into the same SOCKET.
SOCKET ToSocket(int handle) { return static_cast<SOCKET>(static_cast<std::intptr_t>(handle)); }

int BindUdp(const std::string& address, int& port) {
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) throw std::runtime_error("UdpPeer: socket failed");
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  ::inet_pton(AF_INET, address.c_str(), &sin.sin_addr);
  if (::bind(s, reinterpret_cast<sockaddr*>(&sin), sizeof sin) != 0) {
    ::closesocket(s);
    throw std::runtime_error("UdpPeer: bind failed on " + address);
  }
  int len = sizeof sin;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&sin), &len);
  port = ntohs(sin.sin_port);
  return static_cast<int>(static_cast<std::intptr_t>(s));
}

void SendFrom(int handle, const Datagram& to, const std::string& data) {
  sockaddr_in sin{};
  sin.sin_family = AF_INET;
  sin.sin_port = htons(static_cast<u_short>(to.Port));
  ::inet_pton(AF_INET, to.IP.c_str(), &sin.sin_addr);
  ::sendto(ToSocket(handle), data.data(), static_cast<int>(data.size()), 0,
           reinterpret_cast<sockaddr*>(&sin), sizeof sin);
}

}  // namespace

bool PeerSendsFromItsOwnAddress() {
  // Wine's ntdll has wine_get_version; Windows' has not.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") == nullptr;
}

UdpPeer::UdpPeer(const std::string& address) : FAddress(address) {
  WSADATA data{};
  // Winsock must be started before BindUdp makes the first socket; the destructor's WSACleanup is
  // the matching call.
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) throw std::runtime_error("UdpPeer: no Winsock");
  FSocket = BindUdp(address, FPort);
  FSecondSocket = BindUdp(address, FSecondPort);
  FThread = std::thread([this] { Run(); });
}

UdpPeer::~UdpPeer() {
  // Nothing interrupts the wait in Run, so the join can take up to one 20 ms select, plus the time
  // of a script still running. The sockets are closed only after that, since the thread uses them.
  FStop = true;
  FThread.join();
  ::closesocket(ToSocket(FSocket));
  ::closesocket(ToSocket(FSecondSocket));
  ::WSACleanup();
}

// Takes effect from the next datagram recorded; a script already called runs on from its own copy.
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
  // The predicate is checked before waiting, so datagrams that came earlier count and n = 0
  // returns true at once.
  return FArrived.wait_for(lock, timeout, [&] { return FReceived.size() >= n; });
}

void UdpPeer::Run() {
  std::vector<char> buffer(70000);
  while (!FStop) {
    // select overwrites the set with the sockets that are ready, so it is filled afresh on each
    // pass.
    fd_set readable{};
    readable.fd_count = 1;
    readable.fd_array[0] = ToSocket(FSocket);
    // 20000 microseconds, or 20 ms: the longest an idle peer goes without looking at FStop.
    timeval wait{0, 20000};
    if (::select(0, &readable, nullptr, nullptr, &wait) <= 0) continue;
    sockaddr_in from{};
    int len = sizeof from;
    const int got = ::recvfrom(ToSocket(FSocket), buffer.data(), static_cast<int>(buffer.size()),
                               0, reinterpret_cast<sockaddr*>(&from), &len);
    // An error on one receive does not end the peer; it goes back to waiting. An empty datagram
    // gives 0 and is kept.
    if (got < 0) continue;
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    Datagram request{std::string(buffer.data(), static_cast<std::size_t>(got)), ip,
                     ntohs(from.sin_port)};
    Script script;
    {
      std::lock_guard<std::mutex> lock(FMutex);
      FReceived.push_back(request);
      script = FScript;
    }
    // Waiters are woken before the script runs, so a true WaitForCount means the datagram is
    // recorded, not that its answer has been sent.
    FArrived.notify_all();
    if (script) script(*this, request);
  }
}
