// The UDP client component that the three protocol clients derive from.
//
// How waiting works. A client sends its request and then waits for the reply
// with ReceiveReply: one deadline, fixed when the wait begins, for a datagram
// from the peer the request went to. Whatever else arrives meanwhile (a
// stranger's datagram, oversize or not; a refusal that names somebody else;
// a reply the client itself refuses) is dropped, and the socket is read again
// for what is left of that deadline, rounded up to the next millisecond so
// that no wait ever ends before its deadline. Nothing is ever resent here,
// and no background thread runs: the wait blocks the caller's thread.
//
// What ends the wait early: the peer's reply; an oversize datagram from the
// peer (10040, "Message too long."); a "port unreachable" for the peer
// (10054, "Connection reset by peer.", as Windows reports it); a failed read.
#pragma once

#include <functional>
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

  // Waits for one datagram from anyone: Timeout milliseconds, -1 =
  // ReceiveTimeout, -2 = no limit, 0 = no wait. On a time-out returns empty
  // data, FromIP empty and FromPort 0. A datagram longer than BufferSize
  // raises EIdSocketError 10040, a refused earlier send 10054.
  std::string ReceiveDatagram(std::string& fromIP, int& fromPort, int timeout = -1);
  std::string ReceiveDatagram(int timeout = -1);

  // Who may answer a request: its address, and its port where the protocol
  // knows it (0: any port of that address).
  struct TPeer {
    std::string IP;
    int Port = 0;
    bool Matches(const std::string& ip, int port) const {
      return ip == IP && (Port == 0 || port == Port);
    }
  };
  // A client's last word on a datagram from the peer: false drops it like a
  // stranger's and the wait goes on (a reply to an earlier request, say).
  using TAcceptReply = std::function<bool(const std::string& data)>;

  // The reply wait (see the top of this file): the first datagram from Peer
  // within Timeout (as ReceiveDatagram counts it) that Accept does not
  // refuse, with its sender. When none comes in time: empty data, FromIP
  // empty and FromPort 0.
  std::string ReceiveReply(const TPeer& peer, std::string& fromIP, int& fromPort, int timeout = -1,
                           const TAcceptReply& accept = {});

 private:
  void ApplyBroadcast();
  // ReceiveDatagram (Peer null: anyone may answer) and ReceiveReply.
  std::string Wait(const TPeer* peer, std::string& fromIP, int& fromPort, int timeout,
                   const TAcceptReply& accept);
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
  TPeer Peer() const { return {FPeerIP, FPeerPort}; }

 private:
  std::string FPeerIP;
  int FPeerPort = 0;
};
