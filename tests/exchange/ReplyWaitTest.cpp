// The reply wait that the DNS, SNTP and TFTP clients share, through each
// client and through each check: strangers never end an exchange, the peer's
// own oversize datagram and its "port unreachable" do.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <thread>

#include "dns/DnsTestSupport.h"
#include "dns/IdDNSResolver.h"
#include "net/IdException.h"
#include "net/IdStopEvent.h"
#include "sntp/IdSNTP.h"
#include "sntp/SntpTestSupport.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/FakeClock.h"
#include "support/servers/UdpPeer.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/TftpTestSupport.h"

namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

const std::string kRefused = "Socket Error # 10054\r\nConnection reset by peer.";
const std::string kTooLong = "Socket Error # 10040\r\nMessage too long.";

// One exchange of a client with the server at address:port: "OK" when it
// brought the answer, else the message of what it raised.
struct ClientCase {
  const char* name;
  // The server's good answer to a request.
  std::function<std::string(const std::string& request)> answer;
  // A datagram larger than the client's receive buffer.
  std::size_t oversize;
  std::function<std::string(const std::string& address, int port)> exchange;
};

void Aim(TIdUDPClient& client, const std::string& address, int port) {
  client.Host = address;
  client.Port = port;
  client.ReceiveTimeout = 2000;
}

std::string Outcome(const std::function<bool()>& exchange) {
  try {
    return exchange() ? "OK" : "no answer";
  } catch (const std::exception& e) {
    return e.what();
  }
}

const ClientCase kClients[] = {
    {"DNS",
     [](const std::string& q) {
       return Answer(q, 0x8180, 1, 0, 0, RR(Hex("C0 0C"), 1, Hex("7F000001")));
     },
     9000,  // BufferSize 8192
     [](const std::string& address, int port) {
       return Outcome([&] {
         TIdDNSResolver resolver;
         Aim(resolver, address, port);
         resolver.QueryRecords = {qtSTAR};
         resolver.Lookup("example.com");
         return resolver.Results().Count() == 1;
       });
     }},
    {"SNTP", [](const std::string& request) { return sntptest::ReplyTo(request); },
     100,  // BufferSize 48
     [](const std::string& address, int port) {
       return Outcome([&] {
         TIdSNTP sntp;
         Aim(sntp, address, port);
         return sntp.ServerTime() != 0;
       });
     }},
    {"TFTP", [](const std::string&) { return tftptest::DataPacket(1, std::string(100, 'd')); },
     600,  // BufferSize 516 until a block size is granted
     [](const std::string& address, int port) {
       return Outcome([&] {
         TIdTrivialFTP tftp;
         Aim(tftp, address, port);
         TMemoryStream stream;
         tftp.Download("file", stream);
         return stream.Size() == 100;
       });
     }},
};

// Where a stranger at address sends to reach the client that sent request:
// the client's port, at the loopback address of the stranger's own family
// (the client's one socket takes both).
Datagram ToTheClient(const Datagram& request, const std::string& address) {
  return {"", address.find(':') != std::string::npos ? "::1" : "127.0.0.1", request.Port};
}

