// The network components' failures. Each class names a kind of failure and
// carries a message ready to show the user.
#pragma once

#include <string>

#include "IdSocketErrors.h"
#include "platform/Exception.h"

// A socket call the system reported as failed. ErrorCode is the Windows
// socket error code (the errno values are mapped onto those codes, so that the
// messages read the same on every system); the message is "Socket Error # n",
// CR LF, and the code's text (empty for a code without one).
class EIdSocketError : public EIdException {
 public:
  explicit EIdSocketError(int errorCode);
  int ErrorCode() const noexcept { return FErrorCode; }

 private:
  int FErrorCode;
};

class EIdInvalidSocket : public EIdException {
 public:
  EIdInvalidSocket() : EIdException("Cannot allocate socket.") {}
};

class EIdSocketHandleError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdPackageSizeTooBig : public EIdSocketHandleError {
 public:
  EIdPackageSizeTooBig() : EIdSocketHandleError("Package Size Too Big.") {}
};

class EIdNotAllBytesSent : public EIdSocketHandleError {
 public:
  EIdNotAllBytesSent() : EIdSocketHandleError("Not all bytes sent.") {}
};

// A TCP server closed its side of the connection before the bytes a read
// asked for had come.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
};

class EIdDnsResolverError : public EIdException {
 public:
  using EIdException::EIdException;
};

// The system's socket library could not be started (Windows: WSAStartup).
class EIdStackError : public EIdException {
 public:
  using EIdException::EIdException;
};

class EIdStackInitializationFailed : public EIdStackError {
 public:
  EIdStackInitializationFailed() : EIdStackError("Winsock Initialization Error.") {}
};

// The socket library, or one of its functions, could not be loaded. The
// message is the failed step followed by ": " and the system's text.
class EIdWS2StubError : public EIdException {
 public:
  using EIdException::EIdException;
};

// The text of a socket error code (IdSocketErrors.h), empty for a code
// without one.
std::string SocketErrorText(int errorCode);

// The Windows socket error code for an errno value. An errno without a
// Windows counterpart is passed on unchanged: its message then shows the errno
// number with an empty text, which is honest and never collides with a
// Windows code (those all lie above 10000).
int WSACodeFromErrno(int err);

// The Windows socket error code for a getaddrinfo() failure.
int WSACodeFromGai(int gaiError, int err);
