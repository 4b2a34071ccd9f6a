// The resolver and the DNS check against a real BIND 9 named on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <vector>

#include "DnsTestServer.h"
#include "app/uMain.h"
#include "dns/IdDNSResolver.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/Isolation.h"
#include "support/servers/UdpPeer.h"

namespace {

using Lines = std::vector<std::string>;

// Checks DNS lookups against a live name server whose zone contents are known, so expected values
// can be traced to zone lines. The fixture starts a fresh server for each test and points one
// resolver at it; a test picks the record types, calls Lookup and reads Results. The last test
// leaves the fixture aside and drives the form's own DNS check over a server list, comparing the
// text log it writes. The order of the records is the server's choice, so the apex records are
// compared without regard to it.
class NamedTest : public testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes the framework skip the test body, so no lookup runs against a
    // server that did not come up.
    ASSERT_TRUE(Named.Ready);
    R.Host = "127.0.0.1";
    R.Port = Named.Port;
    R.ReceiveTimeout = 4000;
  }

  // Turns the outcome into text, so that success and failure can be compared the same way. Other
  // exception types pass through and fail the test.
  std::string LookupError(const std::string& domain) {
    try {
      R.Lookup(domain);
    } catch (const EIdException& e) {
      return e.Message();
    }
    return "(no error)";
  }

  NamedServer Named;
  TIdDNSResolver R;
};

// Selects by RecordType, then checks the class with dynamic_cast. A record of the right type but
// the wrong class is reported and left out, so callers never read a null pointer.
template <typename T>
std::vector<const T*> OfKind(const TQueryResult& q, TQueryRecordTypes kind) {
  std::vector<const T*> found;
  for (int i = 0; i < q.Count(); ++i) {
    if (q.Items(i)->RecordType != kind) continue;
    const auto* r = dynamic_cast<const T*>(q.Items(i));
    EXPECT_NE(r, nullptr) << "record " << i << " has the wrong class";
    if (r != nullptr) found.push_back(r);
  }
  return found;
}