TEST(ReplyWait, OversizeDatagramFailsTheExchangeOnlyWhenThePeerSentIt) {
  FakeClock clock;
  ScopedClock useClock{clock};
  clock.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
  // A stranger at another address of the server's family, and one at the
  // other family's loopback address: an IPv6 server's sender on 127.0.0.1
  // is no more the server than 127.0.0.2 is.
  const struct {
    const char* server;
    const char* stranger;
    bool anyWine;  // runs under Wine too, where a peer on 127.0.0.2 sends from 127.0.0.1
  } sites[] = {
      {"127.0.0.1", "127.0.0.2", false},
      {"::1", "fd00:7e57::2", false},
      {"::1", "127.0.0.1", true},
      {"127.0.0.1", "::1", true},
  };
  for (const ClientCase& c : kClients) {
    SCOPED_TRACE(c.name);
    for (const auto& site : sites) {
      SCOPED_TRACE(std::string(site.server) + ", stranger " + site.stranger);
      if (!site.anyWine && !PeerSendsFromItsOwnAddress()) continue;
      // The stranger gets in first with an oversize datagram; the server's
      // answer right behind it counts.
      UdpPeer server(site.server);
      UdpPeer stranger(site.stranger);
      server.SetScript([&](UdpPeer& p, const Datagram& d) {
        stranger.SendTo(ToTheClient(d, site.stranger), std::string(c.oversize, 'x'));
        p.Reply(d, c.answer(d.Data));
      });
      EXPECT_EQ(c.exchange(site.server, server.Port()), "OK");
    }
    for (const char* address : {"127.0.0.1", "::1"}) {
      SCOPED_TRACE(address);
      // The same datagram from the server itself fails the exchange.
      UdpPeer server(address);
      server.SetScript(
          [&](UdpPeer& p, const Datagram& d) { p.Reply(d, std::string(c.oversize, 'x')); });
      EXPECT_EQ(c.exchange(address, server.Port()), kTooLong);
    }
  }
}

#ifndef _WIN32  // Windows reports 10054 too, but Wine 8 never does: see below
// A loopback port where nothing listens: a send there is answered with an
// ICMP (or ICMPv6) port unreachable.
int ClosedPort(const std::string& address = "127.0.0.1") { return FreeUdpPort(address); }

// Port unreachable is reported by Linux only with IP_RECVERR and
// IPV6_RECVERR; Wine does not report it at all, so these tests are for
// Linux.
TEST(PortUnreachable, EachCheckReportsItAtOnce) {
  FakeClock clock;
  ScopedClock useClock{clock};
  clock.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
  const std::string stamp = "15.12.2026 12:00:00";
  // Waits far longer than a refusal takes to arrive even on a loaded
  // machine: a check that waited for its time-out instead shows at once.
  constexpr int kTimeout = 8000;
  using Lines = std::vector<std::string>;
  for (const std::string server : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(server);
    const struct {
      const char* name;
      std::function<void(TForm1&, int port)> run;
      Lines lines;
      std::vector<std::string> errorBox;
    } cases[] = {
        {"DNS",
         [&](TForm1& form, int port) {
           form.IdDNSResolver1->Port = port;
           form.IdDNSResolver1->ReceiveTimeout = kTimeout;
           form.checkDNSprepare(server, "example.com");
         },
         {"Check DNS " + server + " for example.com", std::string(44, '-'),
          "Error Socket Error # 10054", "Connection reset by peer.", ""},
         {}},
        {"TFTP",
         [&](TForm1& form, int port) {
           form.IdTrivialFTP1->Port = port;
           form.IdTrivialFTP1->ReceiveTimeout = kTimeout;
           form.checkTFTP(server, "file");
         },
         {stamp, "Checking " + server + " ... Error", ""},
         {}},
        // Exchange 1's failure is caught and written; exchange 2's ends the
        // run in the error box, as any socket error there does.
        {"NTP",
         [&](TForm1& form, int port) {
           form.IdSNTP1->Port = port;
           form.IdSNTP1->ReceiveTimeout = kTimeout;
           form.checkNTP(server);
         },
         {stamp, "Checking date and time on NTP " + server + " ... Error"},
         {kRefused}},
    };
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      FormOnScreen t;
      const int port = ClosedPort(server);
      const auto start = steady_clock::now();
      HandleEvent(t.screen, [&] { c.run(t.form, port); });
      EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), kTimeout / 2);
      EXPECT_EQ(t.form.RichEdit1.Lines(), c.lines);
      EXPECT_EQ(t.screen.Errors, c.errorBox);
    }
  }
}

