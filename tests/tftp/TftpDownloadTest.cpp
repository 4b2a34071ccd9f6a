// Download against a scripted server on loopback: real sockets, real waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "TftpTestSupport.h"
#include "net/IdStopEvent.h"
#include "platform/Classes.h"
#include "support/gtest/StopLater.h"
#include "support/gtest/StreamBytes.h"
#include "support/servers/UdpPeer.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using tftptest::AcksOf;
using tftptest::DataPacket;
using tftptest::OackPacket;
using tftptest::OpcodeOf;
using tftptest::Pattern;
using tftptest::ScriptedServer;
using tftptest::Zeroed;

struct Download : ::testing::Test {
  Download() {
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.ReceiveTimeout = 1000;
    client.OnWorkBegin = [this](TIdUDPBase* sender, TWorkMode mode, std::int64_t max) {
      EXPECT_EQ(sender, &client);
      EXPECT_EQ(mode, wmRead);
      events.push_back("begin " + std::to_string(max));
    };
    client.OnWork = [this](TIdUDPBase*, TWorkMode, std::int64_t count) {
      events.push_back("work " + std::to_string(count));
    };
    client.OnWorkEnd = [this](TIdUDPBase*, TWorkMode) { events.push_back("end"); };
  }

  // Runs Download and returns how long it took, in milliseconds.
  long long Run(const std::string& fileName = "file") {
    const auto start = steady_clock::now();
    try {
      client.Download(fileName, stream);
    } catch (...) {
      elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
      throw;
    }
    elapsed = duration_cast<milliseconds>(steady_clock::now() - start).count();
    return elapsed;
  }

  UdpPeer peer;
  TIdTrivialFTP client;
  TMemoryStream stream;
  std::vector<std::string> events;
  long long elapsed = 0;
};

TEST_F(Download, SilentServerTimesOutAfterOneRequest) {
  client.ReceiveTimeout = 300;
  try {
    Run("test/ngn/zk/x.cfg");
    FAIL() << "no exception";
  } catch (const EIdTFTPException& e) {
    EXPECT_EQ(typeid(e), typeid(EIdTFTPException));
    EXPECT_EQ(e.Message(), "Timeout");
  }
  EXPECT_GE(elapsed, 250);
  EXPECT_LT(elapsed, 3000);
  std::this_thread::sleep_for(100ms);
  const auto got = peer.Received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].Data, BuildReadRequest("test/ngn/zk/x.cfg", "octet", 1500));
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(stream.Size(), 0);
}

TEST_F(Download, ThousandBytesWithoutOptionsThenTheFinalWait) {
  const std::string content = Pattern(1000);
  ScriptedServer{content}.Install(peer);
  stream.WriteBuffer("pre", 3);  // written behind what is there, never rewound
  client.TransferMode = tfNetAscii;
  client.RequestedBlockSize = 1400;
  Run();
  EXPECT_EQ(Bytes(stream), "pre" + content);
  EXPECT_EQ(stream.Position(), 1003);
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1, 2}));
  EXPECT_EQ(peer.Received()[0].Data, BuildReadRequest("file", "netascii", 1400));
  EXPECT_GE(elapsed, 450);  // the final wait for a repeated last block
  EXPECT_LT(elapsed, 3000);
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "work 512", "work 1000", "end"}));
  EXPECT_EQ(client.BufferSize, 516);
  EXPECT_EQ(client.TransferHost, "127.0.0.1");
  EXPECT_EQ(client.TransferPort, peer.Port());
  EXPECT_FALSE(client.Active());
}

TEST_F(Download, FileOfWholeBlocksEndsWithAnEmptyBlock) {
  const std::string content = Pattern(1024);
  ScriptedServer{content}.Install(peer);
  Run();
  EXPECT_EQ(Bytes(stream), content);
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1, 2, 3}));
  // The empty last block is reported too, with the total unchanged.
  EXPECT_EQ(events,
            (std::vector<std::string>{"begin 0", "work 512", "work 1024", "work 1024", "end"}));
}

TEST_F(Download, EmptyFile) {
  ScriptedServer{""}.Install(peer);
  Run();
  EXPECT_EQ(stream.Size(), 0);
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1}));
}

