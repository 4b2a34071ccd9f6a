// Download against a scripted server on loopback: real sockets, real waits.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include "TftpTestSupport.h"
#include "platform/Classes.h"
#include "support/StreamBytes.h"
#include "support/UdpPeer.h"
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

TEST_F(Download, GrantedBlockSizeIsUsed) {
  const std::string content = Pattern(1500);
  ScriptedServer server{content, 1400, "1400"};
  server.Install(peer);
  client.RequestedBlockSize = 1400;
  Run();
  EXPECT_EQ(Bytes(stream), content);
  // Block 0 acknowledges the options; 1400 bytes is a full block, not the last.
  EXPECT_EQ(AcksOf(peer), (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(client.BufferSize, 1404);
}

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
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 1), 2);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 2), 2);
  EXPECT_EQ(std::count(acks.begin(), acks.end(), 3), 1);
}

// After block 65535 the numbers start again at 0 (or, with some servers, 1).
TEST_F(Download, BlockNumbersWrap) {
  const std::vector<std::vector<int>> runs = {{65534, 65535, 0, 1, 2}, {65535, 1, 2}};
  for (const auto& numbers : runs) {
    SCOPED_TRACE(numbers.size());
    UdpPeer server;
    client.Port = server.Port();
    stream.Clear();
    std::string expected;
    for (std::size_t i = 0; i < numbers.size(); ++i)
      expected += Pattern(i + 1 == numbers.size() ? 7 : 512, static_cast<unsigned>(i));
    server.SetScript([&](UdpPeer& p, const Datagram& d) {
      std::size_t next = 0;
      if (OpcodeOf(d.Data) == TFTP_ACK) {
        const int acked = DecodeWord(d.Data, 2);
        while (next < numbers.size() && numbers[next] != acked) ++next;
        ++next;
      }
      if (next < numbers.size())
        p.Reply(d, DataPacket(
                       static_cast<std::uint16_t>(numbers[next]),
                       Pattern(next + 1 == numbers.size() ? 7 : 512, static_cast<unsigned>(next))));
    });
    Run();
    EXPECT_EQ(Bytes(stream), expected);
    EXPECT_EQ(AcksOf(server), numbers);
  }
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

// Foreign datagrams do not restart the wait: it ends at its deadline.
TEST_F(Download, ForeignTrafficDoesNotStretchTheWait) {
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

TEST_F(Download, OptionAcknowledgementsThatCannotBeUsed) {
  // A block size with no room for data is refused with error 8.
  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("blksize") + Zeroed("0")));
  });
  EXPECT_THROW(Run(), EIdTFTPOptionNegotiationFailed);
  ASSERT_TRUE(peer.WaitForCount(2));
  EXPECT_EQ(peer.Received().back().Data.substr(0, 4), Hex("00 05 00 08"));
  EXPECT_EQ(client.BufferSize, 516);
  EXPECT_TRUE(AcksOf(peer).empty());

  // A value that is no number ends the download with the conversion error.
  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    if (OpcodeOf(d.Data) == TFTP_RRQ) p.Reply(d, OackPacket(Zeroed("BLKSIZE") + Zeroed("big")));
  });
  events.clear();
  EXPECT_THROW(Run(), std::invalid_argument);
  EXPECT_EQ(events.back(), "end");
  EXPECT_FALSE(client.Active());

  // An option acknowledgement that grants nothing keeps 512.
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

}  // namespace
