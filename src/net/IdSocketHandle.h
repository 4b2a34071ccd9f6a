// One IPv4 UDP socket. Owns its descriptor: the destructor closes it.
//
// This is the one place that talks to the system's sockets (with the host
// lookup in IdStack), one file per system behind this same small interface.
// It reports what one receive found and decides nothing: who may answer, how
// long to wait in all and what to do with an oversize datagram or a refused
// destination is the UDP component's business (IdUDPBase), the same code on
// every system.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TIdStopEvent;  // IdStopEvent.h

// An IPv4 address and a UDP port as the system gives them (host byte order):
// what the reply wait compares a sender with, and where an answer goes, with
// no text written or parsed on the way. Text only where a person reads it.
struct TIdEndpoint {
  std::uint32_t Address = 0;
  std::uint16_t Port = 0;

  // The address as dotted text (IdStack.h, DottedIPv4).
  std::string IP() const;
  bool operator==(const TIdEndpoint&) const = default;
};

// What one receive found.
struct TIdReceived {
  enum TKind {
    rkNothing,      // nothing arrived within the time given
    rkDatagram,     // Data holds the datagram, From its sender
    rkTooLong,      // a datagram longer than the buffer: From its sender, Data
                    // empty (the datagram is gone)
    rkRefused,      // an earlier send was answered "port unreachable": From names
                    // the destination that refused, when FromKnown
    rkInterrupted,  // the wait was cut short before anything arrived; wait again
    rkStopped,      // the stop event given to the receive was signaled; nothing read
  };
  TKind Kind = rkNothing;
  // A view into the socket's own receive buffer: valid until the next
  // receive on the same socket (or its end). A transfer reads thousands of
  // datagrams and should neither allocate nor copy for each.
  std::string_view Data;
  TIdEndpoint From;
  // False only for a refusal when the system does not say about whom.
  bool FromKnown = true;
};

class TIdSocketHandle {
 public:
  // Starts the system's socket library when it is the first (IdStackStart).
  TIdSocketHandle();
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

  // Sends one datagram; returns the bytes sent. A datagram too large for the
  // transport raises EIdPackageSizeTooBig, other failures EIdSocketError.
  long SendTo(const TIdEndpoint& to, std::string_view data);
  // The same to a dotted IPv4 address; EIdSocketError 10022 for another text.
  long SendTo(const std::string& ip, int port, std::string_view data);

  // Waits at most timeoutMs milliseconds (negative: without limit; 0: not at
  // all) for one datagram of at most bufferSize bytes and says what came
  // (above). With a stop event the wait watches it too and ends as soon as it
  // is signaled, before or during the wait (rkStopped). A failed read raises
  // EIdSocketError with the Windows code.
  TIdReceived ReceiveFrom(int timeoutMs, int bufferSize, const TIdStopEvent* stop = nullptr);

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
  // not allocate a buffer for each. TIdReceived::Data points into it.
  std::vector<char> FBuffer;
};
