#include <gtest/gtest.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <thread>

#include "net/IdException.h"
#include "net/IdStack.h"
#include "net/IdStopEvent.h"
#include "net/IdUDPBase.h"
#ifndef _WIN32
#include "support/gtest/ForbiddenSystemLookup.h"
#endif
#include "support/gtest/StubLookup.h"
#include "support/servers/UdpPeer.h"
#include "support/gtest/StopLater.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// A client aimed at a scripted peer that echoes what it gets.
struct Echo : ::testing::Test {
  Echo() {
    peer.SetScript([](UdpPeer& p, const Datagram& d) { p.Reply(d, d.Data); });
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
  }
  UdpPeer peer;
  TIdUDPClient client;
};

// The bytes of what a wait brought; "(nothing)" when the time ran out, so
// that an empty datagram and no datagram read apart.
std::string Text(const std::optional<TIdDatagram>& d) {
  return d ? std::string(d->Data) : "(nothing)";
}

long long MillisecondsOf(const std::function<void()>& f) {
  const auto start = steady_clock::now();
  f();
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// The receive tests run twice: as today, one blocking read per datagram, and
// with a stop event that is never signaled, where each wait watches the
// socket and the event together and then reads. Both must read alike.
struct EchoWaits : Echo, ::testing::WithParamInterface<bool> {
  EchoWaits() {
    if (GetParam()) client.StopEvent = std::make_shared<TIdStopEvent>();
  }
};
INSTANTIATE_TEST_SUITE_P(, EchoWaits, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Stoppable" : "Plain"; });

TEST_P(EchoWaits, SendsAndReceivesWithSenderAddress) {
  client.SendDatagram("hello");
  const auto d = client.ReceiveDatagram(2000);
  EXPECT_EQ(Text(d), "hello");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FromIP(), "127.0.0.1");
  EXPECT_EQ(d->FromPort(), peer.Port());
  EXPECT_EQ(client.PeerIP(), "127.0.0.1");
  EXPECT_EQ(client.PeerPort(), peer.Port());
  EXPECT_TRUE(client.Peer().Matches(d->From));
}

TEST_P(EchoWaits, ReceiveTimeoutModes) {
  peer.SetScript(nullptr);  // silent
  client.SendDatagram("x");
  // 0: no wait at all. Were 0 taken for ReceiveTimeout, it would wait all
  // of it: half of it is a margin no busy machine eats up.
  client.ReceiveTimeout = 4000;
  EXPECT_LT(MillisecondsOf([&] { EXPECT_EQ(Text(client.ReceiveDatagram(0)), "(nothing)"); }), 2000);
  // A positive wait.
  const auto waited =
      MillisecondsOf([&] { EXPECT_EQ(Text(client.ReceiveDatagram(150)), "(nothing)"); });
  EXPECT_GE(waited, 140);
  EXPECT_LT(waited, 1000);
  // kUseReceiveTimeout takes ReceiveTimeout, and is the default.
  client.ReceiveTimeout = 120;
  EXPECT_GE(MillisecondsOf([&] { client.ReceiveDatagram(TIdUDPBase::kUseReceiveTimeout); }), 110);
  EXPECT_GE(MillisecondsOf([&] { client.ReceiveDatagram(); }), 110);
  // kWaitForever waits without limit: a datagram that comes late is still
  // taken.
  peer.SetScript([](UdpPeer& p, const Datagram& d) {
    std::this_thread::sleep_for(300ms);
    p.Reply(d, "late");
  });
  client.SendDatagram("y");
  EXPECT_EQ(Text(client.ReceiveDatagram(TIdUDPBase::kWaitForever)), "late");
}

TEST_P(EchoWaits, EmptyDatagramIsEmptyDataFromThePeer) {
  peer.SetScript([](UdpPeer& p, const Datagram& d) { p.Reply(d, ""); });
  client.SendDatagram("x");
  const auto d = client.ReceiveDatagram(2000);
  EXPECT_EQ(Text(d), "");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FromIP(), "127.0.0.1");
  EXPECT_EQ(d->FromPort(), peer.Port());
}

