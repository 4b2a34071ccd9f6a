// The resolver's exchange against a scripted peer on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "DnsTestSupport.h"
#include "dns/IdDNSResolver.h"
#include "net/IdStopEvent.h"
#include "support/gtest/StopLater.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/TcpPeer.h"
#include "support/servers/UdpPeer.h"

namespace {

using namespace std::chrono_literals;
using Ms = std::chrono::milliseconds;

// Runs the resolver's UDP exchange against a peer whose replies are scripted, covering good
// answers, silence, foreign senders, header errors, cut messages and oversized ones. The fixture
// connects one resolver to one peer; a test installs a script, calls Lookup, then checks Results
// or the exception text. Replies are mostly built from the received query, so ID and questions
// match unless a test changes them on purpose. Several tests swap the script between lookups on
// the same resolver, so they also check what state survives an answer or a failure.
const std::string ExName = Hex("C0 0C");  // the echoed question's name

// Returns the message of an EIdException, or a fixed text on success, so a lookup that wrongly
// succeeds shows up as a plain string mismatch.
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
    // Make is captured by copy because the script runs later, when a query arrives, after
    // AnswerWith has returned.
    Peer.SetScript([make](UdpPeer& p, const Datagram& q) { p.Reply(q, make(q.Data)); });
  }

  UdpPeer Peer;
  TIdDNSResolver R;
};

