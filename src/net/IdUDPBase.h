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
// (10054, "Connection reset by peer.", as Windows reports it); a failed read;
// the component's stop event (EIdStopped), at once, also in the middle of a
// wait: the socket and the event are watched in one system call.
//
// A stop also ends every send: a component whose stop event is signaled
// raises EIdStopped instead of sending. The host lookup before a send to a
// name cannot be woken (the system's lookup blocks until it has an answer):
// the event is looked at before the lookup and again after it, so a stop
// during a lookup ends the exchange as soon as the lookup returns, and
// nothing is sent.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "IdSocketHandle.h"
#include "IdStack.h"
#include "IdStopEvent.h"

// One datagram that a wait brought: its bytes and its sender. Data is a view
// into the component's receive buffer and stays valid until the next receive
// on the same component (or its end): a caller that keeps the bytes longer
// copies them. The sender is the binary address and port; FromIP writes the
// text, for where a person reads it.
struct TIdDatagram {
  std::string_view Data;
  TIdEndpoint From;

  std::string FromIP() const { return From.IP(); }
  int FromPort() const { return From.Port; }
};

class TIdUDPBase {
 public:
  TIdUDPBase() = default;
  virtual ~TIdUDPBase() = default;
  TIdUDPBase(const TIdUDPBase&) = delete;
  TIdUDPBase& operator=(const TIdUDPBase&) = delete;

  // The two waits a time-out argument can name besides a number of
  // milliseconds. A client sets ReceiveTimeout once and then waits with
  // kUseReceiveTimeout, so the protocol code never repeats the setting;
  // kWaitForever is the component's default for ReceiveTimeout, kept from
  // the component this one re-creates: a caller that sets nothing waits
  // until something arrives (any other negative value waits without limit
  // too).
  static constexpr int kUseReceiveTimeout = -1;
  static constexpr int kWaitForever = -2;

  // The longest datagram a receive accepts, in bytes.
  int BufferSize = 8192;
  // Milliseconds that a receive with kUseReceiveTimeout waits; negative:
  // without limit.
  int ReceiveTimeout = kWaitForever;
  // SO_BROADCAST: applied when the socket is opened, and at the next send or
  // receive after a change while it is open.
  bool BroadcastEnabled = false;
  // The run's stop (IdStopEvent.h); none: the waits end only as above, and
  // each read is the one system call of today's receive path.
  std::shared_ptr<TIdStopEvent> StopEvent;
  // The family a host text must resolve to (IdStack.h): faAny, the rule of
  // every server text, or one family insisted on.
  TIdFamily Family = faAny;
  // Where the last datagram went (none since the last reset): what a report
  // names as the address a check used.
  std::optional<TIdAddress> LastAddress;

  // True while the socket is open; setting it opens or closes the socket.
  bool Active() const { return FBinding.HandleAllocated(); }
  void SetActive(bool value);

  // The socket, opened first when it is not open.
  TIdSocketHandle& Binding();

  // Sends Data as one datagram to ToHost (resolved as ResolveHost says, in
  // Family) and ToPort. EIdPackageSizeTooBig, EIdNotAllBytesSent or EIdSocketError;
  // EIdStopped, with nothing sent, once StopEvent is signaled.
  void SendDatagramTo(const std::string& toHost, int toPort, std::string_view data);
  // The same to an address already resolved: nothing to look up or parse.
  void SendDatagramTo(const TIdEndpoint& to, std::string_view data);

  // Waits for one datagram from anyone: Timeout milliseconds,
  // kUseReceiveTimeout, kWaitForever, or 0 = no wait. Nothing when the time
  // ran out. A datagram longer than BufferSize raises EIdSocketError 10040, a
  // refused earlier send 10054.
  std::optional<TIdDatagram> ReceiveDatagram(int timeout = kUseReceiveTimeout);

  // Who may answer a request: its address, and its port where the protocol
  // knows it (0: any port of that address). Compared as numbers: an IPv4
  // peer is never matched by an IPv6 sender, and the other way round.
  struct TPeer {
    TIdAddress Address;
    std::uint16_t Port = 0;
    bool Matches(const TIdEndpoint& from) const {
      return from.Address == Address && (Port == 0 || from.Port == Port);
    }
  };
  // A client's last word on a datagram from the peer: false drops it like a
  // stranger's and the wait goes on (a reply to an earlier request, say).
  using TAcceptReply = std::function<bool(std::string_view data)>;

  // The reply wait (see the top of this file): the first datagram from Peer
  // within Timeout (as ReceiveDatagram counts it) that Accept does not
  // refuse. Nothing when none comes in time.
  std::optional<TIdDatagram> ReceiveReply(const TPeer& peer, int timeout = kUseReceiveTimeout,
                                          const TAcceptReply& accept = {});

 protected:
  // EIdStopped once StopEvent is signaled.
  void RaiseIfStopped() const {
    if (StopEvent && StopEvent->Signaled()) throw EIdStopped();
  }

 private:
  void ApplyBroadcast();
  // ReceiveDatagram (Peer null: anyone may answer) and ReceiveReply.
  std::optional<TIdDatagram> Wait(const TPeer* peer, int timeout, const TAcceptReply& accept);
  TIdSocketHandle FBinding;
};

class TIdUDPClient : public TIdUDPBase {
 public:
  // Destination of SendDatagram: a server text (IdStack.h): a host name, a
  // dotted IPv4 address or an IPv6 literal.
  std::string Host;
  int Port = 0;

  // SendDatagramTo(Host, Port, Data); also remembers what Host stood for.
  void SendDatagram(std::string_view data);

  // The address (as text) and the port that the last SendDatagram went to,
  // so that a protocol client can accept a reply from there only. Empty and
  // 0 before the first send.
  // The text is written when asked for, not at every send.
  std::string PeerIP() const { return FPeerKnown ? FPeer.IP() : std::string(); }
  int PeerPort() const { return FPeer.Port; }
  TPeer Peer() const { return {FPeer.Address, FPeer.Port}; }

 private:
  TIdEndpoint FPeer;
  bool FPeerKnown = false;
};
