// One IPv4 UDP socket. Owns its descriptor: the destructor closes it.
#pragma once

#include <string>
#include <vector>

class TIdSocketHandle {
 public:
  // Starts the system's socket library when it is the first (IdStackStart).
  TIdSocketHandle();
  ~TIdSocketHandle();
  TIdSocketHandle(const TIdSocketHandle&) = delete;
  TIdSocketHandle& operator=(const TIdSocketHandle&) = delete;

  // Creates the socket; EIdInvalidSocket when the system gives none.
  void AllocateSocket();
  // Shuts the socket down for sending and closes it.
  void CloseSocket();
  bool HandleAllocated() const { return FHandle >= 0; }
  int Handle() const { return FHandle; }

  // SO_BROADCAST; EIdSocketError when the system refuses.
  void SetBroadcast(bool enabled);
  // What SetBroadcast last applied to this socket (a new socket has it off).
  bool Broadcast() const { return FBroadcast; }

  // Sends one datagram to a dotted IPv4 address; returns the bytes sent.
  // EMSGSIZE raises EIdPackageSizeTooBig, other failures EIdSocketError.
  long SendTo(const std::string& ip, int port, const std::string& data);

  // Waits for one datagram, timeoutMs milliseconds (negative: without
  // limit; 0: not at all), and reads it into a buffer of bufferSize bytes.
  // False when none came in time. The system cuts a longer datagram
  // silently; that is reported as EIdSocketError 10040 ("Message too long.")
  // like any other failed read.
  bool ReceiveFrom(int timeoutMs, int bufferSize, std::string& data, std::string& fromIP,
                   int& fromPort);

  // The local port the system picked (0 before the first send).
  int LocalPort() const;

 private:
  static constexpr int kMaxDatagram = 65536;
  // SO_RCVTIMEO as last set, in milliseconds; 0 = no limit (a new socket's).
  void SetReceiveTimeout(int timeoutMs);
  int FReceiveTimeout = 0;
  int FHandle = -1;
  bool FBroadcast = false;
  std::vector<char> FBuffer;
};