TEST_P(EchoWaits, DatagramLongerThanBufferSizeFailsWith10040) {
  client.BufferSize = 48;
  client.SendDatagram(std::string(48, 'a'));
  EXPECT_EQ(Text(client.ReceiveDatagram(2000)), std::string(48, 'a'));  // exactly fits
  client.SendDatagram(std::string(49, 'b'));
  try {
    client.ReceiveDatagram(2000);
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10040);
    EXPECT_EQ(e.Message(), "Socket Error # 10040\r\nMessage too long.");
  }
  // The oversize datagram is gone; the component stays usable.
  client.BufferSize = 8192;
  client.SendDatagram(std::string(3000, 'c'));
  EXPECT_EQ(Text(client.ReceiveDatagram(2000)).size(), 3000u);
}

TEST_F(Echo, SendFailures) {
  EXPECT_THROW(client.SendDatagram(std::string(70000, 'x')), EIdPackageSizeTooBig);
  // Any other refusal is a socket error with the system's code mapped.
  client.Port = 0;
  try {
    client.SendDatagram("x");
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 10022\r\nInvalid argument.");
  }
}

#ifndef _WIN32  // holds the port with a BSD socket of its own
TEST_F(Echo, ActiveOpensClosesAndReopensWithANewLocalPort) {
  EXPECT_FALSE(client.Active());
  client.SetActive(true);
  EXPECT_TRUE(client.Active());
  client.SendDatagram("a");
  ASSERT_TRUE(peer.WaitForCount(1));
  const int first = client.Binding().LocalPort();
  EXPECT_NE(first, 0);
  client.SetActive(false);
  EXPECT_FALSE(client.Active());
  // Holding the old port busy makes sure the system cannot hand it out again.
  const int holder = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(holder, 0);
  sockaddr_in any{};
  any.sin_family = AF_INET;
  any.sin_port = htons(static_cast<std::uint16_t>(first));
  ::bind(holder, reinterpret_cast<const sockaddr*>(&any), sizeof any);
  client.SendDatagram("b");  // reopens on demand
  ::close(holder);
  ASSERT_TRUE(peer.WaitForCount(2));
  EXPECT_TRUE(client.Active());
  const auto received = peer.Received();
  EXPECT_NE(received[0].Port, 0);
  EXPECT_EQ(received[0].Port, first);
  EXPECT_NE(received[1].Port, received[0].Port);
}
#endif

// Whether the socket may send to the loopback broadcast address: the system
// refuses it (10013) unless SO_BROADCAST is on.
bool MayBroadcast(TIdUDPClient& client) {
  try {
    client.SendDatagramTo("127.255.255.255", 9, "b");
    return true;
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10013);
    return false;
  }
}

TEST_F(Echo, SocketFollowsBroadcastEnabled) {
  client.BroadcastEnabled = true;
  client.SetActive(true);
  client.SendDatagram("a");
  const int port = client.Binding().LocalPort();
  EXPECT_TRUE(MayBroadcast(client));
  // Changed while the socket is open: the next send or receive applies it.
  client.BroadcastEnabled = false;
  EXPECT_FALSE(MayBroadcast(client));
  client.BroadcastEnabled = true;
  EXPECT_EQ(Text(client.ReceiveDatagram(2000)), "a");
  EXPECT_TRUE(MayBroadcast(client));
  EXPECT_EQ(client.Binding().LocalPort(), port);  // the same socket all along
}

