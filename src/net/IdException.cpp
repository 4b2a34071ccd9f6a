/*
 * Turns a socket error code into its text and the exception's message, through a switch generated
 * from the shared list.
 */
#include "IdException.h"

#include "IdSocketErrors.h"

namespace {

std::string SocketErrorMessage(int errorCode) {
  return "Socket Error # " + std::to_string(errorCode) + "\r\n" + SocketErrorText(errorCode);
}

}  // namespace

EIdSocketError::EIdSocketError(int errorCode)
    : EIdException(SocketErrorMessage(errorCode)), FErrorCode(errorCode) {}

std::string SocketErrorText(int errorCode) {
  switch (errorCode) {
#define TOLVANE_SOCKET_ERROR_TEXT(Name, Code, Text) \
  case Code:                                        \
    return Text;
    // Expands to one case per entry, so a code listed twice fails to compile.
    TOLVANE_SOCKET_ERRORS(TOLVANE_SOCKET_ERROR_TEXT)
#undef TOLVANE_SOCKET_ERROR_TEXT
    default:
      return {};
  }
}