TEST(PortUnreachable, ARefusalAboutSomebodyElseIsNotTheAnswer) {
  // The client asks the server and then sends to a closed port: the refusal
  // that comes back while it waits names the closed port and is no reason
  // to give up on the server. The closed port may be the server's own port
  // number at the other family's loopback address: that is somebody else
  // too.
  const struct {
    const char* server;
    const char* closed;
    bool samePort;
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", false}, {"::1", "::1", false},         {"::1", "127.0.0.1", true},
      {"127.0.0.1", "::1", true},        {"::1", "fd00:7e57::1", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.server) + ", refused by " + c.closed);
    UdpPeer server(c.server);
    server.SetScript([](UdpPeer& p, const Datagram& d) {
      std::this_thread::sleep_for(50ms);  // the refusal arrives first
      p.Reply(d, "answer");
    });
    TIdUDPClient client;
    client.Host = c.server;
    client.Port = server.Port();
    client.SendDatagram("to the server");
    const int closed = c.samePort ? server.Port() : ClosedPort(c.closed);
    client.SendDatagramTo(c.closed, closed, "to nobody");
    const auto reply = client.ReceiveReply(client.Peer(), 5000);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->Data, "answer");
    EXPECT_EQ(reply->FromPort(), server.Port());
    EXPECT_EQ(server.Received().size(), 1u);
    // Without a peer to tell it by, a receive reports the refusal as Windows
    // does.
    client.Port = ClosedPort(c.server);
    client.SendDatagram("again");
    try {
      client.ReceiveDatagram(5000);
      FAIL() << "no exception";
    } catch (const EIdSocketError& e) {
      EXPECT_EQ(e.ErrorCode(), 10054);
      EXPECT_EQ(e.Message(), kRefused);
    }
  }
}

// A refusal whose error a later send took stays on the error queue (the
// send goes out all the same, see the socket handle's SendTo). It is about
// a datagram before that send: the wait goes on to its deadline, idle, both
// when it is one blocking read and when it watches a stop event too, where
// the system keeps reporting that queue until it is emptied.
TEST(PortUnreachable, AnOldRefusalNeitherEndsTheWaitNorKeepsItBusy) {
  for (const bool stoppable : {false, true}) {
    SCOPED_TRACE(stoppable ? "with a stop event" : "without");
    UdpPeer server;  // silent
    TIdUDPClient client;
    client.Host = "127.0.0.1";
    client.Port = server.Port();
    if (stoppable) client.StopEvent = std::make_shared<TIdStopEvent>();
    client.SendDatagramTo("127.0.0.1", ClosedPort(), "to nobody");
    std::this_thread::sleep_for(50ms);  // the refusal is in
    client.SendDatagram("to the server");
    ASSERT_TRUE(server.WaitForCount(1));
    const std::clock_t cpu = std::clock();
    const auto start = steady_clock::now();
    EXPECT_FALSE(client.ReceiveDatagram(300).has_value());
    EXPECT_GE(duration_cast<milliseconds>(steady_clock::now() - start).count(), 300);
    // A wait that woke for the queue over and over would have used the CPU
    // for all of its 300 ms.
    EXPECT_LT(static_cast<double>(std::clock() - cpu) * 1000 / CLOCKS_PER_SEC, 150);
  }
}

#endif

TEST(ReplyWait, StrangersArrivingAllTheTimeDoNotStretchTheDeadline) {
  UdpPeer server;  // silent
  UdpPeer stranger("127.0.0.2");
  TIdUDPClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.SendDatagram("request");
  const Datagram clientAddress{"", "127.0.0.1", client.Binding().LocalPort()};

  // The stranger keeps sending for ten times the wait: a wait that started
  // over with every datagram would not end before it stops.
  constexpr int kWait = 300;
  std::atomic<bool> stop{false};
  std::thread flood([&] {
    const auto until = steady_clock::now() + milliseconds(10 * kWait);
    while (!stop && steady_clock::now() < until) {
      stranger.SendTo(clientAddress, "noise");
      std::this_thread::sleep_for(3ms);
    }
  });
  const auto start = steady_clock::now();
  const bool replied = client.ReceiveReply(client.Peer(), kWait).has_value();
  const auto waited = duration_cast<milliseconds>(steady_clock::now() - start).count();
  stop = true;
  flood.join();
  EXPECT_FALSE(replied);
  EXPECT_GE(waited, kWait);
  EXPECT_LT(waited, 5 * kWait);
}

}  // namespace
