#include "IdUDPBase.h"

#include <chrono>
#include <utility>

#include "IdDeadline.h"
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

void TIdUDPBase::SendDatagramTo(const std::string& toHost, int toPort, std::string_view data) {
  RaiseIfStopped();
  const TIdAddress address = ResolveHost(toHost, Family);
  RaiseIfStopped();  // the lookup could not be woken
  LastAddress = address;
  const long sent = Binding().SendTo({address, static_cast<std::uint16_t>(toPort)}, data);
  if (sent < static_cast<long>(data.size())) throw EIdNotAllBytesSent();
}

void TIdUDPBase::SendDatagramTo(const TIdEndpoint& to, std::string_view data) {
  RaiseIfStopped();
  LastAddress = to.Address;
  const long sent = Binding().SendTo(to, data);
  if (sent < static_cast<long>(data.size())) throw EIdNotAllBytesSent();
}

std::optional<TIdDatagram> TIdUDPBase::Wait(const TPeer* peer, int timeout,
                                            const TAcceptReply& accept) {
  if (timeout == kUseReceiveTimeout) timeout = ReceiveTimeout;
  const bool unlimited = timeout < 0;
  const auto deadline = TIdWaitClock::now() + std::chrono::milliseconds(unlimited ? 0 : timeout);
  const auto fromPeer = [peer](const TIdReceived& r) {
    return peer == nullptr || peer->Matches(r.From);
  };
  // Held for the whole wait, whatever becomes of StopEvent meanwhile.
  const std::shared_ptr<TIdStopEvent> stop = StopEvent;
  int wait = unlimited ? -1 : timeout;
  for (;;) {
    if (stop && stop->Signaled()) throw EIdStopped();
    const TIdReceived r = Binding().ReceiveFrom(wait, BufferSize, stop.get());
    switch (r.Kind) {
      case TIdReceived::rkStopped:
        throw EIdStopped();
      case TIdReceived::rkNothing:
        return std::nullopt;
      case TIdReceived::rkDatagram:
        if (fromPeer(r) && (!accept || accept(r.Data))) return TIdDatagram{r.Data, r.From};
        break;
      case TIdReceived::rkTooLong:
        // A stranger's oversize datagram is as foreign as any other of its
        // datagrams; only the peer's own fails the exchange.
        if (fromPeer(r)) throw EIdSocketError(Id_WSAEMSGSIZE);
        break;
      case TIdReceived::rkRefused:
        // A system that does not say whom the refusal is about gets the
        // benefit of the doubt: it is taken to be about the peer.
        if (!r.FromKnown || fromPeer(r)) throw EIdSocketError(Id_WSAECONNRESET);
        break;
      case TIdReceived::rkInterrupted:
        break;
    }
    if (unlimited) continue;
    wait = MillisecondsLeft(deadline);
    if (wait == 0) return std::nullopt;
  }
}

std::optional<TIdDatagram> TIdUDPBase::ReceiveDatagram(int timeout) {
  return Wait(nullptr, timeout, {});
}

std::optional<TIdDatagram> TIdUDPBase::ReceiveReply(const TPeer& peer, int timeout,
                                                    const TAcceptReply& accept) {
  return Wait(&peer, timeout, accept);
}

void TIdUDPClient::SendDatagram(std::string_view data) {
  RaiseIfStopped();
  const TIdAddress address = ResolveHost(Host, Family);
  RaiseIfStopped();  // the lookup could not be woken
  FPeer = {address, static_cast<std::uint16_t>(Port)};
  FPeerKnown = true;
  SendDatagramTo(FPeer, data);
}
