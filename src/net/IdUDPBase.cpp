#include "IdUDPBase.h"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "IdException.h"
#include "IdStack.h"

void TIdUDPBase::SetActive(bool value) {
  if (value == Active()) return;
  if (value) {
    FBinding.AllocateSocket();
    try {
      ApplyBroadcast();
    } catch (...) {
      FBinding.CloseSocket();
      throw;
    }
  } else {
    FBinding.CloseSocket();
  }
}

void TIdUDPBase::ApplyBroadcast() {
  if (FBinding.Broadcast() != BroadcastEnabled) FBinding.SetBroadcast(BroadcastEnabled);
}

TIdSocketHandle& TIdUDPBase::Binding() {
  SetActive(true);
  // BroadcastEnabled is a plain setting that may change while the socket is
  // open; the socket follows it from its next use on, so that it never sends
  // under a permission the setting no longer gives, or lacks one it gives.
  ApplyBroadcast();
  return FBinding;
}

void TIdUDPBase::SendDatagramTo(const std::string& toHost, int toPort, const std::string& data) {
  const std::string ip = ResolveHost(toHost);
  const long sent = Binding().SendTo(ip, toPort, data);
  if (sent < static_cast<long>(data.size())) throw EIdNotAllBytesSent();
}

namespace {

using WaitClock = std::chrono::steady_clock;

// The one rounding rule of every wait: what is left until the deadline,
// rounded up to the next whole millisecond, so that no wait ends before its
// deadline; 0 once the deadline has passed.
int MillisecondsLeft(WaitClock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - WaitClock::now());
  if (left.count() <= 0) return 0;
  return static_cast<int>(std::min<long long>(left.count(), std::numeric_limits<int>::max()));
}

}  // namespace

std::string TIdUDPBase::Wait(const TPeer* peer, std::string& fromIP, int& fromPort, int timeout,
                             const TAcceptReply& accept) {
  fromIP.clear();
  fromPort = 0;
  if (timeout == -1) timeout = ReceiveTimeout;
  const bool unlimited = timeout < 0;
  const auto deadline = WaitClock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout);
  const auto fromPeer = [peer](const TIdReceived& r) {
    return peer == nullptr || peer->Matches(r.IP, r.Port);
  };
  int wait = unlimited ? -1 : timeout;
  for (;;) {
    TIdReceived r = Binding().ReceiveFrom(wait, BufferSize);
    switch (r.Kind) {
      case TIdReceived::rkNothing:
        return {};
      case TIdReceived::rkDatagram:
        if (fromPeer(r) && (!accept || accept(r.Data))) {
          fromIP = std::move(r.IP);
          fromPort = r.Port;
          return std::move(r.Data);
        }
        break;
      case TIdReceived::rkTooLong:
        // A stranger's oversize datagram is as foreign as any other of its
        // datagrams; only the peer's own fails the exchange.
        if (fromPeer(r)) throw EIdSocketError(Id_WSAEMSGSIZE);
        break;
      case TIdReceived::rkRefused:
        // A system that does not say whom the refusal is about gets the
        // benefit of the doubt: it is taken to be about the peer.
        if (r.IP.empty() || fromPeer(r)) throw EIdSocketError(Id_WSAECONNRESET);
        break;
      case TIdReceived::rkInterrupted:
        break;
    }
    if (unlimited) continue;
    wait = MillisecondsLeft(deadline);
    if (wait == 0) return {};
  }
}

std::string TIdUDPBase::ReceiveDatagram(std::string& fromIP, int& fromPort, int timeout) {
  return Wait(nullptr, fromIP, fromPort, timeout, {});
}

std::string TIdUDPBase::ReceiveReply(const TPeer& peer, std::string& fromIP, int& fromPort,
                                     int timeout, const TAcceptReply& accept) {
  return Wait(&peer, fromIP, fromPort, timeout, accept);
}

std::string TIdUDPBase::ReceiveDatagram(int timeout) {
  std::string ip;
  int port = 0;
  return ReceiveDatagram(ip, port, timeout);
}

void TIdUDPClient::SendDatagram(const std::string& data) {
  const std::string ip = ResolveHost(Host);
  FPeerIP = ip;
  FPeerPort = Port;
  const long sent = Binding().SendTo(ip, Port, data);
  if (sent < static_cast<long>(data.size())) throw EIdNotAllBytesSent();
}