// The smallest block size a server may grant, what was asked for, and the
// largest allowed when more was asked.
TEST_F(Download, GrantedBlockSizeIsUsed) {
  struct Case {
    int Asked;
    int Granted;
  };
  for (const Case c : {Case{1400, 1400}, Case{1400, 8}, Case{65535, 65464}}) {
    SCOPED_TRACE(c.Granted);
    UdpPeer server;
    const std::string content = Pattern(static_cast<std::size_t>(c.Granted) * 3 / 2);
    ScriptedServer{content, c.Granted, std::to_string(c.Granted)}.Install(server);
    client.Port = server.Port();
    client.RequestedBlockSize = c.Asked;
    stream.Clear();
    Run();
    EXPECT_EQ(Bytes(stream), content);
    // Block 0 acknowledges the options; a block of the granted size is not
    // the last.
    EXPECT_EQ(AcksOf(server), (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(client.BufferSize, c.Granted + 4);
  }
}

// A repeat of the last block means our acknowledgement got lost: it is
// acknowledged again but never stored twice. An older block is stale: it is
// neither stored nor acknowledged.
TEST_F(Download, RepeatedBlockIsAcknowledgedButStoredOnce) {
  const std::string b1 = Pattern(512, 1), b2 = Pattern(512, 2), b3 = Pattern(10, 3);
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, b1));
    if (d.Data == BuildAckPacket(1) && AcksOf(p).size() == 1) {
      p.Reply(d, DataPacket(2, b2));
      p.Reply(d, DataPacket(1, b1));  // a late copy of block 1
      p.Reply(d, DataPacket(2, b2));  // and of block 2
    }
    if (d.Data == BuildAckPacket(2) && AcksOf(p).size() == 2) p.Reply(d, DataPacket(3, b3));
  });
  Run();
  EXPECT_EQ(Bytes(stream), b1 + b2 + b3);
  const auto acks = AcksOf(peer);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 1), 1);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 2), 2);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 3), 1);
}

// Blocks out of sequence are dropped, not acknowledged, and the transfer
// goes on with the block that is due. An option acknowledgement counts only
// as the server's first answer. Once the last block is stored, nothing comes
// after it.
TEST_F(Download, BlocksOutOfSequenceAreDropped) {
  const std::string b1 = Pattern(512, 1), b2 = Pattern(512, 2), b3 = Pattern(100, 3);
  struct Case {
    const char* Name;
    UdpPeer::Script Script;
    std::string Stored;
    std::vector<int> Acks;
  };
  const Case cases[] = {
      {"a gap: block 5 after block 1",
       [&](UdpPeer& p, const Datagram& d) {
         if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, b1));
         if (d.Data == BuildAckPacket(1)) {
           p.Reply(d, DataPacket(5, b2));
           p.Reply(d, DataPacket(2, b3));
         }
       },
       b1 + b3,
       {1, 2}},
      {"block 0 before block 1",
       [&](UdpPeer& p, const Datagram& d) {
         if (OpcodeOf(d.Data) != TFTP_RRQ) return;
         p.Reply(d, DataPacket(0, "zero"));
         p.Reply(d, DataPacket(1, b3));
       },
       b3,
       {1}},
      {"an option acknowledgement in the middle",
       [&](UdpPeer& p, const Datagram& d) {
         if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, b1));
         if (d.Data == BuildAckPacket(1)) {
           p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("8")));
           p.Reply(d, DataPacket(2, b2));
         }
         if (d.Data == BuildAckPacket(2)) p.Reply(d, DataPacket(3, b3));
       },
       b1 + b2 + b3,
       {1, 2, 3}},
      {"a second option acknowledgement",
       [&](UdpPeer& p, const Datagram& d) {
         if (OpcodeOf(d.Data) == TFTP_RRQ) {
           p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("512")));
           p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("8")));
         }
         if (d.Data == BuildAckPacket(0)) p.Reply(d, DataPacket(1, b1));
         if (d.Data == BuildAckPacket(1)) p.Reply(d, DataPacket(2, b3));
       },
       b1 + b3,
       {0, 1, 2}},
      {"a block after the last one, in the final wait",
       [&](UdpPeer& p, const Datagram& d) {
         if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, b3));
         if (d.Data == BuildAckPacket(1)) p.Reply(d, DataPacket(2, b2));
       },
       b3,
       {1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    UdpPeer server;
    server.SetScript(c.Script);
    client.Port = server.Port();
    stream.Clear();
    Run();
    EXPECT_EQ(Bytes(stream), c.Stored);
    EXPECT_EQ(AcksOf(server), c.Acks);
    EXPECT_EQ(client.BufferSize, 516);
  }
}

