// A scripted UDP peer on loopback for the protocol clients' tests.
//
// It binds a socket on 127.0.0.1 (or another loopback address) at port 0 and
// reads the port back; a second socket on the same address lets a test answer
// "from another port". A background thread receives every datagram, records
// it and hands it to the script, which may answer, stay silent, sleep first
// (a late answer) or send anything at all (empty, oversize, garbage).
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// False under Wine 8, which binds a UDP socket given one loopback address to
// the loopback interface instead, so that a peer on 127.0.0.2 sends from
// 127.0.0.1. A test that needs a stranger at another address skips there;
// Linux and real Windows keep the address.
bool PeerSendsFromItsOwnAddress();

// False under Wine 8, which never reports an ICMP port unreachable to a UDP
// receive; Linux (IP_RECVERR) and real Windows do, as 10054.
bool RefusalsAreReported();

// A UDP port on address that was free a moment ago: where a server is told
// to listen. Raises when the system gives no socket there.
int FreeUdpPort(const std::string& address = "127.0.0.1");

struct Datagram {
  std::string Data;
  std::string IP;
  int Port = 0;
};

// The system's part, one file per system (UdpPeerPosix.cpp, UdpPeerWin.cpp):
// a UDP socket bound to address at a port the system picks (given back in
// port), raising when there is none; a send from it; its end.
int BindUdpSocket(const std::string& address, int& port);
void SendUdp(int socket, const Datagram& to, const std::string& data);
void CloseUdpSocket(int socket);

class UdpPeer {
 public:
  // Called on the peer's thread for each datagram received on the main socket.
  using Script = std::function<void(UdpPeer& peer, const Datagram& request)>;

  explicit UdpPeer(const std::string& address = "127.0.0.1");
  ~UdpPeer();
  UdpPeer(const UdpPeer&) = delete;
  UdpPeer& operator=(const UdpPeer&) = delete;

  const std::string& Address() const { return FAddress; }
  int Port() const { return FPort; }
  int SecondPort() const { return FSecondPort; }

  void SetScript(Script script);

  // Sends from the main socket, or from the second one.
  void SendTo(const Datagram& to, const std::string& data);
  void SendFromSecond(const Datagram& to, const std::string& data);
  void Reply(const Datagram& request, const std::string& data) { SendTo(request, data); }

  // Every datagram received so far, in arrival order.
  std::vector<Datagram> Received() const;
  // Waits until at least n datagrams arrived; false on time-out.
  bool WaitForCount(std::size_t n,
                    std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

 private:
  // The system's receive loop, until the peer ends.
  void Run();
  // Records what Run received, wakes WaitForCount and hands it to the script.
  void Deliver(const Datagram& request);

  std::string FAddress;
  int FSocket = -1;
  int FSecondSocket = -1;
  int FPort = 0;
  int FSecondPort = 0;
  int FWakePipe[2] = {-1, -1};
  std::atomic<bool> FStop{false};
  mutable std::mutex FMutex;
  mutable std::condition_variable FArrived;
  std::vector<Datagram> FReceived;
  Script FScript;
  std::thread FThread;
};
