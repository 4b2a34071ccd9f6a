// The TCP client's steps, the same on every system: each tries the socket,
// and waits for it (the per-system Wait) only when it would block.
#include "IdTCPClient.h"

#include "IdException.h"
#include "IdStack.h"

TIdTCPClient::TIdTCPClient() { IdStackStart(); }

TIdTCPClient::~TIdTCPClient() { Disconnect(); }

void TIdTCPClient::Disconnect() {
  if (Connected()) CloseHandle();
  FHandle = -1;
}

void TIdTCPClient::AwaitReady(bool forWrite, TIdWaitClock::time_point deadline) {
  for (;;) {
    RaiseIfStopped();
    const int left = MillisecondsLeft(deadline);
    if (left == 0) throw EIdSocketError(Id_WSAETIMEDOUT);
    switch (Wait(forWrite, left)) {
      case wrReady:
        return;
      case wrStopped:
        throw EIdStopped();
      case wrTimedOut:
      case wrInterrupted:
        break;  // the deadline decides, at the top
    }
  }
}

void TIdTCPClient::Connect(const TIdEndpoint& to, TIdWaitClock::time_point deadline) {
  Disconnect();
  RaiseIfStopped();
  try {
    if (Open(to)) return;
    AwaitReady(true, deadline);
    if (const int code = ConnectError(); code != 0) throw EIdSocketError(code);
  } catch (...) {
    Disconnect();
    throw;
  }
}

void TIdTCPClient::WriteAll(std::string_view data, TIdWaitClock::time_point deadline) {
  if (!Connected()) throw EIdSocketError(Id_WSAENOTCONN);
  while (!data.empty()) {
    RaiseIfStopped();
    const long sent = SendSome(data);
    if (sent < 0) {
      AwaitReady(true, deadline);
      continue;
    }
    data.remove_prefix(static_cast<std::size_t>(sent));
  }
}

void TIdTCPClient::ReadExactly(char* into, std::size_t count, TIdWaitClock::time_point deadline) {
  if (!Connected()) throw EIdSocketError(Id_WSAENOTCONN);
  while (count > 0) {
    // Waited for first: a read that finds bytes at once costs one wait more,
    // and the deadline is looked at before every read, so bytes that keep
    // coming slowly cannot carry the read past it.
    AwaitReady(false, deadline);
    const long got = ReceiveSome(into, count);
    if (got == 0) throw EIdConnClosedGracefully();
    if (got < 0) continue;
    into += got;
    count -= static_cast<std::size_t>(got);
  }
}