// After block 65535 the numbers go on with 0. A late copy of block 65535
// then is two blocks old: it is neither stored again nor acknowledged. Block
// size 8 keeps the 65537 blocks small.
TEST_F(Download, BlockNumbersWrapAndALateCopyFromBeforeTheWrapIsDropped) {
  constexpr long kBlocks = 65537;  // 1 to 65535, 0, then a short 1
  const std::string content = Pattern((kBlocks - 1) * 8 + 3);
  // The script's own state, as the peer may copy it, and by value, as it may
  // still run when the download has ended.
  peer.SetScript([content, sent = std::make_shared<long>(0)](UdpPeer& p, const Datagram& d) {
    auto block = [&](long index) {
      return DataPacket(static_cast<std::uint16_t>(index & 0xFFFF),
                        content.substr(static_cast<std::size_t>(index - 1) * 8, 8));
    };
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("8")));
    if (OpcodeOf(d.Data) != TFTP_ACK || DecodeWord(d.Data, 2) != (*sent & 0xFFFF) ||
        *sent == kBlocks)
      return;
    if (*sent == 65536) p.Reply(d, DataPacket(65535, "LATECOPY"));
    p.Reply(d, block(++*sent));
  });
  client.RequestedBlockSize = 8;
  // The wrap, not the time limit, is what this test is about: 65,537 round
  // trips take longer than the limit under a sanitizer or Wine.
  client.MaxTransferTimeMs = 15 * 60 * 1000;
  Run();
  EXPECT_EQ(stream.Size(), static_cast<std::int64_t>(content.size()));
  EXPECT_TRUE(Bytes(stream) == content) << "content differs";
  std::vector<int> expected{0};
  for (long i = 1; i <= kBlocks; ++i) expected.push_back(static_cast<int>(i & 0xFFFF));
  EXPECT_TRUE(AcksOf(peer) == expected) << AcksOf(peer).size() << " acknowledgements";
}

TEST_F(Download, ErrorPacketInTheFinalWaitFailsButKeepsTheData) {
  const std::string content = Pattern(700);
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, content.substr(0, 512)));
    if (d.Data == BuildAckPacket(1)) p.Reply(d, DataPacket(2, content.substr(512)));
    if (d.Data == BuildAckPacket(2)) p.Reply(d, BuildErrorPacket(3, "Disk full"));
  });
  EXPECT_THROW(
      {
        try {
          Run();
        } catch (const EIdTFTPAllocationExceeded& e) {
          EXPECT_EQ(e.Message(), "Disk full");
          throw;
        }
      },
      EIdTFTPAllocationExceeded);
  EXPECT_EQ(Bytes(stream), content);
  EXPECT_EQ(events.back(), "end");
  EXPECT_FALSE(client.Active());
}

TEST_F(Download, RepeatedLastBlockInTheFinalWaitIsAcknowledgedAndEndsAtOnce) {
  // The client's final wait for a repeated last block (ReceiveTimeout is
  // longer). Measured from the repeat, a client that ends at once takes a
  // moment; one that waits on, the rest of the final wait or all of it again.
  // Half the wait on either side: no busy machine stretches a moment that far.
  constexpr long long kFinalWaitMs = 500;
  std::atomic<long long> repeatSentAt{0};
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, "short"));
    if (d.Data == BuildAckPacket(1) && AcksOf(p).size() == 1) {
      repeatSentAt = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
      p.Reply(d, DataPacket(1, "short"));
    }
  });
  Run();
  const long long endedAt =
      duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  EXPECT_EQ(Bytes(stream), "short");
  ASSERT_TRUE(peer.WaitForCount(3));
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1, 1}));
  ASSERT_NE(repeatSentAt.load(), 0);
  EXPECT_LT(endedAt - repeatSentAt.load(), kFinalWaitMs / 2);
}