// A stop from another thread ends the wait in flight, however long it was to
// last, at once: within 100 ms of the Signal. Two components that share the
// run's event both wake. From then on every wait and every send of theirs
// ends at once, and the server gets nothing more.
TEST(Stop, EndsTheWaitsInFlightAndEveryLaterWaitAndSend) {
  const struct {
    const char* name;
    int timeout;
  } waits[] = {{"a wait of 2 s", 2000}, {"a wait without limit", TIdUDPBase::kWaitForever}};
  for (const auto& w : waits) {
    SCOPED_TRACE(w.name);
    // The server answers only after 1.5 s, so that a wait the stop does not
    // wake ends all the same and fails the test rather than hanging it.
    std::atomic<bool> over{false};
    UdpPeer peer;
    peer.SetScript([&over](UdpPeer& p, const Datagram& d) {
      for (int i = 0; i < 150 && !over; ++i) std::this_thread::sleep_for(10ms);
      if (!over) p.Reply(d, "late");
    });
    const auto event = std::make_shared<TIdStopEvent>();
    TIdUDPClient first, second;
    for (TIdUDPClient* c : {&first, &second}) {
      c->Host = "127.0.0.1";
      c->Port = peer.Port();
      c->StopEvent = event;
      c->SendDatagram("request");
    }
    auto other = std::async(std::launch::async, [&] {
      try {
        second.ReceiveReply(second.Peer(), w.timeout);
        return std::string("no exception");
      } catch (const EIdStopped& e) {
        return e.Message();
      }
    });
    StopLater stop(event, 50ms);
    try {
      first.ReceiveReply(first.Peer(), w.timeout);
      ADD_FAILURE() << "no exception";
    } catch (const EIdStopped& e) {
      EXPECT_EQ(e.Message(), "Stopped");
    }
    EXPECT_LT(stop.MillisecondsSinceSignal(), 100);
    EXPECT_EQ(other.get(), "Stopped");
    EXPECT_LT(stop.MillisecondsSinceSignal(), 100);

    event->Signal();  // once more: changes nothing
    EXPECT_LT(MillisecondsOf([&] { EXPECT_THROW(first.ReceiveDatagram(2000), EIdStopped); }), 100);
    EXPECT_THROW(first.SendDatagram("more"), EIdStopped);
    EXPECT_THROW(first.SendDatagramTo("127.0.0.1", peer.Port(), "more"), EIdStopped);
    std::uint32_t address = 0;
    ASSERT_TRUE(ParseDottedIPv4("127.0.0.1", address));
    EXPECT_THROW(
        first.SendDatagramTo(TIdEndpoint{address, static_cast<std::uint16_t>(peer.Port())}, "more"),
        EIdStopped);
    EXPECT_FALSE(peer.WaitForCount(3, 100ms));
    over = true;
  }
}

// Signaled before the wait: it ends at once, and a reply already waiting in
// the socket does not win over the stop.
TEST_F(Echo, AStopBeforeTheWaitEndsItAtOnce) {
  client.StopEvent = std::make_shared<TIdStopEvent>();
  client.SendDatagram("answered");
  ASSERT_TRUE(peer.WaitForCount(1));
  std::this_thread::sleep_for(50ms);  // the echo is in the socket
  client.StopEvent->Signal();
  EXPECT_LT(
      MillisecondsOf([&] { EXPECT_THROW(client.ReceiveReply(client.Peer(), 10000), EIdStopped); }),
      100);
}

// The system's host lookup cannot be woken. A stop before it sends nothing
// and asks nothing; a stop while it runs sends nothing once it returns.
TEST(Stop, AroundTheHostLookupNothingIsSent) {
  UdpPeer peer;
  const struct {
    const char* name;
    std::function<void(TIdUDPClient&)> send;
  } sends[] = {
      {"SendDatagram", [](TIdUDPClient& c) { c.SendDatagram("x"); }},
      {"SendDatagramTo",
       [&](TIdUDPClient& c) { c.SendDatagramTo("server.test", peer.Port(), "x"); }},
  };
  for (const auto& s : sends) {
    SCOPED_TRACE(s.name);
    const auto event = std::make_shared<TIdStopEvent>();
    int lookups = 0;
    struct Restore {
      THostLookup previous;
      ~Restore() { SetHostLookup(std::move(previous)); }
    } restore{SetHostLookup([&](const std::string&) {
      ++lookups;
      event->Signal();  // the stop comes while the lookup runs
      return std::string("127.0.0.1");
    })};
    TIdUDPClient client;
    client.Host = "server.test";
    client.Port = peer.Port();
    client.StopEvent = event;
    EXPECT_THROW(s.send(client), EIdStopped);
    EXPECT_EQ(lookups, 1);
    EXPECT_THROW(s.send(client), EIdStopped);
    EXPECT_EQ(lookups, 1);  // stopped before it: not asked again
  }
  EXPECT_FALSE(peer.WaitForCount(1, 100ms));
}

