// The resolver's exchange against a scripted peer on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <set>
#include <thread>

#include "DnsTestSupport.h"
#include "dns/IdDNSResolver.h"
#include "net/IdStopEvent.h"
#include "support/servers/UdpPeer.h"
#include "support/gtest/StopLater.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

const std::string ExName = Hex("C0 0C");  // the echoed question's name

std::string LookupError(TIdDNSResolver& r, const std::string& domain = "example.com") {
  try {
    r.Lookup(domain);
  } catch (const EIdException& e) {
    return e.Message();
  }
  return "(no error)";
}

class ResolverTest : public testing::Test {
 protected:
  ResolverTest() {
    R.Host = "127.0.0.1";
    R.Port = Peer.Port();
    R.ReceiveTimeout = 2000;
    R.QueryRecords = {qtSTAR};
  }
  // The peer answers every query with what Make builds from it.
  void AnswerWith(std::function<std::string(const std::string& query)> make) {
    Peer.SetScript([make](UdpPeer& p, const Datagram& q) { p.Reply(q, make(q.Data)); });
  }

  UdpPeer Peer;
  TIdDNSResolver R;
};

TEST_F(ResolverTest, AnswerIsRead) {
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8580, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
  });
  R.Lookup("example.com");
  ASSERT_EQ(R.Results().Count(), 1);
  EXPECT_EQ(static_cast<TARecord*>(R.Results().Items(0))->IPAddress, "127.0.0.1");
  ASSERT_EQ(Peer.Received().size(), 1u);
  EXPECT_EQ(Peer.Received()[0].Data, R.QueryMessage());
}

TEST_F(ResolverTest, EmptyQueryRecordsSendsNothing) {
  R.QueryRecords = {};
  EXPECT_EQ(LookupError(R), "Invalid Query Count 0");
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Peer.Received().empty());
}

TEST_F(ResolverTest, SilenceAndTinyAnswersTimeOut) {
  R.ReceiveTimeout = 1000;
  Peer.SetScript([](UdpPeer&, const Datagram&) {});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LookupError(R), "TimedOut");
  const auto waited = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 900);
  EXPECT_LE(waited.count(), 3000);

  // Four bytes or fewer (also an empty datagram) count as no answer.
  for (const std::string& tiny : {std::string(), Hex("0000"), Hex("00000000")}) {
    AnswerWith([tiny](const std::string& q) {
      return tiny.empty() ? tiny : q.substr(0, 2) + tiny.substr(2);
    });
    EXPECT_EQ(LookupError(R), "TimedOut") << tiny.size();
  }
}

// A stop ends the lookup as a stop, never as "TimedOut": from another thread
// while it waits, within 100 ms of the Signal, and then at once, before
// even the query goes out.
TEST_F(ResolverTest, AStopEndsTheLookupAsStopped) {
  R.StopEvent = std::make_shared<TIdStopEvent>();  // the peer stays silent
  {
    StopLater stop(R.StopEvent, 50ms);
    EXPECT_EQ(LookupError(R), "Stopped");
    EXPECT_LT(stop.MillisecondsSinceSignal(), 100);
  }
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LookupError(R), "Stopped");
  EXPECT_LT(std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count(), 100);
  EXPECT_FALSE(Peer.WaitForCount(2, 100ms));  // the first query only
}

TEST_F(ResolverTest, OtherSendersAreIgnored) {
  UdpPeer other("127.0.0.2");
  Peer.SetScript([&other](UdpPeer& p, const Datagram& q) {
    const std::string forged = Answer(q.Data, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("0A000001")));
    p.SendFromSecond(q, forged);  // same address, another port
    other.SendTo(q, forged);      // another address
    std::this_thread::sleep_for(100ms);
    p.Reply(q, Answer(q.Data, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001"))));
  });
  R.Lookup("example.com");
  ASSERT_EQ(R.Results().Count(), 1);
  EXPECT_EQ(static_cast<TARecord*>(R.Results().Items(0))->IPAddress, "127.0.0.1");

  // Only foreign datagrams: the wait runs out as if nothing came.
  R.ReceiveTimeout = 800;
  Peer.SetScript([&other](UdpPeer& p, const Datagram& q) {
    p.SendFromSecond(q, Answer(q.Data, 0x8180, 0, 0, 0, ""));
    other.SendTo(q, Answer(q.Data, 0x8180, 0, 0, 0, ""));
  });
  EXPECT_EQ(LookupError(R), "TimedOut");
}

// The ID a query went out with.
std::uint16_t SentId(const Datagram& query) {
  return BytesToWord(static_cast<std::uint8_t>(query.Data.at(0)),
                     static_cast<std::uint8_t>(query.Data.at(1)));
}

TEST_F(ResolverTest, HeaderChecksInOrder) {
  const std::string id = "Invalid Header Id ";  // and the ID of the query sent
  const std::string small = "Received Packet is too small. Less than 12 bytes ";
  const struct {
    std::function<std::string(const std::string&)> make;
    std::string error;
  } cases[] = {
      // another ID, with RCODE 3: the ID is checked first
      {[](const std::string& q) {
         std::string a = Answer(q, 0x8183, 0, 0, 0, "");
         a[1] = static_cast<char>(a[1] ^ 1);
         return a;
       },
       id},
      {[](const std::string& q) { return Answer(q, 0x8181, 0, 0, 0, ""); },
       "DNS Server Reports Query Format Error"},
      {[](const std::string& q) { return Answer(q, 0x8182, 0, 0, 0, ""); },
       "DNS Server Reports Query Server Error"},
      {[](const std::string& q) { return Answer(q, 0x8183, 0, 0, 0, ""); },
       "DNS Server Reports Query Name Error"},
      {[](const std::string& q) { return Answer(q, 0x8184, 0, 0, 0, ""); },
       "DNS Server Reports Query Not Implemented Error"},
      {[](const std::string& q) { return Answer(q, 0x8185, 0, 0, 0, ""); },
       "DNS Server Reports Query Refused Error"},
      {[](const std::string& q) { return Answer(q, 0x8189, 0, 0, 0, ""); },
       "Server Returned Unknown Error"},
      // RCODE 3 in an 11-byte answer: RCODE before size
      {[](const std::string& q) { return Answer(q, 0x8183, 0, 0, 0, "").substr(0, 11); },
       "DNS Server Reports Query Name Error"},
      {[](const std::string& q) { return Answer(q, 0x8180, 0, 0, 0, "").substr(0, 11); },
       small + "29"},
      // 20 bytes against the 29-byte query
      {[](const std::string& q) { return Answer(q, 0x8180, 0, 0, 0, "").substr(0, 20); },
       small + "30"},
  };
  for (const auto& c : cases) {
    AnswerWith(c.make);
    const std::string error = LookupError(R);
    ASSERT_FALSE(Peer.Received().empty());
    EXPECT_EQ(error, c.error == id ? id + std::to_string(SentId(Peer.Received().back())) : c.error);
  }
  // After every kind of failure the next lookup goes through.
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
  });
  R.Lookup("example.com");
  EXPECT_EQ(R.Results().Count(), 1);
}