TEST_F(Download, AZeroByteDatagramFromTheServerIsSilence) {
  // An empty datagram has no opcode to act on: the transfer takes it for
  // silence, at once. Before the last block that fails the download as a
  // time-out does; in the final wait it ends the download with the file
  // whole. ReceiveTimeout is long, so a wait that went on shows.
  client.ReceiveTimeout = 4000;
  peer.SetScript([](UdpPeer& p, const Datagram& d) { p.Reply(d, ""); });
  try {
    Run();
    FAIL() << "no exception";
  } catch (const EIdTFTPException& e) {
    EXPECT_EQ(e.Message(), "Timeout");
  }
  EXPECT_LT(elapsed, 2000);
  EXPECT_EQ(stream.Size(), 0);

  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, "short"));
    if (d.Data == BuildAckPacket(1)) p.Reply(d, "");
  });
  Run();
  EXPECT_EQ(Bytes(stream), "short");
  EXPECT_LT(elapsed, 450);  // the final wait, cut short
}

TEST_F(Download, ServerErrorAnswersTheRequest) {
  peer.SetScript(
      [](UdpPeer& p, const Datagram& d) { p.Reply(d, BuildErrorPacket(1, "File not found")); });
  try {
    Run();
    FAIL() << "no exception";
  } catch (const EIdTFTPFileNotFound& e) {
    EXPECT_EQ(e.Message(), "File not found");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"begin 0", "end"}));
  EXPECT_FALSE(client.Active());
  EXPECT_EQ(client.TransferPort, peer.Port());
}

TEST_F(Download, DataFromAnotherPortIsIgnored) {
  const std::string b1 = Pattern(512, 1), b2 = Pattern(100, 2);
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, b1));
    if (d.Data == BuildAckPacket(1)) {
      p.SendFromSecond(d, DataPacket(2, "intruder"));
      std::this_thread::sleep_for(50ms);
      p.Reply(d, DataPacket(2, b2));
    }
  });
  Run();
  EXPECT_EQ(Bytes(stream), b1 + b2);
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1, 2}));
}

// The first answer must come from the address the request went to; another
// host that answers first is neither stored nor acknowledged.
TEST_F(Download, FirstAnswerFromAnotherAddressIsIgnored) {
  if (!PeerSendsFromItsOwnAddress()) GTEST_SKIP() << "Wine sends from 127.0.0.1";
  UdpPeer intruder("127.0.0.2");
  const std::string content = Pattern(300);
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) != TFTP_RRQ) return;
    intruder.SendTo(d, DataPacket(1, "forged"));
    std::this_thread::sleep_for(50ms);
    p.Reply(d, DataPacket(1, content));
  });
  Run();
  EXPECT_EQ(Bytes(stream), content);
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1}));
  EXPECT_TRUE(intruder.Received().empty());
}

