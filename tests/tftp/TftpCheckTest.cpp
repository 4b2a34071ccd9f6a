// The TFTP check through a real form, against a scripted and a real server.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "TftpTestServer.h"
#include "TftpTestSupport.h"
#include "app/uMain.h"
#include "platform/DateTime.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/FakeClock.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/UdpPeer.h"

namespace {

using tftptest::DataPacket;
using tftptest::OackPacket;
using tftptest::OpcodeOf;
using tftptest::Pattern;
using tftptest::ScriptedServer;
using tftptest::Zeroed;

using Lines = std::vector<std::string>;

const std::string kStamp = "15.12.2026 10:20:30";

struct TftpCheck : ::testing::Test {
  TftpCheck() {
    clock.NowValue = EncodeDateTime(2026, 12, 15, 10, 20, 30);
    form.IdTrivialFTP1->Port = peer.Port();
  }

  FakeClock clock;
  ScopedClock useClock{clock};
  FormOnScreen t;
  TForm1& form = t.form;
  RecordingScreen& screen = t.screen;
  UdpPeer peer;
};

TEST_F(TftpCheck, EmptyHostOrFileNameDoesNothing) {
  form.StatusPanels[0].Text = "before";
  form.checkTFTP("127.0.0.1", "");
  form.checkTFTP("", "file");
  EXPECT_TRUE(form.RichEdit1.Lines().empty());
  EXPECT_EQ(form.StatusPanels[0].Text, "before");
  EXPECT_TRUE(screen.Repaints.empty());
  EXPECT_TRUE(peer.Received().empty());
}

TEST_F(TftpCheck, CompleteDownload) {
  ScriptedServer{Pattern(1000)}.Install(peer);
  form.checkTFTP("127.0.0.1", "test/ngn/zk/file.cfg");
  EXPECT_EQ(form.RichEdit1.Lines(),
            (Lines{kStamp, "Checking 127.0.0.1 ... OK", "Filesize=1000", ""}));
  EXPECT_EQ(screen.Repaints, (Lines{"Checking TFTP..."}));
  EXPECT_EQ(form.IdTrivialFTP1->Host, "127.0.0.1");
  // The window's settings: netascii, block size 1400.
  EXPECT_EQ(peer.Received()[0].Data, BuildReadRequest("test/ngn/zk/file.cfg", "netascii", 1400));
}

TEST_F(TftpCheck, SilentServer) {
  form.checkTFTP("127.0.0.1", "file");
  EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, "Checking 127.0.0.1 ... Error", ""}));
}

TEST_F(TftpCheck, FailureAfterDataShowsErrorAndSize) {
  // Grants 1400, sends one full block, then falls silent.
  ScriptedServer server{Pattern(5000), 1400, "1400", 1};
  server.Install(peer);
  form.checkTFTP("127.0.0.1", "file");
  EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, "Checking 127.0.0.1 ... Error",
                                           "Checking 127.0.0.1 ... OK", "Filesize=1400", ""}));
}

TEST_F(TftpCheck, DownloadThatPassesTheLimitEndsLikeAnyFailureAfterData) {
  form.IdTrivialFTP1->MaxDownloadSize = 2800;  // two blocks of 1400
  ScriptedServer server{Pattern(10000), 1400, "1400"};
  server.Install(peer);
  form.checkTFTP("127.0.0.1", "file");
  EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, "Checking 127.0.0.1 ... Error",
                                           "Checking 127.0.0.1 ... OK", "Filesize=2800", ""}));
}

TEST_F(TftpCheck, EmptyFileShowsNeitherOkNorError) {
  ScriptedServer{""}.Install(peer);
  form.checkTFTP("127.0.0.1", "file");
  EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, ""}));
}