// Every query draws its own ID from the system's random source, and the
// header keeps the last one. Among 32 random IDs two alike are no fault
// (about 1 in 130 runs), three distinct pairs would be (about 1 in 10^7): so
// at least 30 distinct IDs, and the steps from one to the next as varied,
// which a counter's are not.
TEST_F(ResolverTest, EveryQueryHasAnIdOfItsOwn) {
  AnswerWith([](const std::string& q) { return Answer(q, 0x8180, 0, 0, 0, ""); });
  std::vector<std::uint16_t> ids;
  for (int i = 0; i < 32; ++i) {
    R.Lookup("example.com");
    ASSERT_EQ(Peer.Received().size(), ids.size() + 1);
    ids.push_back(SentId(Peer.Received().back()));
    EXPECT_EQ(R.Header().ID, ids.back());
    EXPECT_NE(ids.back(), 65535);
  }
  std::set<unsigned> steps;
  for (std::size_t i = 1; i < ids.size(); ++i)
    steps.insert((ids[i] - ids[i - 1] + 65536u) % 65536u);
  EXPECT_GE(std::set<std::uint16_t>(ids.begin(), ids.end()).size(), 30u);
  EXPECT_GE(steps.size(), 29u);

  // An answer to the query before (its ID) is no answer to this one.
  std::uint16_t previous = ids.back();
  Peer.SetScript([&previous](UdpPeer& p, const Datagram& q) {
    std::string stale = Answer(q.Data, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("0A000001")));
    stale.replace(0, 2, Be16(previous));
    previous = SentId(q);
    p.Reply(q, stale);
  });
  for (int i = 0; i < 3; ++i) {
    const std::string error = LookupError(R);
    EXPECT_EQ(error, "Invalid Header Id " + std::to_string(R.Header().ID));
    EXPECT_EQ(R.Results().Count(), 0);
  }
}

TEST_F(ResolverTest, AnswerWithoutRecordsLeavesResults) {
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
  });
  R.Lookup("example.com");
  ASSERT_EQ(R.Results().Count(), 1);
  // All three counts 0.
  AnswerWith([](const std::string& q) { return Answer(q, 0x8180, 0, 0, 0, ""); });
  R.Lookup("example.com");
  EXPECT_EQ(R.Results().Count(), 1);
}

TEST_F(ResolverTest, TwoQuestionsEchoedAndTruncatedAnswer) {
  R.QueryRecords = {qtA, qtMX};
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8380,  // TC set
                  3, 0, 0,
                  RR(ExName, 1, Hex("7F000001")) + RR(ExName, 15, Hex("000A C0 0C")) +
                      RR(ExName, 1, Hex("7F00")));  // cut: RDLENGTH says 2 only
  });
  R.Lookup("example.com");
  ASSERT_EQ(R.Results().Count(), 3);
  EXPECT_EQ(R.Results().QuestionType, 1);
  EXPECT_EQ(R.Results().Items(0)->RecordType, qtA);
  EXPECT_EQ(static_cast<TMXRecord*>(R.Results().Items(1))->ExchangeServer, "example.com");

  // TC set and the message cut inside its last record: read as far as it goes.
  AnswerWith([](const std::string& q) {
    const std::string full =
        Answer(q, 0x8380, 2, 0, 0, RR(ExName, 1, Hex("7F000001")) + RR(ExName, 1, Hex("7F000002")));
    return full.substr(0, full.size() - 8);
  });
  EXPECT_EQ(LookupError(R), "(no error)");
  ASSERT_EQ(R.Results().Count(), 2);
  EXPECT_EQ(R.Results().Items(1)->RawData, "");
  EXPECT_EQ(R.Results().Items(1)->TTL, 0u);
}

TEST_F(ResolverTest, AnswerLongerThanBufferSize) {
  R.BufferSize = 512;
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 16, std::string(600, 'x')));
  });
  EXPECT_EQ(LookupError(R), "Socket Error # 10040\r\nMessage too long.");
  // The next lookup goes through.
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
  });
  R.Lookup("example.com");
  EXPECT_EQ(R.Results().Count(), 1);
}

}  // namespace