// An IPv6 server answers from a transfer port of its own, in the family of
// the request: the transfer goes on there, the option acknowledgement and the
// blocks by the rules of any transfer, and whoever answers first from the
// other family's address (127.0.0.1, the same machine) is a stranger. A
// refused option acknowledgement is answered there too, with error 8.
TEST(DownloadIPv6, TheTransferPortIsTakenInTheFamilyOfTheRequest) {
  for (const char* grant : {"600", "4"}) {
    SCOPED_TRACE(std::string("grant ") + grant);
    UdpPeer listener("::1"), transfer("::1"), forger("127.0.0.1");
    const std::string content = Pattern(1000);
    ScriptedServer{content, 600}.Install(transfer);
    listener.SetScript([&](UdpPeer&, const Datagram& d) {
      if (OpcodeOf(d.Data) != TFTP_RRQ) return;
      forger.SendTo({"", "127.0.0.1", d.Port}, OackPacket(Zeroed("blksize") + Zeroed("512")));
      std::this_thread::sleep_for(50ms);
      transfer.SendTo(d, OackPacket(Zeroed("blksize") + Zeroed(grant)));
    });
    TIdTrivialFTP client;
    client.Host = "[::1]";
    client.Port = listener.Port();
    client.ReceiveTimeout = 1000;
    client.RequestedBlockSize = 1400;
    TMemoryStream stream;
    if (std::string(grant) == "600") {
      client.Download("file", stream);
      EXPECT_EQ(Bytes(stream), content);
      EXPECT_EQ(AcksOf(transfer), (std::vector<int>{0, 1, 2}));
    } else {
      EXPECT_THROW(client.Download("file", stream), EIdTFTPOptionNegotiationFailed);
      ASSERT_TRUE(transfer.WaitForCount(1));
      EXPECT_EQ(OpcodeOf(transfer.Received()[0].Data), TFTP_ERROR);
      EXPECT_EQ(DecodeWord(transfer.Received()[0].Data, 2), 8);
    }
    EXPECT_EQ(client.TransferHost, "::1");
    EXPECT_EQ(client.TransferPort, transfer.Port());
    EXPECT_EQ(listener.Received().size(), 1u);
    EXPECT_TRUE(forger.Received().empty());
  }
  // A packet the client cannot act on names the server as the host text
  // does, an IPv6 literal in brackets so that its port reads apart.
  UdpPeer server("::1");
  server.SetScript([](UdpPeer& p, const Datagram& d) { p.Reply(d, Hex("00 04 00 01")); });
  TIdTrivialFTP client;
  client.Port = server.Port();
  for (const char* host : {"::1", "[::1]"}) {
    client.Host = host;
    TMemoryStream stream;
    try {
      client.Download("file", stream);
      ADD_FAILURE() << "no exception";
    } catch (const EIdTFTPException& e) {
      EXPECT_EQ(e.Message(), "Unexpected operation from [::1]:" + std::to_string(server.Port()));
    }
  }
}

// Foreign datagrams do not restart the wait: it ends at its deadline.
TEST_F(Download, ForeignTrafficDoesNotStretchTheWait) {
  if (!PeerSendsFromItsOwnAddress()) GTEST_SKIP() << "Wine sends from 127.0.0.1";
  UdpPeer intruder("127.0.0.2");
  client.ReceiveTimeout = 400;
  std::promise<Datagram> request;
  peer.SetScript([&](UdpPeer&, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) request.set_value(d);
  });
  std::atomic<bool> stop{false};
  std::thread noise([&, arrived = request.get_future()]() mutable {
    if (arrived.wait_for(5s) != std::future_status::ready) return;
    const Datagram to = arrived.get();
    for (int i = 0; i < 60 && !stop; ++i) {  // bounded, should the wait never end
      intruder.SendTo(to, DataPacket(1, "noise"));
      std::this_thread::sleep_for(50ms);
    }
  });
  EXPECT_THROW(Run(), EIdTFTPException);
  stop = true;
  noise.join();
  EXPECT_GE(elapsed, 350);
  EXPECT_LT(elapsed, 2500);
  EXPECT_EQ(stream.Size(), 0);
}

// Packets the client cannot act on end the download; the message names the
// configured server, not the sender.
TEST_F(Download, UnexpectedOrTruncatedPackets) {
  const std::string unexpected =
      "Unexpected operation from 127.0.0.1:" + std::to_string(peer.Port());
  struct Case {
    const char* Name;
    std::string Packet;
    std::string Message;
  };
  const Case cases[] = {
      {"ACK", Hex("00 04 00 01"), unexpected},
      {"RRQ", BuildReadRequest("x", "octet", 512), unexpected},
      {"WRQ", Hex("00 02 78 00"), unexpected},
      {"opcode 0", Hex("00 00 00 01"), unexpected},
      {"opcode 7", Hex("00 07"), unexpected},
      {"opcode 65535", Hex("FF FF 00 01 41"), unexpected},
      {"one byte", Hex("03"), unexpected},
      {"DATA without block number", Hex("00 03 00"), unexpected},
      {"ERROR without code", Hex("00 05 00"), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    events.clear();
    peer.SetScript([&](UdpPeer& p, const Datagram& d) {
      if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, c.Packet);
    });
    try {
      Run();
      ADD_FAILURE() << "no exception";
    } catch (const EIdTFTPException& e) {
      EXPECT_EQ(typeid(e), typeid(EIdTFTPException));
      EXPECT_EQ(e.Message(), c.Message);
    }
    EXPECT_EQ(events.back(), "end");
  }
  // The unknown opcode counts even after the last block.
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, "x"));
    if (OpcodeOf(d.Data) == TFTP_ACK) p.Reply(d, Hex("00 04 00 01"));
  });
  stream.Clear();
  EXPECT_THROW(Run(), EIdTFTPException);
  EXPECT_EQ(Bytes(stream), "x");
}

