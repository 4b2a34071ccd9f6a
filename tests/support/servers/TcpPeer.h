// A scripted TCP peer on loopback for the TCP client's and the DNS-over-TCP
// tests: it listens on an address (of either family) at a port the system
// picks, and a thread of its own accepts one connection at a time and hands
// it to the script, which reads, answers, answers in part, trickles, stalls
// or closes as it likes. The connection is closed when the script returns.
// Every wait of the peer's is short and looks at the peer's end, so a
// stalling script never holds up the test's end.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

// The system's part, one file per system (TcpPeerPosix.cpp, TcpPeerWin.cpp):
// a listening socket on address at port (0: one the system picks, given
// back in port); the next connection within timeoutMs (-1: none came); one receive
// of at most count bytes within timeoutMs (-1: nothing came, 0: the other
// side closed); a send of every byte (false when the other side is gone);
// a socket's end. Each raises std::runtime_error where the system fails.
int ListenTcp(const std::string& address, int& port);
int AcceptTcp(int listener, int timeoutMs);
long ReceiveTcp(int socket, char* into, std::size_t count, int timeoutMs);
bool SendTcp(int socket, const std::string& data);
void CloseTcp(int socket);

// A TCP port on address that nothing listens on (it did a moment ago).
int ClosedTcpPort(const std::string& address = "127.0.0.1");

class TcpConnection {
 public:
  TcpConnection(int socket, const std::atomic<bool>& ending) : FSocket(socket), FEnding(ending) {}

  // What comes within Timeout, at most Count bytes; "" when the other side
  // closed or nothing came.
  std::string Read(std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(5));
  // A DNS message as TCP frames it: the two-byte length, then that many
  // bytes; "" when it does not come whole within five seconds.
  std::string ReadFramed();
  void Send(const std::string& data) { SendTcp(FSocket, data); }
  // Data a byte at a time, Interval apart, until all is sent, the other
  // side closed or the peer ends.
  void Trickle(const std::string& data, std::chrono::milliseconds interval);
  // Holds the connection open, sending nothing, until the other side closes
  // or the peer ends.
  void Stall();

 private:
  int FSocket;
  const std::atomic<bool>& FEnding;
};

class TcpPeer {
 public:
  // Called on the peer's thread for each connection accepted.
  using Script = std::function<void(TcpConnection& connection)>;

  // Port 0: one the system picks; a UdpPeer's port makes one server of both.
  explicit TcpPeer(Script script, const std::string& address = "127.0.0.1", int port = 0);
  ~TcpPeer();
  TcpPeer(const TcpPeer&) = delete;
  TcpPeer& operator=(const TcpPeer&) = delete;

  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }
  // Connections accepted so far.
  int Accepted() const { return FAccepted; }

 private:
  void Run();

  std::string FAddress;
  int FPort = 0;
  int FListener = -1;
  Script FScript;
  std::atomic<bool> FEnding{false};
  std::atomic<int> FAccepted{0};
  std::thread FThread;
};
