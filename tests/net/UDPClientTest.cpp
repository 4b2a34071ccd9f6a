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
#include <ostream>
#include <thread>
#include <vector>

#include "net/IdException.h"
#include "net/IdStack.h"
#include "net/IdStopEvent.h"
#include "net/IdUDPBase.h"
#ifndef _WIN32
#include "support/gtest/ForbiddenSystemLookup.h"
#endif
#include "support/gtest/StopLater.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/UdpPeer.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TIdAddress AddressOf(const std::string& literal) { return StubLookup::Addresses(literal).at(0); }

// A client aimed at a scripted peer that echoes what it gets.
struct Echo : ::testing::Test {
  explicit Echo(const std::string& address = "127.0.0.1") : peer(address) {
    peer.SetScript([](UdpPeer& p, const Datagram& d) { p.Reply(d, d.Data); });
    client.Host = address;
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

// The receive tests run four times: as today, one blocking read per
// datagram, and with a stop event that is never signaled, where each wait
// watches the socket and the event together and then reads; each with a
// peer on 127.0.0.1 and on ::1. All must read alike.
struct EchoCase {
  const char* address;
  bool stoppable;
};
void PrintTo(const EchoCase& c, std::ostream* os) {
  *os << c.address << (c.stoppable ? ", stoppable" : "");
}
struct EchoWaits : ::testing::WithParamInterface<EchoCase>, Echo {
  EchoWaits() : Echo(GetParam().address) {
    if (GetParam().stoppable) client.StopEvent = std::make_shared<TIdStopEvent>();
  }
};
INSTANTIATE_TEST_SUITE_P(, EchoWaits,
                         ::testing::Values(EchoCase{"127.0.0.1", false},
                                           EchoCase{"127.0.0.1", true}, EchoCase{"::1", false},
                                           EchoCase{"::1", true}),
                         [](const auto& info) {
                           return std::string(info.param.stoppable ? "Stoppable" : "Plain") +
                                  (info.param.address[0] == ':' ? "IPv6" : "IPv4");
                         });

TEST_P(EchoWaits, SendsAndReceivesWithSenderAddress) {
  client.SendDatagram("hello");
  const auto d = client.ReceiveDatagram(2000);
  EXPECT_EQ(Text(d), "hello");
  ASSERT_TRUE(d);
  EXPECT_EQ(d->FromIP(), peer.Address());
  EXPECT_EQ(d->FromPort(), peer.Port());
  EXPECT_EQ(client.PeerIP(), peer.Address());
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
  EXPECT_EQ(d->FromIP(), peer.Address());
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

TEST(SendFailures, EitherFamily) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    TIdUDPClient client;
    client.Host = address;
    client.Port = 9;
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
    EXPECT_THROW(
        first.SendDatagramTo(
            TIdEndpoint{AddressOf("127.0.0.1"), static_cast<std::uint16_t>(peer.Port())}, "more"),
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
      return std::vector<TIdAddress>{AddressOf("127.0.0.1")};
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
  const TIdAddress local = AddressOf("127.0.0.1"), other = AddressOf("127.0.0.2"),
                   swapped = AddressOf("1.0.0.127"),  // 127.0.0.1 in the wrong byte order
      mapped = AddressOf("::ffff:127.0.0.1"),         // how a dual-stack socket names 127.0.0.1
      compatible = AddressOf("::127.0.0.1"),          // an IPv6 address that merely looks like it
      v6 = AddressOf("::1"), v6other = AddressOf("fd00::2");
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
      {"an IPv4 peer named IPv4-mapped", {local, 5000}, {mapped, 5000}, true},
      {"an IPv6 peer itself", {v6, 5000}, {v6, 5000}, true},
      {"another port of the IPv6 peer", {v6, 5000}, {v6, 5001}, false},
      {"another IPv6 address, any port", {v6, 0}, {v6other, 5000}, false},
      {"the IPv6 peer's port on 127.0.0.1", {v6, 5000}, {local, 5000}, false},
      {"the IPv4 peer's port on ::1", {local, 5000}, {v6, 5000}, false},
      {"::127.0.0.1 is not 127.0.0.1", {local, 0}, {compatible, 5000}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.peer.Matches(c.from), c.matches) << c.why;
}

// What a server text stands for, in each family a caller may want: the
// literal forms without a lookup, names through it.
TEST(NameResolution, Rules) {
  StubLookup stub({{"server.test", "127.0.0.9"},
                   {"256.1.1.1", "127.0.0.8"},
                   {"v6only.test", "fd00::53"},
                   // the system sorted the AAAA first: the A is used all the same
                   {"both.test", "fd00::53 fd00::54 127.0.0.7 127.0.0.6"},
                   {"1::2::3", "127.0.0.5"}});
  constexpr int kLiteral = -1;  // answered without a lookup
  const struct {
    const char* host;
    TIdFamily wanted;
    const char* address;  // or the code raised
    int code;
    int lookup;  // kLiteral, or 1
  } cases[] = {
      {"LocalHost", faAny, "127.0.0.1", 0, kLiteral},
      {"LOCALHOST", faIPv4, "127.0.0.1", 0, kLiteral},
      {"localhost", faIPv6, "::1", 0, kLiteral},
      {"127.0.0.1", faAny, "127.0.0.1", 0, kLiteral},
      {"203.0.113.7", faAny, "203.0.113.7", 0, kLiteral},
      {"10.0.0.0", faAny, "10.0.0.0", 0, kLiteral},
      {"127.0.0.010", faAny, "127.0.0.10", 0, kLiteral},  // leading zeros: still decimal
      {"127.000.0.01", faAny, "127.0.0.1", 0, kLiteral},
      {"::1", faAny, "::1", 0, kLiteral},
      {"[::1]", faAny, "::1", 0, kLiteral},
      {"2001:DB8:0:0:0:0:0:53", faAny, "2001:db8::53", 0, kLiteral},
      {"[2001:db8::53]", faIPv6, "2001:db8::53", 0, kLiteral},
      {"::ffff:192.0.2.1", faAny, "192.0.2.1", 0, kLiteral},  // the IPv4 address
      {"[::ffff:192.0.2.1]", faIPv4, "192.0.2.1", 0, kLiteral},
      {"::1", faIPv4, "", 10047, kLiteral},
      {"192.0.2.1", faIPv6, "", 10047, kLiteral},
      // Not a dotted address (a number above 255), not an IPv6 one (two
      // "::"): a name for the lookup.
      {"256.1.1.1", faAny, "127.0.0.8", 0, 1},
      {"1::2::3", faAny, "127.0.0.5", 0, 1},
      {"server.test", faAny, "127.0.0.9", 0, 1},
      {"server.test", faIPv6, "", 11004, 1},
      {"v6only.test", faAny, "fd00::53", 0, 1},
      {"v6only.test", faIPv6, "fd00::53", 0, 1},
      {"v6only.test", faIPv4, "", 11004, 1},
      {"both.test", faAny, "127.0.0.7", 0, 1},
      {"both.test", faIPv4, "127.0.0.7", 0, 1},
      {"both.test", faIPv6, "fd00::53", 0, 1},
      {"unknown.test", faAny, "", 11001, 1},
      {"unknown.test", faIPv6, "", 11001, 1},
      {"[server.test]", faAny, "", 11001, 1},  // brackets hold an address only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.host) + " in family " + std::to_string(c.wanted));
    const int before = stub.Calls;
    try {
      EXPECT_EQ(ResolveHost(c.host, c.wanted).Text(), c.address);
      EXPECT_EQ(c.code, 0);
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode(), c.code);
    }
    // Nothing cached: every resolution of a name asks again.
    EXPECT_EQ(stub.Calls - before, c.lookup == kLiteral ? 0 : 1);
  }
  try {
    ResolveHost("unknown.test");
    FAIL();
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.Message(), "Socket Error # 11001\r\nHost not found.");
  }
}

#ifndef _WIN32  // the guard stands in for getaddrinfo of the C library
TEST(NameResolution, TextsThatCannotBeHostNamesFailWithoutAnyQuery) {
  const ForbiddenSystemLookup noLookup;  // the system's resolver fails the test when asked
  for (const char* host : {"bad host", "", "tab\there", "semi;colon", "1::2::3", "[::1"}) {
    try {
      SystemHostLookup(host);
      FAIL() << host;
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode(), 11001) << host;
    }
  }
}
#endif

