// One IPv4 UDP socket. Owns its descriptor: the destructor closes it.
//
// This is the one place that talks to the system's sockets (with the host
// lookup in IdStack), one file per system behind this same small interface.
// It reports what one receive found and decides nothing: who may answer, how
// long to wait in all and what to do with an oversize datagram or a refused
// destination is the UDP component's business (IdUDPBase), the same code on
// every system.
#pragma once

#include <string>
#include <vector>

// What one receive found.
struct TIdReceived {
  enum TKind {
    rkNothing,      // nothing arrived within the time given
    rkDatagram,     // Data holds the datagram, IP and Port its sender
    rkTooLong,      // a datagram longer than the buffer: IP and Port its sender,
                    // Data empty (the datagram is gone)
    rkRefused,      // an earlier send was answered "port unreachable": IP and Port
                    // name the destination that refused, or are empty and 0 when
                    // the system does not say which
    rkInterrupted,  // the wait was cut short before anything arrived; wait again
  };
  TKind Kind = rkNothing;
  std::string Data;
  std::string IP;
  int Port = 0;
};

class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Creates the socket; EIdInvalidSocket when the system gives none. A new
  // socket reports port-unreachable answers to its sends on its receives
  // (rkRefused), as Windows does.
  void AllocateSocket();
  // Shuts the socket down for sending and closes it.
  void CloseSocket();
  bool HandleAllocated() const { return FHandle >= 0; }

  // SO_BROADCAST; EIdSocketError when the system refuses.
  void SetBroadcast(bool enabled);
  // What SetBroadcast last applied to this socket (a new socket has it off).
  bool Broadcast() const { return FBroadcast; }

  // Sends one datagram to a dotted IPv4 address; returns the bytes sent.
  // A datagram too large for the transport raises EIdPackageSizeTooBig, other
  // failures EIdSocketError.
  long SendTo(const std::string& ip, int port, const std::string& data);

  // Waits at most timeoutMs milliseconds (negative: without limit; 0: not at
  // all) for one datagram of at most bufferSize bytes and says what came
  // (above). A failed read raises EIdSocketError with the Windows code.
  TIdReceived ReceiveFrom(int timeoutMs, int bufferSize);

  // The local port the system picked (0 before the first send).
  int LocalPort() const;

 private:
  static constexpr int kMaxDatagram = 65536;
  // The system's handle (Linux: the descriptor); -1 when none is open.
  int FHandle = -1;
  bool FBroadcast = false;
  // The receive time-out as last set on the socket, in milliseconds; 0 = none.
  int FReceiveTimeout = 0;
  // Kept between reads: a transfer reads thousands of datagrams and should
  // not allocate a buffer for each.
  std::vector<char> FBuffer;
};
