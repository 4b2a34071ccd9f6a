// Download against a real TFTP server (tftpd-hpa) on loopback.
#include <gtest/gtest.h>

#include <map>

#include "TftpTestServer.h"
#include "TftpTestSupport.h"
#include "platform/Classes.h"
#include "support/gtest/StreamBytes.h"
#include "support/servers/Isolation.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

namespace {

using tftptest::RealTftpServer;

// Every byte value, in an order that shows a block stored twice or skipped.
std::string Binary(std::size_t size, unsigned seed) {
  std::string s(size, '\0');
  std::uint32_t x = seed;
  for (auto& c : s) {
    x = x * 1664525u + 1013904223u;
    c = static_cast<char>(x >> 24);
  }
  return s;
}

const std::map<std::string, std::string>& Files() {
  static const std::map<std::string, std::string> files = {
      {"empty.bin", ""},
      {"k1000.bin", Binary(1000, 1)},
      {"k1024.bin", Binary(1024, 2)},
      {"k1400.bin", Binary(1400, 3)},
      {"test/ngn/zk/phone.cfg", Binary(2900, 4)},
      {"big.bin", Binary(5 * 1024 * 1024 + 333, 5)},
  };
  return files;
}

struct RealServer : ::testing::Test {
  void Fetch(RealTftpServer& server, int expectedBufferSize,
             const std::string& address = "127.0.0.1") {
    for (const auto& [name, content] : Files()) {
      SCOPED_TRACE(name);
      TIdTrivialFTP client;
      client.Host = address;
      client.Port = server.Port();
      client.ReceiveTimeout = 2000;
      client.RequestedBlockSize = 1400;
      TMemoryStream stream;
      client.Download(name, stream);
      EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(content.size()));
      EXPECT_TRUE(Bytes(stream) == content) << "content differs";
      EXPECT_EQ(client.BufferSize, expectedBufferSize);
      EXPECT_EQ(client.TransferHost, address);
      EXPECT_NE(client.TransferPort, server.Port());  // the server's own transfer port
    }
  }
};

TEST_F(RealServer, EveryFileByteForByteWithTheGrantedBlockSize) {
  RealTftpServer server(Files());
  Fetch(server, 1404);
}

// On an IPv6 address other than ::1, so that an answer from ::1 could not
// pass for the server's.
TEST_F(RealServer, EveryFileByteForByteOverIPv6) {
  RealTftpServer server(Files(), {}, kIsolatedIPv6[0]);
  Fetch(server, 1404, kIsolatedIPv6[0]);
}

TEST_F(RealServer, EveryFileByteForByteWhenOptionsAreRefused) {
  RealTftpServer server(Files(), {"-r", "blksize"});
  Fetch(server, 516);
}

TEST_F(RealServer, MissingFileCarriesTheServersText) {
  RealTftpServer server(std::map<std::string, std::string>{{"there.bin", "x"}});
  TIdTrivialFTP client;
  client.Host = "localhost";
  client.Port = server.Port();
  client.ReceiveTimeout = 2000;
  TMemoryStream stream;
  try {
    client.Download("not-there.bin", stream);
    FAIL() << "no exception";
  } catch (const EIdTFTPFileNotFound& e) {
    EXPECT_FALSE(e.Message().empty());
    EXPECT_NE(e.Message().find("not found"), std::string::npos) << e.Message();
  }
  EXPECT_EQ(stream.Size(), 0);
}

// With 8-byte blocks a file of half a megabyte needs more than 65536 blocks:
// the block numbers wrap and the file still arrives whole.
TEST_F(RealServer, BlockNumbersWrapOnALongTransfer) {
  const std::string content = Binary(65536 * 8 + 100, 6);
  RealTftpServer server(std::map<std::string, std::string>{{"long.bin", content}});
  TIdTrivialFTP client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.ReceiveTimeout = 3000;
  client.RequestedBlockSize = 8;
  // The wrap, not the time limit, is what this test is about: 65,549 round
  // trips take longer than the limit under a sanitizer or Wine.
  client.MaxTransferTimeMs = 15 * 60 * 1000;
  TMemoryStream stream;
  client.Download("long.bin", stream);
  EXPECT_EQ(client.BufferSize, 12);
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(Bytes(stream) == content) << "content differs";
}

}  // namespace