// A name goes where its address is, in whichever family it has one; with
// both, to the IPv4 one, as every name did before IPv6.
TEST(NameResolution, ANameSendsToItsAddressOfEitherFamily) {
  UdpPeer v4("127.0.0.1"), v6("::1");
  const auto echo = [](UdpPeer& p, const Datagram& d) { p.Reply(d, d.Data); };
  v4.SetScript(echo);
  v6.SetScript(echo);
  ASSERT_NE(v4.Port(), v6.Port());
  const struct {
    const char* host;
    UdpPeer& expected;
  } cases[] = {
      {"v6only.test", v6}, {"both.test", v4}, {"[::1]", v6}, {"::1", v6}, {"localhost", v4}};
  StubLookup stub({{"v6only.test", "::1"}, {"both.test", "::1 127.0.0.1"}});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host);
    TIdUDPClient client;
    client.Host = c.host;
    client.Port = c.expected.Port();
    client.SendDatagram(c.host);
    const auto reply = client.ReceiveReply(client.Peer(), 2000);
    EXPECT_EQ(Text(reply), c.host);
    EXPECT_EQ(client.PeerIP(), c.expected.Address());
  }
  // Each peer got exactly the requests meant for it.
  const auto texts = [](const UdpPeer& p) {
    std::vector<std::string> all;
    for (const Datagram& d : p.Received()) all.push_back(d.Data);
    return all;
  };
  EXPECT_EQ(texts(v6), (std::vector<std::string>{"v6only.test", "[::1]", "::1"}));
  EXPECT_EQ(texts(v4), (std::vector<std::string>{"both.test", "localhost"}));
  // Insisting on a family the name lacks sends nothing, and says why.
  TIdUDPClient client;
  client.Host = "v6only.test";
  client.Port = v6.Port();
  client.Family = faIPv4;
  try {
    client.SendDatagram("x");
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 11004);
  }
  client.Family = faIPv6;
  client.Host = "localhost";
  client.SendDatagram("localhost in IPv6");
  EXPECT_EQ(Text(client.ReceiveReply(client.Peer(), 2000)), "localhost in IPv6");
  EXPECT_EQ(v6.Received().size(), 4u);
}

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
