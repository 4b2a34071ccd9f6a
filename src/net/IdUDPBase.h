// The UDP client component that the three protocol clients derive from.
//
// How waiting works: a receive waits with poll() on the component's one
// socket for at most its time-out and then reads exactly one datagram. There
// is no background thread and nothing is retransmitted here; a protocol
// client that must ignore foreign datagrams calls ReceiveDatagram again with
// what is left of its own deadline.
#pragma once

#include <string>

#include "IdSocketHandle.h"

class TIdUDPBase {
 public:
  TIdUDPBase() = default;
  virtual ~TIdUDPBase() = default;
  TIdUDPBase(const TIdUDPBase&) = delete;
  TIdUDPBase& operator=(const TIdUDPBase&) = delete;

  // The longest datagram a receive accepts, in bytes.
  int BufferSize = 8192;
  // Milliseconds that a receive called with time-out -1 waits; -2 (or any
  // other negative value) waits without limit.
  int ReceiveTimeout = -2;
  // SO_BROADCAST: applied when the socket is opened, and at the next send or
  // receive after a change while it is open.
  bool BroadcastEnabled = false;

  // True while the socket is open; setting it opens or closes the socket.
  bool Active() const { return FBinding.HandleAllocated(); }
  void SetActive(bool value);

  // The socket, opened first when it is not open.
  TIdSocketHandle& Binding();

  // Sends Data as one datagram to ToHost (resolved as ResolveHost says) and
  // ToPort. EIdPackageSizeTooBig, EIdNotAllBytesSent or EIdSocketError.
  void SendDatagramTo(const std::string& toHost, int toPort, const std::string& data);

  // Waits for one datagram: Timeout milliseconds, -1 = ReceiveTimeout,
  // -2 = no limit, 0 = no wait. On a time-out returns empty data, FromIP
  // empty and FromPort 0. A datagram longer than BufferSize raises
  // EIdSocketError 10040.
  std::string ReceiveDatagram(std::string& fromIP, int& fromPort, int timeout = -1);
  std::string ReceiveDatagram(int timeout = -1);

 private:
  void ApplyBroadcast();
  TIdSocketHandle FBinding;
};

class TIdUDPClient : public TIdUDPBase {
 public:
  // Destination of SendDatagram: a host name or a dotted IPv4 address.
  std::string Host;
  int Port = 0;

  // SendDatagramTo(Host, Port, Data); also remembers what Host stood for.
  void SendDatagram(const std::string& data);

  // The dotted address and the port that the last SendDatagram went to, so
  // that a protocol client can accept a reply from there only. Empty and 0
  // before the first send.
  const std::string& PeerIP() const { return FPeerIP; }
  int PeerPort() const { return FPeerPort; }

 private:
  std::string FPeerIP;
  int FPeerPort = 0;
};
