// What the scripted TCP peer does the same on every system: its accept loop
// and the script's reads and writes. The sockets are the system's
// (TcpPeerPosix.cpp, TcpPeerWin.cpp).
#include "support/servers/TcpPeer.h"

namespace {

// Every wait of the peer's is at most this long, so that its end is seen.
constexpr int kSliceMs = 10;

}  // namespace

int ClosedTcpPort(const std::string& address) {
  int port = 0;
  CloseTcp(ListenTcp(address, port));
  return port;
}

std::string TcpConnection::Read(std::size_t count, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  std::string got(count, '\0');
  while (!FEnding && std::chrono::steady_clock::now() < deadline) {
    const long n = ReceiveTcp(FSocket, got.data(), count, kSliceMs);
    if (n == 0) break;
    if (n > 0) {
      got.resize(static_cast<std::size_t>(n));
      return got;
    }
  }
  return "";
}

std::string TcpConnection::ReadFramed() {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  std::string message;
  std::size_t want = 2;
  bool prefixRead = false;
  while (message.size() < want) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return "";
    const std::string part = Read(want - message.size(), left);
    if (part.empty()) return "";
    message += part;
    if (!prefixRead && message.size() == 2) {
      prefixRead = true;
      want = 2 +
             (static_cast<unsigned char>(message[0]) << 8 | static_cast<unsigned char>(message[1]));
    }
  }
  return message.substr(2);
}

void TcpConnection::Trickle(const std::string& data, std::chrono::milliseconds interval) {
  for (char c : data) {
    if (FEnding || !SendTcp(FSocket, std::string(1, c))) return;
    // Sleeps in slices, watching for the other side's close.
    const auto until = std::chrono::steady_clock::now() + interval;
    while (!FEnding && std::chrono::steady_clock::now() < until) {
      char byte = 0;
      if (ReceiveTcp(FSocket, &byte, 1, kSliceMs) == 0) return;
    }
  }
}

void TcpConnection::Stall() {
  while (!FEnding) {
    char byte = 0;
    if (ReceiveTcp(FSocket, &byte, 1, kSliceMs) == 0) return;
  }
}

TcpPeer::TcpPeer(Script script, const std::string& address, int port)
    : FAddress(address), FPort(port), FScript(std::move(script)) {
  FListener = ListenTcp(address, FPort);
  FThread = std::thread([this] { Run(); });
}

TcpPeer::~TcpPeer() {
  FEnding = true;
  FThread.join();
  CloseTcp(FListener);
}

void TcpPeer::Run() {
  while (!FEnding) {
    const int socket = AcceptTcp(FListener, kSliceMs);
    if (socket < 0) continue;
    ++FAccepted;
    TcpConnection connection(socket, FEnding);
    if (FScript) FScript(connection);
    CloseTcp(socket);
  }
}