TEST_F(NamedTest, AnyQueryReturnsEveryRecordOfTheApex) {
  R.QueryRecords = {qtSTAR};
  R.Lookup("tolvane.test");
  const TQueryResult& q = R.Results();
  EXPECT_EQ(q.QuestionName, "tolvane.test");
  EXPECT_EQ(q.QuestionType, 255);
  EXPECT_EQ(q.QuestionClass, 1);
  // SOA, NS, two A, MX, two TXT, HINFO, MINFO, AAAA and TYPE65280: 1+1+2+1+2+1+1+1+1 = 11.
  ASSERT_EQ(q.Count(), 11);
  for (int i = 0; i < q.Count(); ++i) {
    EXPECT_EQ(q.Items(i)->OwnerName, "tolvane.test");
    EXPECT_EQ(q.Items(i)->RecordClass, 1);
    EXPECT_EQ(q.Items(i)->TTL, 3600u);
  }

  const auto soa = OfKind<TSOARecord>(q, qtSOA);
  ASSERT_EQ(soa.size(), 1u);
  EXPECT_EQ(soa[0]->Primary, "ns1.tolvane.test");
  EXPECT_EQ(soa[0]->ResponsiblePerson, "hostmaster.tolvane.test");
  // 4294967295 is 2^32 - 1, and Expire's 2147483648 is 2^31: both would turn negative in a signed
  // 32-bit field.
  EXPECT_EQ(soa[0]->Serial, 4294967295u);
  EXPECT_EQ(soa[0]->Refresh, 3600u);
  EXPECT_EQ(soa[0]->Retry, 900u);
  EXPECT_EQ(soa[0]->Expire, 2147483648u);
  EXPECT_EQ(soa[0]->MinimumTTL, 300u);

  const auto ns = OfKind<TNSRecord>(q, qtNS);
  ASSERT_EQ(ns.size(), 1u);
  EXPECT_EQ(ns[0]->HostName, "ns1.tolvane.test");

  std::multiset<std::string> addresses;
  for (const TARecord* a : OfKind<TARecord>(q, qtA)) addresses.insert(a->IPAddress);
  EXPECT_EQ(addresses, (std::multiset<std::string>{"127.0.0.1", "127.0.0.2"}));

  const auto mx = OfKind<TMXRecord>(q, qtMX);
  ASSERT_EQ(mx.size(), 1u);
  EXPECT_EQ(mx[0]->ExchangeServer, "mail.tolvane.test");
  EXPECT_EQ(mx[0]->Preference, 10);

  // Vectors rather than joined text, so that {"first", "second"} does not equal {"firstsecond"}.
  std::multiset<std::vector<std::string>> texts;
  for (const TTextRecord* t : OfKind<TTextRecord>(q, qtTXT)) texts.insert(t->Text);
  EXPECT_EQ(texts, (std::multiset<std::vector<std::string>>{{"hello world"}, {"first", "second"}}));

  const auto hinfo = OfKind<THINFORecord>(q, qtHINFO);
  ASSERT_EQ(hinfo.size(), 1u);
  EXPECT_EQ(hinfo[0]->CPU, "x86-64");
  EXPECT_EQ(hinfo[0]->OS, "Linux");

  const auto minfo = OfKind<TMINFORecord>(q, qtMINFO);
  ASSERT_EQ(minfo.size(), 1u);
  EXPECT_EQ(minfo[0]->ResponsibleMailbox, "admin.tolvane.test");
  EXPECT_EQ(minfo[0]->ErrorMailbox, "errors.tolvane.test");

  // AAAA and the unknown TYPE: base records with their RDATA whole.
  std::multiset<std::string> raw;
  for (const TResultRecord* r : OfKind<TResultRecord>(q, qtSTAR)) {
    // OfKind's cast to the base class also lets derived records through; typeid demands the base
    // itself.
    EXPECT_EQ(typeid(*r), typeid(TResultRecord));
    EXPECT_EQ(r->RawDataLength, static_cast<int>(r->RawData.size()));
    raw.insert(r->RawData);
  }
  // fd00::1 is 16 bytes: fd, fourteen zeros, 01. The zeros come from a counted string because a
  // plain literal would end at the first one.
  EXPECT_EQ(raw, (std::multiset<std::string>{std::string("\xfd") + std::string(14, '\0') + "\x01",
                                             "\xde\xad\xbe\xef"}));
}

TEST_F(NamedTest, CnameAndReversePtr) {
  R.QueryRecords = {qtName};
  R.Lookup("alias.tolvane.test");
  ASSERT_EQ(R.Results().Count(), 1);
  const auto* cname = dynamic_cast<const TNAMERecord*>(R.Results().Items(0));
  ASSERT_NE(cname, nullptr);
  EXPECT_EQ(R.Results().Items(0)->RecordType, qtName);
  EXPECT_EQ(cname->HostName, "www.tolvane.test");

  // An address is asked for by its reverse name.
  R.QueryRecords = {qtPTR};
  R.Lookup("192.0.2.1");
  EXPECT_EQ(R.Results().QuestionName, "1.2.0.192.in-addr.arpa");
  // A count of 1, not 2, also shows that this answer replaced the CNAME of the lookup before.
  ASSERT_EQ(R.Results().Count(), 1);
  const auto* ptr = dynamic_cast<const TPTRRecord*>(R.Results().Items(0));
  ASSERT_NE(ptr, nullptr);
  EXPECT_EQ(ptr->HostName, "www.tolvane.test");
}

TEST_F(NamedTest, ServerErrors) {
  R.QueryRecords = {qtSTAR};
  EXPECT_EQ(LookupError("nosuch.tolvane.test"), "DNS Server Reports Query Name Error");
  EXPECT_EQ(LookupError("refused.test"), "DNS Server Reports Query Refused Error");
  EXPECT_EQ(LookupError("tolvane.test"), "(no error)");
}

