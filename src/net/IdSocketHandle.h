// One IPv4 UDP socket. Owns its descriptor: the destructor closes it.
#pragma once

#include <string>
#include <vector>

class TIdSocketHandle {
 public:
  TIdSocketHandle() = default;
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

  // Waits until a datagram can be read: timeoutMs milliseconds, or without
  // limit when negative. False when none came in time.
  bool Readable(int timeoutMs);

  // Reads one datagram into a buffer of bufferSize bytes. The system cuts a
  // longer datagram silently; that is reported as EIdSocketError 10040
  // ("Message too long.") like any other failed read.
  std::string RecvFrom(int bufferSize, std::string& fromIP, int& fromPort);

  // The local port the system picked (0 before the first send).
  int LocalPort() const;

 private:
  static constexpr int kMaxDatagram = 65536;
  int FHandle = -1;
  bool FBroadcast = false;
  std::vector<char> FBuffer;
};