TEST_F(ResolverTest, AnswerIsRead) {
  AnswerWith([](const std::string& q) {
    // ExName is a compression pointer to offset 12, just past the header, where the echoed first
    // question starts. The RDATA 7F000001 is 127.0.0.1.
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
  // Gives a query sent by mistake time to arrive; without the pause an empty list would prove
  // little.
  std::this_thread::sleep_for(200ms);
  EXPECT_TRUE(Peer.Received().empty());
}

TEST_F(ResolverTest, SilenceAndTinyAnswersTimeOut) {
  R.ReceiveTimeout = 1000;
  // The peer takes the query but sends nothing, so the lookup has to end by its own time-out.
  Peer.SetScript([](UdpPeer&, const Datagram&) {});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(LookupError(R), "TimedOut");
  const auto waited = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start);
  EXPECT_GE(waited.count(), 900);
  EXPECT_LE(waited.count(), 3000);

  // Four bytes or fewer (also an empty datagram) count as no answer.
  for (const std::string& tiny : {std::string(), Hex("0000"), Hex("00000000")}) {
    AnswerWith([tiny](const std::string& q) {
      // The replies are 0, 2 and 4 bytes long. The longer two start with the right ID, so it
      // cannot be the reason they are ignored. The empty case is split off because substr(2) on an
      // empty string throws.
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
    // Lets both forgeries arrive ahead of the real answer.
    std::this_thread::sleep_for(100ms);
    p.Reply(q, Answer(q.Data, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001"))));
  });
  R.Lookup("example.com");
  ASSERT_EQ(R.Results().Count(), 1);
  EXPECT_EQ(static_cast<TARecord*>(R.Results().Items(0))->IPAddress, "127.0.0.1");

  // Only foreign datagrams: the wait runs out as if nothing came.
  R.ReceiveTimeout = 800;
  Peer.SetScript([&other](UdpPeer& p, const Datagram& q) {
    // An accepted empty answer would end the lookup without an error, so "TimedOut" shows that
    // both datagrams were dropped.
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
  // This is still the record of the first lookup: an answer without records succeeds but leaves
  // the old results, so a count above 0 does not prove that the latest answer held any.
  EXPECT_EQ(R.Results().Count(), 1);
}

TEST_F(ResolverTest, TwoQuestionsEchoedAndTruncatedAnswer) {
  // Two types make two questions in one message. The reader must pass both to reach the records,
  // and QuestionType reports the first.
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
  // The name inside the RDATA is a pointer too, resolved against the whole message rather than the
  // record.
  EXPECT_EQ(static_cast<TMXRecord*>(R.Results().Items(1))->ExchangeServer, "example.com");

  // TC set and the message cut inside its last record: read as far as it goes.
  AnswerWith([](const std::string& q) {
    const std::string full =
        Answer(q, 0x8380, 2, 0, 0, RR(ExName, 1, Hex("7F000001")) + RR(ExName, 1, Hex("7F000002")));
    // Each record is 16 bytes: name 2, type 2, class 2, TTL 4, length 2, address 4. Dropping 8
    // leaves the second one half its TTL, so it is kept with TTL 0 and no data.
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
    // The reply is 29 + 12 + 600 = 641 bytes, over the 512 allowed; the lookup must fail rather
    // than read a shortened message.
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 16, std::string(600, 'x')));
  });
  EXPECT_EQ(LookupError(R), "Socket Error # 10040\r\nMessage too long.");
  // The next lookup goes through.
  AnswerWith([](const std::string& q) {
    return Answer(q, 0x8180, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
  });
  // BufferSize is still 512, but this reply is 29 + 16 = 45 bytes. Nothing of the oversized
  // datagram may disturb it.
  R.Lookup("example.com");
  EXPECT_EQ(R.Results().Count(), 1);
}

// Over TCP, against a scripted TCP peer: the query goes out framed, with an
// ID of its own, and the framed answer is read and checked as a datagram is.
class ResolverTcpTest : public testing::Test {
 protected:
  ResolverTcpTest() {
    R.ReceiveTimeout = 1000;
    R.QueryRecords = {qtSTAR};
  }
  // What LookupTcp raised against Peer, and how long it took.
  std::string TcpError(const TcpPeer& peer, long long* ms = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    std::string error = "(no error)";
    try {
      R.LookupTcp("example.com", {StubLookup::Addresses(peer.Address()).at(0),
                                  static_cast<std::uint16_t>(peer.Port())});
    } catch (const EIdSocketError& e) {
      error = std::to_string(e.ErrorCode());
    } catch (const EIdException& e) {
      error = e.Message();
    }
    if (ms != nullptr)
      *ms = std::chrono::duration_cast<Ms>(std::chrono::steady_clock::now() - start).count();
    return error;
  }
  TIdDNSResolver R;
};

// The answer is read whole, from both families, and each query has an ID of
// its own.
TEST_F(ResolverTcpTest, AFramedAnswerIsReadOnBothFamilies) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    std::vector<std::string> queries;
    TcpPeer peer(
        [&queries](TcpConnection& c) {
          const std::string q = c.ReadFramed();
          queries.push_back(q);
          const std::string a = Answer(q, 0x8580, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
          c.Send(Be16(static_cast<unsigned>(a.size())) + a);
          c.Stall();
        },
        address);
    EXPECT_EQ(TcpError(peer), "(no error)");
    ASSERT_EQ(R.Results().Count(), 1);
    EXPECT_EQ(static_cast<TARecord*>(R.Results().Items(0))->IPAddress, "127.0.0.1");
    EXPECT_EQ(TcpError(peer), "(no error)");
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_EQ(queries[1], R.QueryMessage());
    EXPECT_NE(queries[0].substr(0, 2), queries[1].substr(0, 2));
  }
}

// A hostile or broken server ends the exchange by its deadline (1 s
// here), with a failure that says what went wrong; never a hang, never a
// read past what the length announced.
TEST_F(ResolverTcpTest, AHostileServerEndsTheExchangeWithinTheDeadline) {
  const auto framed = [](const std::string& m) {
    return Be16(static_cast<unsigned>(m.size())) + m;
  };
  const struct {
    const char* name;
    std::function<void(TcpConnection&)> script;
    std::string error;
  } cases[] = {
      {"a length of 0",
       [](TcpConnection& c) {
         c.ReadFramed();
         c.Send(Hex("0000"));
         c.Stall();
       },
       "Empty TCP answer"},
      {"a length larger than what is sent, then a stall",
       [](TcpConnection& c) {
         c.ReadFramed();
         c.Send(Hex("0100") + std::string(10, 'x'));
         c.Stall();
       },
       "10060"},
      {"a close after one byte",
       [](TcpConnection& c) {
         c.ReadFramed();
         c.Send(Hex("00"));
       },
       "Connection Closed Gracefully."},
      {"an answer with another ID, and more bytes after it",
       [framed](TcpConnection& c) {
         std::string a = Answer(c.ReadFramed(), 0x8580, 1, 0, 0, RR(ExName, 1, Hex("7F000001")));
         a[1] = static_cast<char>(a[1] ^ 1);
         c.Send(framed(a) + framed(a));
         c.Stall();
       },
       "Invalid Header Id"},
      {"a length of 65535 that trickles in",
       [](TcpConnection& c) {
         c.ReadFramed();
         c.Trickle(Hex("FFFF") + std::string(65535, 'x'), 20ms);
       },
       "10060"},
      {"no answer at all",
       [](TcpConnection& c) {
         c.ReadFramed();
         c.Stall();
       },
       "10060"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TcpPeer peer(c.script);
    long long ms = 0;
    EXPECT_THAT(TcpError(peer, &ms), testing::StartsWith(c.error));
    EXPECT_LT(ms, 2500);  // the deadline and a generous margin: no hang
    EXPECT_EQ(R.Results().Count(), 0);
  }
}

// Nothing listening on the server's TCP port: refused, at once.
TEST_F(ResolverTcpTest, NothingListeningIsRefused) {
  R.ReceiveTimeout = 5000;
  const int port = ClosedTcpPort();
  try {
    R.LookupTcp("example.com",
                {StubLookup::Addresses("127.0.0.1").at(0), static_cast<std::uint16_t>(port)});
    ADD_FAILURE() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10061);
  }
}

// A stop from another thread ends the TCP wait within 100 ms, as it ends a
// UDP one.
TEST_F(ResolverTcpTest, AStopEndsTheTcpWaitAsStopped) {
  R.ReceiveTimeout = 10000;
  R.StopEvent = std::make_shared<TIdStopEvent>();
  TcpPeer peer([](TcpConnection& c) { c.Stall(); });
  StopLater stop(R.StopEvent, 50ms);
  EXPECT_EQ(TcpError(peer), "Stopped");
  EXPECT_LT(stop.MillisecondsSinceSignal(), 100);
}

}  // namespace
