#include "IdUDPBase.h"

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

std::string TIdUDPBase::ReceiveDatagram(std::string& fromIP, int& fromPort, int timeout) {
  fromIP.clear();
  fromPort = 0;
  if (timeout == -1) timeout = ReceiveTimeout;
  // ReceiveFrom writes the sender only when a datagram came, so a time-out
  // leaves the empty address and port 0 set above.
  std::string data;
  Binding().ReceiveFrom(timeout < 0 ? -1 : timeout, BufferSize, data, fromIP, fromPort);
  return data;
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