TEST(Peer, MatchesTheSendersAddressAndPortAsNumbers) {
  std::uint32_t local = 0, other = 0, swapped = 0;
  ASSERT_TRUE(ParseDottedIPv4("127.0.0.1", local));
  ASSERT_TRUE(ParseDottedIPv4("127.0.0.2", other));
  ASSERT_TRUE(ParseDottedIPv4("1.0.0.127", swapped));  // 127.0.0.1 in the wrong byte order
  const struct {
    const char* why;
    TIdUDPBase::TPeer peer;
    TIdEndpoint from;
    bool matches;
  } cases[] = {
      {"the peer itself", {local, 5000}, {local, 5000}, true},
      {"another port of the peer's address", {local, 5000}, {local, 5001}, false},
      {"the peer's port on another address", {local, 5000}, {other, 5000}, false},
      {"the address in the wrong byte order", {local, 5000}, {swapped, 5000}, false},
      {"port 0: any port of the address", {local, 0}, {local, 40000}, true},
      {"port 0: not another address", {local, 0}, {other, 40000}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.peer.Matches(c.from), c.matches) << c.why;
}

TEST(NameResolution, Rules) {
  StubLookup stub({{"server.test", "127.0.0.9"}, {"256.1.1.1", "127.0.0.8"}});
  EXPECT_EQ(ResolveHost("LocalHost"), "127.0.0.1");
  EXPECT_EQ(ResolveHost("LOCALHOST"), "127.0.0.1");
  EXPECT_EQ(ResolveHost("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(ResolveHost("203.0.113.7"), "203.0.113.7");
  EXPECT_EQ(ResolveHost("10.0.0.0"), "10.0.0.0");
  // Leading zeros are written away, so that the text compares equal to the
  // sender's address of the answers.
  EXPECT_EQ(ResolveHost("127.0.0.010"), "127.0.0.10");
  EXPECT_EQ(ResolveHost("127.000.0.01"), "127.0.0.1");
  EXPECT_EQ(stub.Calls, 0);
  // Not a dotted address (a number above 255): goes to the lookup.
  EXPECT_EQ(ResolveHost("256.1.1.1"), "127.0.0.8");
  EXPECT_EQ(ResolveHost("server.test"), "127.0.0.9");
  EXPECT_EQ(stub.Calls, 2);
  try {
    ResolveHost("unknown.test");
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 11001);
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
  EXPECT_EQ(stub.Calls, 3);  // nothing cached: every resolution asks again
  EXPECT_EQ(ResolveHost("server.test"), "127.0.0.9");
  EXPECT_EQ(stub.Calls, 4);
}

#ifndef _WIN32  // the guard stands in for getaddrinfo of the C library
TEST(NameResolution, TextsThatCannotBeHostNamesFailWithoutAnyQuery) {
  const ForbiddenSystemLookup noLookup;  // the system's resolver fails the test when asked
  for (const char* host : {"bad host", "", "tab\there", "semi;colon"}) {
    try {
      SystemHostLookup(host);
      FAIL() << host;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode(), 11001) << host;
    }
  }
}
#endif

TEST(NameResolution, UnknownNameSendsNothing) {
  StubLookup stub;
  UdpPeer peer;
  TIdUDPClient client;
  client.Host = "nowhere.test";
  client.Port = peer.Port();
  EXPECT_THROW(client.SendDatagram("x"), EIdSocketError);
  EXPECT_FALSE(peer.WaitForCount(1, 100ms));
}

}  // namespace

namespace {

TEST(NameResolution, DottedTextOfEveryDigitCount) {
  EXPECT_EQ(DottedIPv4(0x00000000u), "0.0.0.0");
  EXPECT_EQ(DottedIPv4(0xFFFFFFFFu), "255.255.255.255");
  EXPECT_EQ(DottedIPv4(0x0A006409u), "10.0.100.9");
  EXPECT_EQ(DottedIPv4(0x011403C8u), "1.20.3.200");
}

}  // namespace