// A failure while storing is told to the server with the matching code
// before it leaves Download.
TEST_F(Download, StoringFailureSendsAnErrorPacketFirst) {
  ScriptedServer{Pattern(2000)}.Install(peer);
  client.OnWork = [](TIdUDPBase*, TWorkMode, std::int64_t count) {
    if (count > 512) throw EIdTFTPAccessViolation("not allowed here");
  };
  EXPECT_THROW(Run(), EIdTFTPAccessViolation);
  ASSERT_TRUE(peer.WaitForCount(3));
  const auto got = peer.Received();
  EXPECT_EQ(got.back().Data, Hex("00 05 00 02") + "not allowed here" + Hex("00"));
  EXPECT_EQ(got.back().Port, got.front().Port);  // from the client's one socket
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1}));
  EXPECT_EQ(stream.Size(), 1024);  // the block was written before the handler refused it
  EXPECT_EQ(events.back(), "end");
}

TEST_F(Download, StreamThatCannotStoreGetsCodeZero) {
  struct FullStream : TMemoryStream {
    std::int64_t Write(const void* buffer, std::int64_t count) override {
      return TMemoryStream::Write(buffer, count > 100 ? 100 : count);
    }
  } full;
  ScriptedServer{Pattern(600)}.Install(peer);
  EXPECT_THROW(client.Download("file", full), EWriteError);
  ASSERT_TRUE(peer.WaitForCount(2));
  const auto got = peer.Received();
  EXPECT_EQ(got.back().Data.substr(0, 4), Hex("00 05 00 00"));
  EXPECT_EQ(got.back().Data.back(), '\0');
  EXPECT_TRUE(AcksOf(peer).empty());
  EXPECT_EQ(full.Size(), 100);
}

TEST_F(Download, StopsAtTheSizeLimitWithError3) {
  // A server that would send far more than the limit; the limit is made
  // small here so that reaching it takes three blocks, not 256 MiB.
  EXPECT_EQ(client.MaxDownloadSize, 256 * 1024 * 1024);
  client.MaxDownloadSize = 1100;
  ScriptedServer{Pattern(5000)}.Install(peer);
  try {
    Run();
    FAIL() << "no exception";
  } catch (const EIdTFTPAllocationExceeded& e) {
    EXPECT_EQ(e.Message(), "Disk full or allocation exceeded");
  }
  ASSERT_TRUE(peer.WaitForCount(4));
  const auto got = peer.Received();
  EXPECT_EQ(got.back().Data, Hex("00 05 00 03") + "Disk full or allocation exceeded" + Hex("00"));
  // Blocks 1 and 2 fit (1024 bytes); block 3 would pass the limit and is
  // neither stored nor acknowledged.
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{1, 2}));
  EXPECT_EQ(Bytes(stream), Pattern(5000).substr(0, 1024));
  EXPECT_EQ(events.back(), "end");
  EXPECT_FALSE(client.Active());

  // A file of exactly the limit still arrives whole.
  client.MaxDownloadSize = 1024;
  UdpPeer exact;
  ScriptedServer{Pattern(1024)}.Install(exact);
  client.Port = exact.Port();
  TMemoryStream whole;
  client.Download("file", whole);
  EXPECT_EQ(whole.Size(), 1024);
}