// The check's record blocks for the apex of tolvane.test.
std::vector<Lines> ApexBlocks() {
  // The AAAA record's zero bytes, as the pictures that keep them on its line.
  std::string aaaaZeros;
  for (int k = 0; k < 14; ++k) aaaaZeros += "␀";
  return {
      {"SOA:", "    Primary:           ns1.tolvane.test",
       "    ResponsiblePerson: hostmaster.tolvane.test", "    Serial:            4294967295",
       "    Refresh:           3600", "    Retry:             900",
       "    Expire:            2147483648", "    MinimumTTL:        300"},
      {"NS: ns1.tolvane.test"},
      {"A: 127.0.0.1"},
      {"A: 127.0.0.2"},
      {"MX:", "    mail.tolvane.test,10"},
      {"TXT:", "hello world"},
      {"TXT:", "first", "second"},
      {"HINFO:", "    x86-64", "    Linux"},
      {"MINFO:", "    admin.tolvane.test", "    errors.tolvane.test"},
      {"?:", "   tolvane.test", "   \xfd" + aaaaZeros + "␁"},
      {"?:", "   tolvane.test", "   \xde\xad\xbe\xef"},
  };
}

// Where the apex's record blocks end that begin at line i of log: the
// records in the answer's order, which named chooses, each block taken where
// it stands and every expected block exactly once. A failure leaves the
// test and returns log's size.
std::size_t AfterTheApex(const Lines& log, std::size_t i) {
  std::vector<Lines> blocks = ApexBlocks();
  while (!blocks.empty()) {
    auto match = std::find_if(blocks.begin(), blocks.end(), [&](const Lines& b) {
      if (i + b.size() > log.size()) return false;
      return std::equal(b.begin(), b.end(), log.begin() + static_cast<long>(i));
    });
    if (match == blocks.end()) {
      ADD_FAILURE() << "no record block at line " << i << ": " << (i < log.size() ? log[i] : "");
      return log.size();
    }
    i += match->size();
    blocks.erase(match);
  }
  return i;
}

TEST(NamedCheck, EveryServerOfTheListInItsOwnBlock) {
  if (!RefusalsAreReported()) GTEST_SKIP() << "Wine 8 reports no port unreachable (Windows: 10054)";
  NamedServer named;
  ASSERT_TRUE(named.Ready);
  StubLookup noNames;  // the empty entry must not reach any name server
  FormOnScreen t;
  TForm1& form = t.form;
  form.IdDNSResolver1->Port = named.Port;
  form.IdDNSResolver1->ReceiveTimeout = 8000;

  const auto start = std::chrono::steady_clock::now();
  form.checkDNSprepare("127.0.0.1;127.0.0.2 ;", "tolvane.test");
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  // Nobody waits for the time-out: where nothing listens (127.0.0.2) the
  // refusal comes back at once.
  EXPECT_LT(took.count(), 4000);

  const Lines& log = form.RichEdit1.Lines();
  const std::string hyphens(44, '-');
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0], "Check DNS 127.0.0.1 for tolvane.test");
  EXPECT_EQ(log[1], hyphens);

  const std::size_t i = AfterTheApex(log, 2);
  const Lines rest(log.begin() + static_cast<long>(i), log.end());
  EXPECT_EQ(rest, (Lines{"", "Check DNS 127.0.0.2 for tolvane.test", hyphens,
                         "Error Socket Error # 10054", "Connection reset by peer.", "",
                         "Check DNS  for tolvane.test", hyphens, "Error Socket Error # 11001",
                         "Host not found.", ""}));
  EXPECT_EQ(t.screen.Repaints, (Lines(3, "Checking DNS...")));
  EXPECT_FALSE(form.IdDNSResolver1->Active());
  EXPECT_EQ(form.IdDNSResolver1->Host, "");
}

