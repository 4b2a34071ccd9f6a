// What the scripted peer does the same on every system: it records each
// datagram, wakes whoever waits for it and hands it to the script. Sockets,
// sending and the receive loop are the system's (UdpPeerPosix.cpp,
// UdpPeerWin.cpp).
#include "support/servers/UdpPeer.h"

int FreeUdpPort(const std::string& address) {
  int port = 0;
  CloseUdpSocket(BindUdpSocket(address, port));
  return port;
}

void UdpPeer::SendTo(const Datagram& to, const std::string& data) { SendUdp(FSocket, to, data); }

void UdpPeer::SendFromSecond(const Datagram& to, const std::string& data) {
  SendUdp(FSecondSocket, to, data);
}

void UdpPeer::SetScript(Script script) {
  std::lock_guard<std::mutex> lock(FMutex);
  FScript = std::move(script);
}

std::vector<Datagram> UdpPeer::Received() const {
  std::lock_guard<std::mutex> lock(FMutex);
  return FReceived;
}

bool UdpPeer::WaitForCount(std::size_t n, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(FMutex);
  return FArrived.wait_for(lock, timeout, [&] { return FReceived.size() >= n; });
}

void UdpPeer::Deliver(const Datagram& request) {
  Script script;
  {
    std::lock_guard<std::mutex> lock(FMutex);
    FReceived.push_back(request);
    script = FScript;
  }
  FArrived.notify_all();
  if (script) script(*this, request);
}
