// A TCP connection to one server, for an exchange that does not fit a
// datagram (a DNS answer with TC set, asked again over TCP).
//
// How waiting works. Every call takes one deadline, which the caller fixes
// once for the whole exchange (connect, write and read together), so that a
// server that accepts and then trickles its bytes cannot hold the caller
// past it. The socket is non-blocking from the start: each step tries what
// it can, then waits until the socket is ready or the deadline has passed,
// what is left rounded up to the next millisecond (IdDeadline.h), and tries
// again. Nothing here ever blocks without a deadline. The stop event, when
// given, is watched in the same wait (Linux poll, Windows select), as the UDP
// component watches it, so a stop ends the wait in flight at once with
// EIdStopped, and every later step before it starts.
//
// Failures are the Windows socket error codes of the UDP side
// (IdSocketErrors.h): 10061 for a refused connection, 10060 for a deadline
// that passed (connect, write or read alike), 10054 for a reset; a server
// that closes before the bytes asked for have come raises
// EIdConnClosedGracefully. One socket a connection, of the destination's
// family. The socket is closed at Disconnect, at a failed Connect and at the
// client's end.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "IdDeadline.h"
#include "IdSocketHandle.h"
#include "IdStopEvent.h"

class TIdTCPClient {
 public:
  // Starts the system's socket library when it is the first (IdStackStart).
  TIdTCPClient();
  ~TIdTCPClient();
  TIdTCPClient(const TIdTCPClient&) = delete;
  TIdTCPClient& operator=(const TIdTCPClient&) = delete;

  // The run's stop (IdStopEvent.h); none: the waits end only at the deadline
  // or when the socket is ready.
  std::shared_ptr<TIdStopEvent> StopEvent;

  // Connects to To (either family) before Deadline; a connection open
  // already is closed first.
  void Connect(const TIdEndpoint& to, TIdWaitClock::time_point deadline);
  // Sends every byte of Data before Deadline.
  void WriteAll(std::string_view data, TIdWaitClock::time_point deadline);
  // Reads exactly Count bytes into Into before Deadline; never more, so that
  // nothing past what was asked for is taken off the connection.
  void ReadExactly(char* into, std::size_t count, TIdWaitClock::time_point deadline);
  void Disconnect();
  bool Connected() const { return FHandle != -1; }

 private:
  enum TWaitResult { wrReady, wrTimedOut, wrStopped, wrInterrupted };

  // Waits until the socket is ready (for writing when ForWrite, else for
  // reading) or the deadline passes; raises EIdStopped or 10060.
  void AwaitReady(bool forWrite, TIdWaitClock::time_point deadline);
  void RaiseIfStopped() const {
    if (StopEvent && StopEvent->Signaled()) throw EIdStopped();
  }

  // The system's part, one file per system (IdTCPSocket.cpp,
  // IdTCPSocketWin.cpp). Open makes a non-blocking socket of To's family
  // and starts to connect: true when it connected at once, false while the
  // connection is under way; raises EIdSocketError otherwise.
  bool Open(const TIdEndpoint& to);
  // One wait of at most TimeoutMs (0: none) on the socket and the stop
  // event; a stop wins over a socket that is ready at the same moment. A
  // connection that failed counts as ready for writing.
  TWaitResult Wait(bool forWrite, int timeoutMs) const;
  // The outcome of a connection under way once the socket is ready: 0 or
  // the Windows code of its failure.
  int ConnectError() const;
  // What one send or receive did: the bytes (0 from Receive: the server
  // closed), or -1 when it would have blocked; raises EIdSocketError.
  long SendSome(std::string_view data);
  long ReceiveSome(char* into, std::size_t count);
  void CloseHandle();

  // The system's handle (Linux: the descriptor; Windows: a SOCKET); -1: none.
  std::intptr_t FHandle = -1;
};