// named on an IPv6 address other than ::1, asked by the check through a
// literal, bare and in brackets, and a name with only that address: each
// server's block holds every record of the apex.
TEST(NamedCheck, AServerOnIPv6AsTheListNamesIt) {
  const std::string address = kIsolatedIPv6[0];
  NamedServer named(address);
  ASSERT_TRUE(named.Ready);
  const StubLookup names(std::map<std::string, std::string>{{"ns6.test", address}});
  FormOnScreen t;
  TForm1& form = t.form;
  form.IdDNSResolver1->Port = named.Port;
  form.IdDNSResolver1->ReceiveTimeout = 4000;
  const std::vector<std::string> servers = {address, "[" + address + "]", "ns6.test"};
  form.checkDNSprepare(servers[0] + ";" + servers[1] + " " + servers[2], "tolvane.test");

  const Lines& log = form.RichEdit1.Lines();
  const std::string hyphens(44, '-');
  std::size_t i = 0;
  for (const std::string& server : servers) {
    ASSERT_LT(i + 2, log.size());
    EXPECT_EQ(log[i], "Check DNS " + server + " for tolvane.test");
    EXPECT_EQ(log[i + 1], hyphens);
    i = AfterTheApex(log, i + 2);
    ASSERT_LT(i, log.size());
    EXPECT_EQ(log[i++], "");
  }
  EXPECT_EQ(i, log.size());
}

// An answer too large for a datagram: named sets TC over UDP and gives it
// whole over TCP, from the same address and port, on both families.
TEST(NamedTcp, ATruncatedAnswerComesWholeOverTcp) {
  for (const char* address : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(address);
    NamedServer named(address);
    ASSERT_TRUE(named.Ready);
    TIdDNSResolver r;
    r.Host = address;
    r.Port = named.Port;
    r.ReceiveTimeout = 4000;
    r.QueryRecords = {qtSTAR};
    r.Lookup("big.tolvane.test");
    EXPECT_TRUE(r.Header().TC());
    EXPECT_LT(r.Results().Count(), kBigTxtCount);

    r.LookupTcp("big.tolvane.test", {r.Peer().Address, r.Peer().Port});
    EXPECT_FALSE(r.Header().TC());
    std::set<std::string> texts;
    for (const auto* txt : OfKind<TTextRecord>(r.Results(), qtTXT))
      texts.insert(txt->Text.empty() ? "" : txt->Text[0]);
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kBigTxtCount));
    EXPECT_EQ(*texts.begin(), BigTxt(1));
  }
}

// The check asks again over TCP only when told to: the window's report
// (off) is the truncated datagram's; with it on, one line says so and the
// whole answer is listed.
TEST(NamedTcp, TheCheckAsksAgainOverTcpOnlyWhenTold) {
  NamedServer named;
  ASSERT_TRUE(named.Ready);
  for (const bool fallback : {false, true}) {
    SCOPED_TRACE(fallback ? "fallback" : "window");
    FormOnScreen t;
    TForm1& form = t.form;
    form.IdDNSResolver1->Port = named.Port;
    form.IdDNSResolver1->ReceiveTimeout = 4000;
    form.DnsTcpFallback = fallback;
    form.checkDNSprepare("127.0.0.1", "big.tolvane.test");
    const Lines& log = form.RichEdit1.Lines();
    ASSERT_GE(log.size(), 3u);
    const auto txts = std::count(log.begin(), log.end(), "TXT:");
    if (fallback) {
      EXPECT_EQ(log[2], "Truncated answer (TC), asking again over TCP");
      EXPECT_EQ(txts, kBigTxtCount);
    } else {
      EXPECT_EQ(std::count(log.begin(), log.end(), "Truncated answer (TC), asking again over TCP"),
                0);
      EXPECT_LT(txts, kBigTxtCount);
    }
  }
}

}  // namespace