// A block size the server may not grant ends the check before any data is
// taken: a block size of 1 would otherwise be used, and a value that is no
// number is refused the same way.
TEST_F(TftpCheck, RefusedBlockSizeShowsTheErrorLineAlone) {
  for (const std::string grant : {"1", "x"}) {
    SCOPED_TRACE(grant);
    UdpPeer server;
    ScriptedServer{Pattern(3), 1, grant}.Install(server);
    form.IdTrivialFTP1->Port = server.Port();
    form.RichEdit1.Clear();
    std::string error;
    form.OnCheckDone = [&](const TCheckFound& found) { error = found.Error; };
    form.checkTFTP("127.0.0.1", "file");
    EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, "Checking 127.0.0.1 ... Error", ""}));
    EXPECT_EQ(error.rfind("Granted block size ", 0), 0u) << error;
    ASSERT_TRUE(server.WaitForCount(2));
    EXPECT_EQ(server.Received().back().Data.substr(0, 4), Hex("00 05 00 08"));
  }
}

// The whole download ends at its time limit (made short here) although each
// block comes well within the one-second wait: Error, then what did arrive.
TEST_F(TftpCheck, SlowServerEndsAtTheTimeLimitWithErrorAndSize) {
  form.IdTrivialFTP1->MaxTransferTimeMs = 600;
  const std::string content = Pattern(5 * 1400);
  // Blocks 1 and 2 come within 300 ms, block 3 only after 900 ms. By value:
  // the script is still sleeping when the check has ended.
  peer.SetScript([content](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("1400")));
    if (OpcodeOf(d.Data) != TFTP_ACK) return;
    const int next = DecodeWord(d.Data, 2) + 1;
    if (next == 2) std::this_thread::sleep_for(std::chrono::milliseconds(300));
    if (next == 3) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    if (next <= 3)
      p.Reply(d, DataPacket(static_cast<std::uint16_t>(next),
                            content.substr(static_cast<std::size_t>(next - 1) * 1400, 1400)));
  });
  std::string error;
  form.OnCheckDone = [&](const TCheckFound& found) { error = found.Error; };
  form.checkTFTP("127.0.0.1", "file");
  EXPECT_EQ(form.RichEdit1.Lines(), (Lines{kStamp, "Checking 127.0.0.1 ... Error",
                                           "Checking 127.0.0.1 ... OK", "Filesize=2800", ""}));
  EXPECT_EQ(error, "Transfer timed out");
}

TEST_F(TftpCheck, AgainstARealServer) {
  // netascii would turn line ends into CR LF: these files have none.
  const std::map<std::string, std::string> files = {
      {"k1000.cfg", Pattern(1000, 1)},
      {"k1024.cfg", Pattern(1024, 2)},
      {"test/ngn/zk/k1400.cfg", Pattern(1400, 3)},
      {"big.cfg", Pattern(3 * 1024 * 1024 + 17, 4)},
  };
  tftptest::RealTftpServer server(files);
  form.IdTrivialFTP1->Port = server.Port();
  Lines expected;
  for (const auto& [name, content] : files) {
    form.checkTFTP("127.0.0.1", name);
    expected.insert(expected.end(), {kStamp, "Checking 127.0.0.1 ... OK",
                                     "Filesize=" + std::to_string(content.size()), ""});
  }
  form.checkTFTP("127.0.0.1", "missing.cfg");
  expected.insert(expected.end(), {kStamp, "Checking 127.0.0.1 ... Error", ""});
  EXPECT_EQ(form.RichEdit1.Lines(), expected);
}

// The same server on ::1, named as an INI would: bare, in brackets, or by a
// name that has only an IPv6 address. The report names it as given.
TEST_F(TftpCheck, AgainstARealServerOnIPv6) {
  const std::string content = Pattern(3000, 5);
  tftptest::RealTftpServer server({{"k3000.cfg", content}}, {}, "::1");
  form.IdTrivialFTP1->Port = server.Port();
  const StubLookup names(std::map<std::string, std::string>{{"tftp6.test", "::1"}});
  Lines expected;
  for (const std::string host : {"::1", "[::1]", "tftp6.test"}) {
    form.checkTFTP(host, "k3000.cfg");
    expected.insert(expected.end(), {kStamp, "Checking " + host + " ... OK", "Filesize=3000", ""});
    EXPECT_EQ(form.IdTrivialFTP1->TransferHost, "::1");
  }
  EXPECT_EQ(form.RichEdit1.Lines(), expected);
}

}  // namespace
