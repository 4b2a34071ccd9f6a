// One UDP socket that reaches both IPv4 and IPv6 servers. Owns its
// descriptor: the destructor closes it.
//
// This is the one place that talks to the system's sockets (with the host
// lookup in IdStack), one file per system behind this same small interface.
// It reports what one receive found and decides nothing: who may answer, how
// long to wait in all and what to do with an oversize datagram or a refused
// destination is the UDP component's business (IdUDPBase), the same code on
// every system.
//
// Why one dual-stack socket (IPv6 with IPV6_V6ONLY off) rather than one
// socket per family: the component opens its socket before it knows where
// its first datagram goes (Active, or the form's start-up), and a server's
// family is known only once its name is looked up at the send. One socket
// serves every destination, keeps the local port across families, and keeps
// the receive one read of one socket. An IPv4 sender reaches it as an
// IPv4-mapped address (::ffff:a.b.c.d), which is how TIdAddress holds every
// IPv4 address anyway. Windows (and Wine) make IPv6 sockets IPv6-only unless
// told otherwise, Linux follows a sysctl: the option is set either way. A
// system without IPv6 gives no such socket; the handle then falls back to an
// IPv4 socket, and a send to an IPv6 address fails with 10047.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class TIdStopEvent;  // IdStopEvent.h

// An address of either family, as numbers: the 16 bytes of an IPv6 address
// in network order, an IPv4 address in its IPv4-mapped form (::ffff:a.b.c.d).
// So one comparison of bytes serves both families, an IPv4 peer equals the
// sender a dual-stack socket names for it, and an IPv6 sender never equals
// an IPv4 peer. The default is the unspecified address ::, which no peer has.
class TIdAddress {
 public:
  TIdAddress() = default;
  // From an IPv4 address in host byte order.
  static TIdAddress IPv4(std::uint32_t address);
  // From the 16 bytes of an IPv6 address in network order (an IPv4-mapped
  // one is the IPv4 address).
  static TIdAddress IPv6(const std::uint8_t* bytes);

  bool IsIPv4() const;
  // The IPv4 address in host byte order; 0 for an IPv6 address.
  std::uint32_t IPv4Address() const;
  // The 16 bytes, network order.
  const std::uint8_t* Bytes() const { return FBytes.data(); }

  // Text for a person: dotted for IPv4, the system's compressed form for
  // IPv6 (2001:db8::53). Never compared.
  std::string Text() const;
  bool operator==(const TIdAddress&) const = default;

 private:
  std::array<std::uint8_t, 16> FBytes{};
};

// An address and a UDP port as the system gives them: what the reply wait
// compares a sender with, and where an answer goes, with no text written or
// parsed on the way. Text only where a person reads it.
struct TIdEndpoint {
  TIdAddress Address;
  std::uint16_t Port = 0;

  // The address as text (TIdAddress::Text).
  std::string IP() const { return Address.Text(); }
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

  // Creates the socket (dual-stack, or IPv4 alone where the system has no
  // IPv6); EIdInvalidSocket when the system gives none. A new socket reports
  // port-unreachable answers to its sends on its receives (rkRefused), for
  // both families, as Windows does.
  void AllocateSocket();
  // Shuts the socket down for sending and closes it.
  void CloseSocket();
  bool HandleAllocated() const { return FHandle >= 0; }

  // SO_BROADCAST; EIdSocketError when the system refuses.
  void SetBroadcast(bool enabled);
  // What SetBroadcast last applied to this socket (a new socket has it off).
  bool Broadcast() const { return FBroadcast; }

  // Sends one datagram; returns the bytes sent. A datagram too large for the
  // transport raises EIdPackageSizeTooBig, other failures EIdSocketError
  // (10047 for an IPv6 address on a system without IPv6).
  long SendTo(const TIdEndpoint& to, std::string_view data);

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
  // True for the dual-stack IPv6 socket; false for the IPv4 one of a system
  // without IPv6.
  bool FDualStack = false;
  bool FBroadcast = false;
  // The receive time-out as last set on the socket, in milliseconds; 0 = none.
  int FReceiveTimeout = 0;
  // Kept between reads: a transfer reads thousands of datagrams and should
  // not allocate a buffer for each. TIdReceived::Data points into it.
  std::vector<char> FBuffer;
};
