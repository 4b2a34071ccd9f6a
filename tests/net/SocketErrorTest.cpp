/*
 * Checks the code and text that socket exceptions carry, and the class tree they are caught
 * through. Messages are built from Windows socket codes, so elsewhere errno values and failed
 * lookups are mapped to those codes first.
 */
#include <gtest/gtest.h>

#ifndef _WIN32
#include <netdb.h>
#endif

#include <cerrno>

#include "net/IdException.h"

namespace {

TEST(SocketError, MessageIsCodeLineBreakAndText) {
  const struct {
    int code;
    const char* message;
  } cases[] = {
      {10040, "Socket Error # 10040\r\nMessage too long."},
      {10035, "Socket Error # 10035\r\nOperation would block. "},
      {10066, "Socket Error # 10066\r\nDirectory not empty"},
      {11001, "Socket Error # 11001\r\nHost not found."},
      {11002, "Socket Error # 11002\r\n"},  // not in the table: empty text
      {71, "Socket Error # 71\r\n"},
  };
  // The comparison is exact: the trailing space of 10035 counts, and a code without text still
  // ends in its line break.
  for (const auto& c : cases) {
    const EIdSocketError e(c.code);
    EXPECT_EQ(e.Message(), c.message);
    EXPECT_EQ(e.ErrorCode(), c.code);
  }
}

#ifndef _WIN32  // Linux maps errno; Winsock gives the codes
TEST(SocketError, ErrnoAndLookupFailuresMapToWindowsCodes) {
  EXPECT_EQ(WSACodeFromErrno(EMSGSIZE), 10040);
  EXPECT_EQ(WSACodeFromErrno(ECONNRESET), 10054);
  EXPECT_EQ(WSACodeFromErrno(ENETUNREACH), 10051);
  EXPECT_EQ(WSACodeFromErrno(EAGAIN), 10035);
  EXPECT_EQ(WSACodeFromErrno(ENOTEMPTY), 10066);
  EXPECT_EQ(WSACodeFromErrno(EPROTO), EPROTO);  // no Windows counterpart: kept
  EXPECT_EQ(WSACodeFromGai(EAI_NONAME, 0), 11001);
  EXPECT_EQ(WSACodeFromGai(EAI_AGAIN, 0), 11002);
  // EAI_SYSTEM means the cause is in errno, so the second argument decides: ENETUNREACH gives
  // 10051.
  EXPECT_EQ(WSACodeFromGai(EAI_SYSTEM, ENETUNREACH), 10051);
}
#endif

TEST(SocketError, TreeAndFixedMessages) {
  EXPECT_EQ(EIdPackageSizeTooBig().Message(), "Package Size Too Big.");
  EXPECT_EQ(EIdNotAllBytesSent().Message(), "Not all bytes sent.");
  EXPECT_EQ(EIdInvalidSocket().Message(), "Cannot allocate socket.");
  // Binding to a const reference keeps the temporary alive to the end of the test, so what() is
  // still valid through the base references.
  const EIdSocketHandleError& handleError = EIdPackageSizeTooBig();
  const EIdException& root = handleError;
  const Exception& base = root;
  EXPECT_STREQ(base.what(), "Package Size Too Big.");
}

}  // namespace
