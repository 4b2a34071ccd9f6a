// The TCP client against a scripted peer on loopback, of both families: a
// whole exchange, and every way the deadline, the server or a stop ends one.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "net/IdException.h"
#include "net/IdTCPClient.h"
#include "support/gtest/StopLater.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/TcpPeer.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

TIdEndpoint EndpointOf(const std::string& address, int port) {
  return {StubLookup::Addresses(address).at(0), static_cast<std::uint16_t>(port)};
}

long long MillisecondsOf(const std::function<void()>& f) {
  const auto start = steady_clock::now();
  f();
  return duration_cast<milliseconds>(steady_clock::now() - start).count();
}

// What an exchange raised: the socket error's code, or the message.
std::string Failure(const std::function<void()>& f) {
  try {
    f();
  } catch (const EIdSocketError& e) {
    return std::to_string(e.ErrorCode());
  } catch (const EIdException& e) {
    return e.Message();
  }
  return "(none)";
}

class TcpFamilies : public testing::TestWithParam<const char*> {};

// Connect, write and read exactly what was asked for: the peer sends more
// than the read asks, and the rest stays for the next read.
TEST_P(TcpFamilies, AnExchangeReadsExactlyWhatIsAskedFor) {
  TcpPeer peer(
      [](TcpConnection& c) {
        if (c.Read(5) == "hello") c.Send("world and more");
        c.Stall();
      },
      GetParam());
  TIdTCPClient client;
  const auto deadline = steady_clock::now() + 5s;
  client.Connect(EndpointOf(GetParam(), peer.Port()), deadline);
  client.WriteAll("hello", deadline);
  std::string got(5, '\0');
  client.ReadExactly(got.data(), got.size(), deadline);
  EXPECT_EQ(got, "world");
  got.assign(9, '\0');
  client.ReadExactly(got.data(), got.size(), deadline);
  EXPECT_EQ(got, " and more");
}

// Nothing listening: refused at once (10061). A server that stays silent
// holds the read no longer than the deadline (10060); one that closes
// early ends it as closed. The socket is gone after each.
TEST_P(TcpFamilies, RefusedSilentAndClosedEndTheExchange) {
  TIdTCPClient client;
  EXPECT_EQ(Failure([&] {
              client.Connect(EndpointOf(GetParam(), ClosedTcpPort(GetParam())),
                             steady_clock::now() + 5s);
            }),
            "10061");
  EXPECT_FALSE(client.Connected());

  TcpPeer silent([](TcpConnection& c) { c.Stall(); }, GetParam());
  client.Connect(EndpointOf(GetParam(), silent.Port()), steady_clock::now() + 5s);
  char byte = 0;
  const long long ms = MillisecondsOf([&] {
    EXPECT_EQ(Failure([&] { client.ReadExactly(&byte, 1, steady_clock::now() + 200ms); }), "10060");
  });
  EXPECT_GE(ms, 200);
  EXPECT_LT(ms, 2000);

  TcpPeer closing([](TcpConnection& c) { c.Send("ab"); }, GetParam());
  client.Connect(EndpointOf(GetParam(), closing.Port()), steady_clock::now() + 5s);
  char three[3];
  EXPECT_EQ(Failure([&] { client.ReadExactly(three, 3, steady_clock::now() + 5s); }),
            "Connection Closed Gracefully.");
}

INSTANTIATE_TEST_SUITE_P(Loopback, TcpFamilies, testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) {
                           return std::string(info.param[0] == ':' ? "IPv6" : "IPv4");
                         });

// A stop from another thread ends a read in flight within 100 ms; from then
// on every step ends at once, a connect too.
TEST(TcpStop, EndsTheWaitInFlightAndEveryLaterStep) {
  TcpPeer peer([](TcpConnection& c) { c.Stall(); });
  TIdTCPClient client;
  client.StopEvent = std::make_shared<TIdStopEvent>();
  client.Connect(EndpointOf("127.0.0.1", peer.Port()), steady_clock::now() + 5s);
  char byte = 0;
  StopLater stop(client.StopEvent, 50ms);
  EXPECT_EQ(Failure([&] { client.ReadExactly(&byte, 1, steady_clock::now() + 10s); }), "Stopped");
  EXPECT_LT(stop.MillisecondsSinceSignal(), 100);
  EXPECT_LT(MillisecondsOf([&] {
              EXPECT_THROW(client.WriteAll("x", steady_clock::now() + 10s), EIdStopped);
              EXPECT_THROW(
                  client.Connect(EndpointOf("127.0.0.1", peer.Port()), steady_clock::now() + 10s),
                  EIdStopped);
            }),
            100);
  EXPECT_FALSE(client.Connected());
}

}  // namespace