// A server that keeps every wait short but never ends: the whole download
// stops at its time limit, made short here, not at the next one-second wait.
TEST_F(Download, SlowServerIsStoppedAtTheTimeLimit) {
  EXPECT_EQ(client.MaxTransferTimeMs, 60 * 1000);
  client.MaxTransferTimeMs = 1000;
  const std::string content = Pattern(8 * 512);  // well over the limit at this pace
  // By value: the script may still be sleeping when the download has ended.
  peer.SetScript([content](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, DataPacket(1, content.substr(0, 512)));
    if (OpcodeOf(d.Data) != TFTP_ACK) return;
    const auto from = static_cast<std::size_t>(DecodeWord(d.Data, 2)) * 512;
    if (from > content.size()) return;
    std::this_thread::sleep_for(300ms);
    p.Reply(d, DataPacket(static_cast<std::uint16_t>(DecodeWord(d.Data, 2) + 1),
                          content.substr(from, 512)));
  });
  try {
    Run();
    FAIL() << "no exception";
  } catch (const EIdTFTPException& e) {
    EXPECT_EQ(typeid(e), typeid(EIdTFTPException));
    EXPECT_EQ(e.Message(), "Transfer timed out");
  }
  EXPECT_GE(elapsed, 950);
  EXPECT_LT(elapsed, 1900);
  // Every block that came in time is stored and acknowledged; then the server
  // is told why the transfer ends.
  const std::int64_t stored = stream.Size();
  EXPECT_GE(stored, 2 * 512);
  EXPECT_EQ(stored % 512, 0);
  EXPECT_EQ(Bytes(stream), content.substr(0, static_cast<std::size_t>(stored)));
  const auto blocks = static_cast<std::size_t>(stored / 512);
  ASSERT_TRUE(peer.WaitForCount(blocks + 2));
  EXPECT_EQ(AcksOf(peer).size(), blocks);
  EXPECT_EQ(peer.Received().back().Data, Hex("00 05 00 00") + "Transfer timed out" + Hex("00"));
  EXPECT_EQ(events.back(), "end");
  EXPECT_FALSE(client.Active());
}

// A block size the server may not grant is refused with error 8 before
// anything is acknowledged: below 8 or above 65464 (RFC 2348), more than was
// asked, or no number at all.
TEST_F(Download, OptionAcknowledgementsThatCannotBeUsed) {
  struct Case {
    std::string Value;
    int Asked;
    std::string Message;
  };
  const std::string kRange = " is not between 8 and 1400";
  const Case cases[] = {
      {"0", 1400, "Granted block size 0" + kRange},
      {"1", 1400, "Granted block size 1" + kRange},
      {"7", 1400, "Granted block size 7" + kRange},
      {"-8", 1400, "Granted block size -8" + kRange},
      {"1401", 1400, "Granted block size 1401" + kRange},
      {"65465", 65535, "Granted block size 65465 is not between 8 and 65464"},
      {"big", 1400, "Granted block size 'big' is not a valid integer value"},
      {"", 1400, "Granted block size '' is not a valid integer value"},
      {"4294967304", 1400, "Granted block size '4294967304' is out of the integer range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Value);
    UdpPeer server;
    server.SetScript([&](UdpPeer& p, const Datagram& d) {
      if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed(c.Value)));
      if (d.Data == BuildAckPacket(0)) p.Reply(d, DataPacket(1, Pattern(300)));
    });
    client.Port = server.Port();
    client.RequestedBlockSize = c.Asked;
    stream.Clear();
    events.clear();
    try {
      Run();
      ADD_FAILURE() << "no exception";
    } catch (const EIdTFTPOptionNegotiationFailed& e) {
      EXPECT_EQ(e.Message(), c.Message);
    }
    ASSERT_TRUE(server.WaitForCount(2));
    const auto got = server.Received();
    EXPECT_EQ(got.back().Data, Hex("00 05 00 08") + c.Message + Hex("00"));
    EXPECT_TRUE(AcksOf(server).empty());
    EXPECT_EQ(client.BufferSize, 516);
    EXPECT_EQ(stream.Size(), 0);
    EXPECT_EQ(events.back(), "end");
    EXPECT_FALSE(client.Active());
  }

  // An option acknowledgement that grants nothing keeps 512.
  client.Port = peer.Port();
  const std::string content = Pattern(600);
  peer.SetScript([&](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("tsize") + Zeroed("600")));
    if (d.Data == BuildAckPacket(0)) p.Reply(d, DataPacket(1, content.substr(0, 512)));
    if (d.Data == BuildAckPacket(1)) p.Reply(d, DataPacket(2, content.substr(512)));
  });
  stream.Clear();
  Run();
  EXPECT_EQ(Bytes(stream), content);
  EXPECT_EQ(client.BufferSize, 516);
}

