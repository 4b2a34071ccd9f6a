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

// One exchange of a client with the server at 127.0.0.1:port: "OK" when it
// brought the answer, else the message of what it raised.
struct ClientCase {
  const char* name;
  // The server's good answer to a request.
  std::function<std::string(const std::string& request)> answer;
  // A datagram larger than the client's receive buffer.
  std::size_t oversize;
  std::function<std::string(int port)> exchange;
};

void Aim(TIdUDPClient& client, int port) {
  client.Host = "127.0.0.1";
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
     [](int port) {
       return Outcome([port] {
         TIdDNSResolver resolver;
         Aim(resolver, port);
         resolver.QueryRecords = {qtSTAR};
         resolver.Lookup("example.com");
         return resolver.Results().Count() == 1;
       });
     }},
    {"SNTP", [](const std::string& request) { return sntptest::ReplyTo(request); },
     100,  // BufferSize 48
     [](int port) {
       return Outcome([port] {
         TIdSNTP sntp;
         Aim(sntp, port);
         return sntp.ServerTime() != 0;
       });
     }},
    {"TFTP", [](const std::string&) { return tftptest::DataPacket(1, std::string(100, 'd')); },
     600,  // BufferSize 516 until a block size is granted
     [](int port) {
       return Outcome([port] {
         TIdTrivialFTP tftp;
         Aim(tftp, port);
         TMemoryStream stream;
         tftp.Download("file", stream);
         return stream.Size() == 100;
       });
     }},
};

TEST(ReplyWait, OversizeDatagramFailsTheExchangeOnlyWhenThePeerSentIt) {
  FakeClock clock;
  ScopedClock useClock{clock};
  clock.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
  for (const ClientCase& c : kClients) {
    SCOPED_TRACE(c.name);
    if (PeerSendsFromItsOwnAddress()) {
      // A stranger (another address) gets in first with an oversize
      // datagram; the server's answer right behind it counts.
      UdpPeer server;
      UdpPeer stranger("127.0.0.2");
      server.SetScript([&](UdpPeer& p, const Datagram& d) {
        stranger.SendTo(d, std::string(c.oversize, 'x'));
        p.Reply(d, c.answer(d.Data));
      });
      EXPECT_EQ(c.exchange(server.Port()), "OK");
    }
    {
      // The same datagram from the server itself fails the exchange.
      UdpPeer server;
      server.SetScript(
          [&](UdpPeer& p, const Datagram& d) { p.Reply(d, std::string(c.oversize, 'x')); });
      EXPECT_EQ(c.exchange(server.Port()), kTooLong);
    }
  }
}

#ifndef _WIN32  // Windows reports 10054 too, but Wine 8 never does: see below
// A loopback port where nothing listens: a send there is answered with an
// ICMP port unreachable.
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local);
  socklen_t len = sizeof local;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len);
  ::close(fd);
  return ntohs(local.sin_port);
}

// Port unreachable is reported by Linux only with IP_RECVERR; Wine does not
// report it at all, so these tests are for Linux.
TEST(PortUnreachable, EachCheckReportsItAtOnce) {
  FakeClock clock;
  ScopedClock useClock{clock};
  clock.NowValue = EncodeDateTime(2026, 12, 15, 12, 0, 0);
  const std::string stamp = "15.12.2026 12:00:00";
  // Waits far longer than a refusal takes to arrive even on a loaded
  // machine: a check that waited for its time-out instead shows at once.
  constexpr int kTimeout = 8000;
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    std::function<void(TForm1&, int port)> run;
    Lines lines;
    std::vector<std::string> errorBox;
  } cases[] = {
      {"DNS",
       [](TForm1& form, int port) {
         form.IdDNSResolver1->Port = port;
         form.IdDNSResolver1->ReceiveTimeout = kTimeout;
         form.checkDNSprepare("127.0.0.1", "example.com");
       },
       {"Check DNS 127.0.0.1 for example.com", std::string(44, '-'), "Error Socket Error # 10054",
        "Connection reset by peer.", ""},
       {}},
      {"TFTP",
       [](TForm1& form, int port) {
         form.IdTrivialFTP1->Port = port;
         form.IdTrivialFTP1->ReceiveTimeout = kTimeout;
         form.checkTFTP("127.0.0.1", "file");
       },
       {stamp, "Checking 127.0.0.1 ... Error", ""},
       {}},
      // Exchange 1's failure is caught and written; exchange 2's ends the
      // run in the error box, as any socket error there does.
      {"NTP",
       [](TForm1& form, int port) {
         form.IdSNTP1->Port = port;
         form.IdSNTP1->ReceiveTimeout = kTimeout;
         form.checkNTP("127.0.0.1");
       },
       {stamp, "Checking date and time on NTP 127.0.0.1 ... Error"},
       {kRefused}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FormOnScreen t;
    const int port = ClosedPort();
    const auto start = steady_clock::now();
    HandleEvent(t.screen, [&] { c.run(t.form, port); });
    EXPECT_LT(duration_cast<milliseconds>(steady_clock::now() - start).count(), kTimeout / 2);
    EXPECT_EQ(t.form.RichEdit1.Lines(), c.lines);
    EXPECT_EQ(t.screen.Errors, c.errorBox);
  }
}

TEST(PortUnreachable, ARefusalAboutSomebodyElseIsNotTheAnswer) {
  // The client asks the server and then sends to a closed port: the refusal
  // that comes back while it waits names the closed port and is no reason
  // to give up on the server.
  UdpPeer server;
  server.SetScript([](UdpPeer& p, const Datagram& d) {
    std::this_thread::sleep_for(50ms);  // the refusal arrives first
    p.Reply(d, "answer");
  });
  TIdUDPClient client;
  client.Host = "127.0.0.1";
  client.Port = server.Port();
  client.SendDatagram("to the server");
  client.SendDatagramTo("127.0.0.1", ClosedPort(), "to nobody");
  const auto reply = client.ReceiveReply(client.Peer(), 5000);
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->Data, "answer");
  EXPECT_EQ(reply->FromPort(), server.Port());
  // Without a peer to tell it by, a receive reports the refusal as Windows
  // does.
  client.Port = ClosedPort();
  client.SendDatagram("again");
  try {
    client.ReceiveDatagram(5000);
    FAIL() << "no exception";
  } catch (const EIdSocketError& e) {
    EXPECT_EQ(e.ErrorCode(), 10054);
    EXPECT_EQ(e.Message(), kRefused);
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