TEST_F(Download, FailingWorkBeginSendsNothingAndLaterDownloadsStillReport) {
  client.OnWorkBegin = [](TIdUDPBase*, TWorkMode, std::int64_t) { throw EIdException("not now"); };
  EXPECT_THROW(Run(), EIdException);
  EXPECT_TRUE(events.empty());
  std::this_thread::sleep_for(100ms);
  EXPECT_TRUE(peer.Received().empty());

  client.OnWorkBegin = [this](TIdUDPBase*, TWorkMode, std::int64_t) { events.push_back("begin"); };
  ScriptedServer{"abc"}.Install(peer);
  Run();
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "work 3", "end"}));
}

TEST_F(Download, EachDownloadUsesAFreshSocket) {
  ScriptedServer{"one"}.Install(peer);
  client.SetActive(true);
  Run();
  const int first = peer.Received()[0].Port;
  EXPECT_FALSE(client.Active());
  ScriptedServer{"two"}.Install(peer);
  stream.Clear();
  Run();
  EXPECT_EQ(Bytes(stream), "two");
  EXPECT_NE(peer.Received().back().Port, first);
}

// A stop from another thread ends the download in each of its phases, within
// 100 ms of the Signal, and as a stop, never as a time-out (nor, after the
// last block, as the end of a good transfer). The server gets nothing more,
// not even an error packet (our socket closes; its next resend is refused);
// the stream keeps every block that arrived; the socket is closed and the
// work has ended. A stop before the download sends nothing at all.
TEST(DownloadStop, EachPhaseEndsAsStoppedAndKeepsWhatArrived) {
  const std::string file = Pattern(2048);
  const struct {
    const char* phase;
    std::optional<ScriptedServer> server;  // none: silent
    bool before;                           // signaled before Download
    std::string stored;
    std::vector<int> acks;
  } cases[] = {
      {"before the download", ScriptedServer{file}, true, "", {}},
      {"waiting for the first answer", std::nullopt, false, "", {}},
      {"transferring", ScriptedServer{file, 512, "", 2}, false, file.substr(0, 1024), {1, 2}},
      {"the final wait", ScriptedServer{file.substr(0, 100)}, false, file.substr(0, 100), {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.phase);
    UdpPeer peer;
    if (c.server) c.server->Install(peer);
    TIdTrivialFTP client;
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    // Far longer than the stop takes: a wait the stop does not wake ends
    // with "Timeout" instead, and fails the test.
    client.ReceiveTimeout = 2000;
    client.StopEvent = std::make_shared<TIdStopEvent>();
    int ends = 0;
    client.OnWorkEnd = [&ends](TIdUDPBase*, TWorkMode) { ++ends; };
    TMemoryStream stream;
    if (c.before) client.StopEvent->Signal();
    std::optional<StopLater> stop;
    if (!c.before) stop.emplace(client.StopEvent, 50ms);
    try {
      client.Download("file", stream);
      ADD_FAILURE() << "no exception";
    } catch (const EIdStopped& e) {
      EXPECT_EQ(e.Message(), "Stopped");
    } catch (const std::exception& e) {
      ADD_FAILURE() << e.what();
    }
    if (stop) {
      EXPECT_LT(stop->MillisecondsSinceSignal(), 100);
    }
    EXPECT_EQ(Bytes(stream), c.stored);
    EXPECT_FALSE(client.Active());
    EXPECT_EQ(ends, 1);
    const std::size_t sent = c.before ? 0 : 1 + c.acks.size();
    EXPECT_FALSE(peer.WaitForCount(sent + 1, 200ms));
    EXPECT_EQ(peer.Received().size(), sent);
    EXPECT_EQ(AcksOf(peer), c.acks);
  }
}

}  // namespace
