// The DNS check through the form: how the server list is split, and the
// block of lines each kind of record gets, against a scripted peer.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include <map>
#include <optional>

#include "DnsTestSupport.h"
#include "app/HeadlessRun.h"
#include "app/uMain.h"
#include "app/uMainDNS.h"
#include "platform/VisibleChars.h"
#include "support/form/FormOnScreen.h"
#include "support/gtest/StubLookup.h"
#include "support/servers/TcpPeer.h"
#include "support/servers/UdpPeer.h"

namespace {

using Lines = std::vector<std::string>;
// The rule printed under each server's heading; reports are compared line by line, so its length
// has to match exactly.
const std::string Hyphens(44, '-');

// Fixture that drives the form against a scripted peer on a local port. Members are destroyed in
// reverse order, so the form goes away before the peer and the stub lookup that it was used with.
class CheckTest : public testing::Test {
 protected:
  CheckTest() {
    Form.IdDNSResolver1->Port = Peer.Port();
    Form.IdDNSResolver1->ReceiveTimeout = 2000;
  }

  StubLookup NoNames;  // no entry of a list may reach a name server
  UdpPeer Peer;
  FormOnScreen T;
  // Screen and Form are bound to members of T, so T has to stay declared above them.
  RecordingScreen& Screen = T.screen;
  TForm1& Form = T.form;
};

// An empty list must return before the form shows any sign of a check: the report stays empty,
// nothing is repainted and the status text keeps its earlier value.
TEST_F(CheckTest, EmptyListDoesNothing) {
  Form.StatusPanels[0].Text = "before";
  Form.checkDNSprepare("", "example.com");
  EXPECT_TRUE(Form.RichEdit1.Lines().empty());
  EXPECT_TRUE(Screen.Repaints.empty());
  EXPECT_EQ(Form.StatusPanels[0].Text, "before");
}

// The last two: an IPv6 literal holds no separator, bare or in brackets.
TEST_F(CheckTest, ServerListSplitting) {
  const struct {
    std::string list;
    Lines servers;
  } cases[] = {
      {"a;b", {"a", "b"}},
      {"a b", {"a", "b"}},
      {"a ; b", {"a", "b"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a", ""}},
      {"a ;", {"a", ""}},
      {";a", {"", "a"}},
      {" \ta\r\n", {"a"}},
      {"\"x;y z\" w", {"x;y z", "w"}},
      {"\"a\"\"b\"", {"a\"b"}},
      {"\"open", {"open"}},
      {"::1;[::1] fd00:7e57::1", {"::1", "[::1]", "fd00:7e57::1"}},
      {"[::ffff:127.0.0.1];127.0.0.1", {"[::ffff:127.0.0.1]", "127.0.0.1"}},
  };
  for (const auto& c : cases) {
    Form.RichEdit1.Clear();
    Form.checkDNSprepare(c.list, "q");
    Lines servers;
    for (const std::string& line : Form.RichEdit1.Lines()) {
      if (line.rfind("Check DNS ", 0) == 0) {
        servers.push_back(line.substr(10, line.size() - 10 - std::string(" for q").size()));
      }
    }
    EXPECT_EQ(servers, c.servers) << c.list;
  }
}

TEST_F(CheckTest, EveryKindHasItsBlock) {
  const std::string ex = Hex("C0 0C");  // example.com, the question's name
  const std::string v6 = Hex("FD000000000000000000000000000001");
  std::string records = RR(ex, 1, Hex("C0A80001")) +                          // A
                        RR(ex, 2, Hex("02 6e73 C0 0C")) +                     // NS
                        RR(ex, 5, Hex("03 777777 C0 0C")) +                   // CNAME
                        RR(ex, 12, Hex("03 777777 C0 0C"));                   // PTR
  for (unsigned type : {3u, 4u, 7u, 8u, 9u}) records += RR(ex, type, "raw");  // MD MF MB MG MR
  records += RR(ex, 6,
                Hex("02 6e73 C0 0C  01 68 C0 0C"  // ns, h
                    "FFFFFFFF 00000E10 00000384 80000000 0000012C")) +
             RR(ex, 11, Hex("C0A80001 06 E0")) +                  // WKS
             RR(ex, 13, Hex("03 783836 05 4c696e7578")) +         // HINFO
             RR(ex, 14, Hex("01 61 C0 0C 01 62 C0 0C")) +         // MINFO
             RR(ex, 15, Hex("000A 04 6d61696c C0 0C")) +          // MX
             RR(ex, 16, Hex("03 6f6e65 03 74776f")) +             // TXT one, two
             RR(ex, 16, Hex("04 610D0A62 03 630D64")) +           // TXT a CR LF b, c CR d
             RR(ex, 16, Hex("00")) +                              // TXT without text
             RR(ex, 28, v6) +                                     // AAAA
             RR(ex, 10, "n") + RR(ex, 17, "s") + RR(ex, 0, "z");  // NULL, 17, 0
  Peer.SetScript([&records](UdpPeer& p, const Datagram& q) {
    p.Reply(q, Answer(q.Data, 0x8580, 21, 0, 0, records));
  });
  Form.checkDNSprepare("127.0.0.1", "example.com");

  Lines expected = {"Check DNS 127.0.0.1 for example.com",
                    Hyphens,
                    "A: 192.168.0.1",
                    "NS: ns.example.com",
                    "NAME:",
                    "    www.example.com",
                    "PTR:",
                    "    www.example.com"};
  for (const char* kind : {"MD:", "MF:", "MB:", "MG:", "MR:"}) {
    expected.insert(expected.end(), {kind, "    example.com", "    raw"});
  }
  expected.insert(expected.end(), {"SOA:",
                                   "    Primary:           ns.example.com",
                                   "    ResponsiblePerson: h.example.com",
                                   "    Serial:            4294967295",
                                   "    Refresh:           3600",
                                   "    Retry:             900",
                                   "    Expire:            2147483648",
                                   "    MinimumTTL:        300",
                                   "WKS:",
                                   "    192.168.0.1",
                                   "    6",
                                   "HINFO:",
                                   "    x86",
                                   "    Linux",
                                   "MINFO:",
                                   "    a.example.com",
                                   "    b.example.com",
                                   "MX:",
                                   "    mail.example.com,10",
                                   "TXT:",
                                   "one",
                                   "two",
                                   "TXT:",
                                   "a␍␊b",
                                   "c␍d",
                                   "TXT:",
                                   "?:",
                                   "   example.com",
                                   "   " + ControlPictures(v6),
                                   "?:",
                                   "   example.com",
                                   "   n",
                                   "?:",
                                   "   example.com",
                                   "   s",
                                   "?:",
                                   "   example.com",
                                   "   z",
                                   ""});
  EXPECT_EQ(Form.RichEdit1.Lines(), expected);
  EXPECT_EQ(Screen.Repaints, Lines{"Checking DNS..."});
  EXPECT_FALSE(Form.IdDNSResolver1->Active());
}

// A server's names and texts cannot write lines of their own into the
// report: an NS name that forges a TFTP success after a line break, a TXT
// text that forges a monitoring state, raw data that would drive a terminal.
// Each stays on its line, its control bytes shown as the window shows them;
// the fields keep the bytes as they came.
TEST_F(CheckTest, AServerWritesNoLineOfItsOwn) {
  const std::string ex = Hex("C0 0C");
  const std::string forgedName = "ns1\r\nChecking 192.0.2.69 ... OK\nFilesize=2071";
  const std::string forgedText = "fake\r\nCRITICAL fake";
  const std::string raw("\0\x1B[2J\x7F\xFF", 7);
  const std::string records =
      RR(ex, 2, static_cast<char>(forgedName.size()) + forgedName + '\0') +  // one label
      RR(ex, 16, static_cast<char>(forgedText.size()) + forgedText + Hex("03 74776f")) +
      RR(ex, 28, raw);
  Peer.SetScript([&records](UdpPeer& p, const Datagram& q) {
    p.Reply(q, Answer(q.Data, 0x8580, 3, 0, 0, records));
  });
  std::vector<TCheckFound> found;
  Form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
  Form.checkDNSprepare("127.0.0.1", "example.com");

  const Lines expected = {"Check DNS 127.0.0.1 for example.com",
                          Hyphens,
                          "NS: ns1␍␊Checking 192.0.2.69 ... OK␊Filesize=2071",
                          "TXT:",
                          "fake␍␊CRITICAL fake",
                          "two",
                          "?:",
                          "   example.com",
                          "   ␀␛[2J␡\xFF",
                          ""};
  EXPECT_EQ(Form.RichEdit1.Lines(), expected);
  // The window and the text output show each line as they showed the
  // server's bytes, a picture where a control byte was: only the breaks are
  // gone.
  EXPECT_EQ(VisibleUtf8(expected[2]), VisibleUtf8("NS: " + forgedName));
  EXPECT_EQ(VisibleUtf8(expected[4]), VisibleUtf8(forgedText));
  EXPECT_EQ(VisibleUtf8(expected[8]), VisibleUtf8("   " + raw));
  ASSERT_EQ(found.size(), 1u);
  const std::vector<TRecordFinding>& recs = found[0].Of<TDnsFound>().Records;
  ASSERT_EQ(recs.size(), 3u);
  const auto text = [](const TRecordFinding& record) {
    return std::get<std::string>(record.Fields.at(0).second.Value());
  };
  EXPECT_EQ(text(recs[0]), forgedName);
  const auto& texts = std::get<TFieldList>(recs[1].Fields.at(0).second.Value());
  ASSERT_EQ(texts.size(), 2u);
  EXPECT_EQ(std::get<std::string>(texts[0].Value()), forgedText);
  EXPECT_EQ(std::get<std::string>(texts[1].Value()), "two");
  EXPECT_EQ(text(recs[2]), HexText(raw));
}

// A server of the list may be an IPv6 literal or a name with only an IPv6
// address: each is asked in its family and shown as the list names it.
TEST_F(CheckTest, ServersOfEitherFamilyAsTheListNamesThem) {
  UdpPeer v6("::1");
  v6.SetScript([](UdpPeer& p, const Datagram& q) {
    p.Reply(q, Answer(q.Data, 0x8580, 1, 0, 0, RR(Hex("C0 0C"), 1, Hex("C0A80001"))));
  });
  Form.IdDNSResolver1->Port = v6.Port();
  const StubLookup names(std::map<std::string, std::string>{{"ns6.test", "::1"}});
  Form.checkDNSprepare("::1;[::1] ns6.test", "example.com");
  Lines expected;
  for (const char* server : {"::1", "[::1]", "ns6.test"}) {
    for (const std::string& line : {"Check DNS " + std::string(server) + " for example.com",
                                    Hyphens, std::string("A: 192.168.0.1"), std::string()})
      expected.push_back(line);
  }
  EXPECT_EQ(Form.RichEdit1.Lines(), expected);
  EXPECT_EQ(v6.Received().size(), 3u);
  EXPECT_TRUE(Peer.Received().empty());
}

TEST_F(CheckTest, FailuresAndEmptyAnswers) {
  // Counts the queries reaching the peer. All three list entries lead to this one peer, so the
  // count decides which server is being played.
  int n = 0;
  Peer.SetScript([&n](UdpPeer& p, const Datagram& q) {
    switch (n++) {
      case 0:
        p.Reply(q, Answer(q.Data, 0x8580, 0, 0, 0, ""));
        break;  // no records
      case 1:
        p.Reply(q, Answer(q.Data, 0x8583, 0, 0, 0, ""));
        break;  // NXDOMAIN
      default:
        break;  // silence
    }
  });
  // The third server never answers and the test waits out the whole timeout, so it is kept short.
  Form.IdDNSResolver1->ReceiveTimeout = 500;
  // A record from an earlier answer must not show under a later server.
  Form.checkDNSprepare("127.0.0.1 127.0.0.1;127.0.0.1", "example.com");
  const std::string head = "Check DNS 127.0.0.1 for example.com";
  // A failed server does not stop the run: each one gets its heading, its hyphens and a closing
  // empty line. An answer without records is no error and leaves the block empty between them.
  EXPECT_EQ(Form.RichEdit1.Lines(),
            (Lines{head, Hyphens, "", head, Hyphens, "Error DNS Server Reports Query Name Error",
                   "", head, Hyphens, "Error TimedOut", ""}));
}

// What a monitoring system is told of each answer: its verdict from the
// header and the records, the header's flags, and the state that follows. A
// minimal ANY answer (RFC 8482) or a truncated one is a WARNING: the server is
// alive, its list incomplete. The report's lines stay as they were.
TEST_F(CheckTest, EachAnswerGetsAVerdictAndTheReportStaysTheSame) {
  const std::string ex = Hex("C0 0C");
  const std::string a = RR(ex, 1, Hex("C0A80001"));
  const std::string rfc8482 = RR(ex, 13, Hex("07 52464338343832 00"));  // "RFC8482", ""
  const struct {
    const char* name;
    unsigned flags;  // 0: no answer
    unsigned an;
    std::string records;
    TDnsVerdict verdict;
    int rcode;
    bool aa, tc, ra;
    TCheckStatus status;
    const char* why;        // its state's reason
    Lines lines;            // between the hyphens and the empty line
    std::size_t cutTo = 0;  // the answer's length, when it is cut short
  } cases[] = {
      {"full", 0x8580, 1, a, TDnsVerdict::Full, 0, true, false, true, csOK, "", {"A: 192.168.0.1"}},
      {"minimal ANY",
       0x8180,
       1,
       rfc8482,
       TDnsVerdict::MinimalAny,
       0,
       false,
       false,
       true,
       csWarning,
       "minimal ANY answer (RFC 8482)",
       {"HINFO:", "    RFC8482", "    "}},
      {"a lone HINFO of another CPU",
       0x8580,
       1,
       RR(ex, 13, Hex("03 783836 05 4c696e7578")),
       TDnsVerdict::Full,
       0,
       true,
       false,
       true,
       csOK,
       "",
       {"HINFO:", "    x86", "    Linux"}},
      {"minimal ANY beside another answer",
       0x8580,
       2,
       rfc8482 + a,
       TDnsVerdict::Full,
       0,
       true,
       false,
       true,
       csOK,
       "",
       {"HINFO:", "    RFC8482", "    ", "A: 192.168.0.1"}},
      {"truncated",
       0x8380,
       1,
       a,
       TDnsVerdict::Truncated,
       0,
       false,
       true,
       true,
       csWarning,
       "truncated answer (TC)",
       {"A: 192.168.0.1"}},
      {"truncated to nothing",
       0x8300,
       0,
       "",
       TDnsVerdict::Truncated,
       0,
       false,
       true,
       false,
       csWarning,
       "truncated answer (TC)",
       {}},
      {"NOERROR without records",
       0x8580,
       0,
       "",
       TDnsVerdict::NoRecords,
       0,
       true,
       false,
       true,
       csWarning,
       "NOERROR without records",
       {}},
      {"FORMERR",
       0x8181,
       0,
       "",
       TDnsVerdict::FormErr,
       1,
       false,
       false,
       true,
       csCritical,
       "FORMERR",
       {"Error DNS Server Reports Query Format Error"}},
      {"SERVFAIL",
       0x8182,
       0,
       "",
       TDnsVerdict::ServFail,
       2,
       false,
       false,
       true,
       csCritical,
       "SERVFAIL",
       {"Error DNS Server Reports Query Server Error"}},
      {"NXDOMAIN",
       0x8583,
       0,
       "",
       TDnsVerdict::NxDomain,
       3,
       true,
       false,
       true,
       csCritical,
       "NXDOMAIN",
       {"Error DNS Server Reports Query Name Error"}},
      {"NOTIMP",
       0x8184,
       0,
       "",
       TDnsVerdict::NotImp,
       4,
       false,
       false,
       true,
       csCritical,
       "NOTIMP",
       {"Error DNS Server Reports Query Not Implemented Error"}},
      {"REFUSED",
       0x8105,
       0,
       "",
       TDnsVerdict::Refused,
       5,
       false,
       false,
       false,
       csCritical,
       "REFUSED",
       {"Error DNS Server Reports Query Refused Error"}},
      {"RCODE 9",
       0x8589,
       0,
       "",
       TDnsVerdict::OtherRCode,
       9,
       true,
       false,
       true,
       csCritical,
       "RCODE 9",
       {"Error Server Returned Unknown Error"}},
      {"a header cut off",
       0x8580,
       0,
       "",
       TDnsVerdict::Malformed,
       0,
       true,
       false,
       true,
       csCritical,
       "unreadable answer: Received Packet is too small. Less than 12 bytes 29",
       {"Error Received Packet is too small. Less than 12 bytes 29"},
       8},
      {"silence",
       0,
       0,
       "",
       TDnsVerdict::NoAnswer,
       -1,
       false,
       false,
       false,
       csCritical,
       "no answer: TimedOut",
       {"Error TimedOut"}},
  };
  Form.IdDNSResolver1->ReceiveTimeout = 300;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer.SetScript([&c](UdpPeer& p, const Datagram& q) {
      if (c.flags == 0) return;
      const std::string answer = Answer(q.Data, c.flags, c.an, 0, 0, c.records);
      p.Reply(q, c.cutTo != 0 ? answer.substr(0, c.cutTo) : answer);
    });
    std::vector<TCheckFound> found;
    Form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    Form.RichEdit1.Clear();
    Form.checkDNSprepare("127.0.0.1", "example.com");
    Lines expected = {"Check DNS 127.0.0.1 for example.com", Hyphens};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("");
    EXPECT_EQ(Form.RichEdit1.Lines(), expected);
    ASSERT_EQ(found.size(), 1u);
    const TDnsFound& dns = found[0].Of<TDnsFound>();
    EXPECT_EQ(DnsVerdictName(dns.Verdict), std::string(DnsVerdictName(c.verdict)));
    EXPECT_EQ(dns.RCode, c.rcode);
    EXPECT_EQ(dns.AA, c.aa);
    EXPECT_EQ(dns.TC, c.tc);
    EXPECT_EQ(dns.RA, c.ra);
    const TCheckJudgement judgement = JudgeCheck(found[0], {});
    EXPECT_EQ(StatusName(judgement.Status), std::string(StatusName(c.status)));
    EXPECT_EQ(judgement.Why, c.why);
  }
}

// What comes with our ID but is no answer to our query (RFC 5452) is
// malformed, CRITICAL, however good it looks; the report shows what the
// window always showed of it.
TEST_F(CheckTest, OnlyAnAnswerToOurQuestionIsJudgedAsOne) {
  const std::string a = RR(Hex("C0 0C"), 1, Hex("C0A80001"));
  const auto question = [](const std::string& name, unsigned type = 255, unsigned klass = 1) {
    return WireName(name) + Be16(type) + Be16(klass);
  };
  const std::string ours = question("example.com");
  const struct {
    const char* name;
    unsigned flags, qd, an;
    std::string questions;  // "": our query sent back as it went
    std::string records;
    TDnsVerdict verdict;
    const char* why;
    Lines lines;
  } cases[] = {
      {"our own query sent back",
       0,
       0,
       0,
       "",
       "",
       TDnsVerdict::Malformed,
       "no answer to our query: not a response (QR 0)",
       {}},
      {"question and record for another name",
       0x8580,
       1,
       1,
       question("www.attacker.example"),
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"A: 192.168.0.1"}},
      {"opcode 5",
       0xA880,
       1,
       1,
       ours,
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: opcode 5",
       {"A: 192.168.0.1"}},
      {"QR 0 with a record",
       0x0580,
       1,
       1,
       ours,
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not a response (QR 0)",
       {"A: 192.168.0.1"}},
      {"another type",
       0x8580,
       1,
       1,
       question("example.com", 1),
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"A: 192.168.0.1"}},
      {"another class",
       0x8580,
       1,
       1,
       question("example.com", 255, 3),
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"A: 192.168.0.1"}},
      {"a question more than we asked",
       0x8580,
       2,
       1,
       ours + question("example.net"),
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"A: 192.168.0.1"}},
      {"a longer name",
       0x8580,
       1,
       1,
       question("example.com.attacker.example"),
       a,
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"A: 192.168.0.1"}},
      {"REFUSED about another name",
       0x8105,
       1,
       0,
       question("www.attacker.example"),
       "",
       TDnsVerdict::Malformed,
       "no answer to our query: not an answer to the question asked",
       {"Error DNS Server Reports Query Refused Error"}},
      // Names are compared without regard to the case of their letters.
      {"our name in other letters",
       0x8580,
       1,
       1,
       question("ExAmPlE.COM"),
       a,
       TDnsVerdict::Full,
       "",
       {"A: 192.168.0.1"}},
      // An error answer may leave the question out.
      {"REFUSED without a question",
       0x8105,
       0,
       0,
       "",
       "",
       TDnsVerdict::Refused,
       "REFUSED",
       {"Error DNS Server Reports Query Refused Error"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer.SetScript([&c](UdpPeer& p, const Datagram& q) {
      if (c.flags == 0) return p.Reply(q, q.Data);
      p.Reply(q, q.Data.substr(0, 2) + Be16(c.flags) + Be16(c.qd) + Be16(c.an) + Be16(0) + Be16(0) +
                     c.questions + c.records);
    });
    std::vector<TCheckFound> found;
    Form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    Form.RichEdit1.Clear();
    Form.checkDNSprepare("127.0.0.1", "example.com");
    Lines expected = {"Check DNS 127.0.0.1 for example.com", Hyphens};
    expected.insert(expected.end(), c.lines.begin(), c.lines.end());
    expected.push_back("");
    EXPECT_EQ(Form.RichEdit1.Lines(), expected);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(DnsVerdictName(found[0].Of<TDnsFound>().Verdict),
              std::string(DnsVerdictName(c.verdict)));
    const TCheckJudgement judgement = JudgeCheck(found[0], {});
    EXPECT_EQ(judgement.Status, c.verdict == TDnsVerdict::Full ? csOK : csCritical);
    EXPECT_EQ(judgement.Why, c.why);
  }
}

// What an administrator may require of an answer's header: flags set or
// not set, each missing or present one CRITICAL; silence is judged as
// silence only.
TEST(DnsFlags, RequiredAndForbiddenFlagsMakeTheState) {
  const auto answer = [](bool aa, bool tc, bool ra, bool ad, int rcode = 0) {
    TDnsFound dns;
    dns.RCode = rcode;
    dns.AA = aa;
    dns.TC = tc;
    dns.RA = ra;
    dns.AD = ad;
    dns.Verdict = rcode < 0 ? TDnsVerdict::NoAnswer
                  : tc      ? TDnsVerdict::Truncated
                            : TDnsVerdict::Full;
    TCheckFound found(DnsCheckKind, "127.0.0.1", dns);
    if (rcode < 0) found.Error = "TimedOut";
    return found;
  };
  const auto flags = [](const std::string& text) {
    unsigned bits = 0;
    EXPECT_TRUE(ParseDnsFlags(text, bits)) << text;
    return bits;
  };
  const struct {
    const char* name;
    TCheckFound found;
    const char* require;
    const char* forbid;
    TCheckStatus status;
    const char* why;
  } cases[] = {
      {"all required there", answer(true, false, true, false), "aa,ra", "tc", csOK, ""},
      {"AD missing", answer(true, false, true, false), "AD", "tc", csCritical, "flag ad not set"},
      {"TC there", answer(false, true, true, false), "ra", "tc", csCritical,
       "flag tc set, truncated answer (TC)"},
      {"each", answer(true, false, false, true), "ra,aa", "ad,aa", csCritical,
       "flag aa set, flag ra not set, flag ad set"},
      {"no answer", answer(false, false, false, false, -1), "aa", "tc", csCritical,
       "no answer: TimedOut"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TThresholds thresholds;
    thresholds.DnsRequireFlags = flags(c.require);
    thresholds.DnsForbidFlags = flags(c.forbid);
    const TCheckJudgement judgement = JudgeCheck(c.found, thresholds);
    EXPECT_EQ(judgement.Status, c.status);
    EXPECT_EQ(judgement.Why, c.why);
  }
  unsigned bits = 99;
  for (const char* bad : {"", "aa,", ",aa", "aa,,ra", "xx", "aa ra", "a"})
    EXPECT_FALSE(ParseDnsFlags(bad, bits)) << bad;
}

// The answer measured: its SOA serial (answer or authority section) and
// what was read of each section.
TEST_F(CheckTest, SoaSerialAndSectionCountsAreMeasured) {
  const std::string ex = Hex("C0 0C");
  const std::string soa = RR(ex, 6,
                             WireName("ns1.example.com") + WireName("hostmaster.example.com") +
                                 Be32(12345) + Be32(7200) + Be32(900) + Be32(1209600) + Be32(300));
  const std::string a = RR(ex, 1, Hex("C0A80001"));
  const struct {
    const char* name;
    unsigned an, ns, ar;
    std::string records;
    std::optional<double> serial;
    double answer, authority, additional;
  } cases[] = {
      {"a SOA in the authority section", 1, 1, 1, a + soa + a, 12345, 1, 1, 1},
      {"a SOA in the answer section", 2, 0, 0, a + soa, 12345, 2, 0, 0},
      {"a SOA only in the additional section is not the zone's", 1, 0, 1, a + soa, std::nullopt, 1,
       0, 1},
      {"no SOA", 2, 0, 0, a + a, std::nullopt, 2, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer.SetScript([&c](UdpPeer& p, const Datagram& q) {
      p.Reply(q, Answer(q.Data, 0x85A0, c.an, c.ns, c.ar, c.records));
    });
    std::vector<TCheckFound> found;
    Form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    Form.checkDNSprepare("127.0.0.1", "example.com");
    ASSERT_EQ(found.size(), 1u);
    EXPECT_TRUE(found[0].Of<TDnsFound>().AD);
    std::map<std::string, double> measures;
    for (const TMeasure& m : MeasuresOf(found[0], {})) measures[m.Name] = m.Value;
    EXPECT_EQ(measures.count("soa_serial") != 0, c.serial.has_value());
    if (c.serial) {
      EXPECT_EQ(measures["soa_serial"], *c.serial);
    }
    EXPECT_EQ(measures["answer_records"], c.answer);
    EXPECT_EQ(measures["authority_records"], c.authority);
    EXPECT_EQ(measures["additional_records"], c.additional);
  }
}

#ifndef _WIN32  // no limit of open files to lower on Windows
// Lowers the limit of open files so that no new socket can be had, for as
// long as it lives.
class NoNewFiles {
 public:
  NoNewFiles() {
    getrlimit(RLIMIT_NOFILE, &FSaved);
    // The number the next socket would get.
    const int lowestFree = open("/dev/null", O_RDONLY | O_CLOEXEC);
    close(lowestFree);
    rlimit lowered = FSaved;
    lowered.rlim_cur = static_cast<rlim_t>(lowestFree);
    setrlimit(RLIMIT_NOFILE, &lowered);
  }
  ~NoNewFiles() { setrlimit(RLIMIT_NOFILE, &FSaved); }
  NoNewFiles(const NoNewFiles&) = delete;
  NoNewFiles& operator=(const NoNewFiles&) = delete;

 private:
  rlimit FSaved{};
};

TEST_F(CheckTest, NoSocketEndsTheRunWithoutAnErrorLine) {
  // The sanitizers' type checks need a pipe the first time they meet a
  // class: let them meet the ones below while files can still be opened.
  Peer.SetScript(
      [](UdpPeer& p, const Datagram& q) { p.Reply(q, Answer(q.Data, 0x8580, 0, 0, 0, "")); });
  Form.checkDNSprepare("127.0.0.1", "example.com");
  EXPECT_THROW(throw EIdInvalidSocket(), EIdInvalidSocket);
  // Drop what the warm-up run left, so that the expectations below see only the run under the
  // limit.
  Form.RichEdit1.Clear();
  Screen.Repaints.clear();
  const std::size_t asked = Peer.Received().size();

  // Must come before the limit is taken: an open socket could be used again without a new one, and
  // closing it later would free a number below the limit.
  Form.IdDNSResolver1->SetActive(false);
  {
    NoNewFiles limit;
    // Unlike a timeout or an error code from the server, this exception leaves checkDNSprepare
    // instead of becoming a line of the report.
    EXPECT_THROW(Form.checkDNSprepare("127.0.0.1;127.0.0.1", "example.com"), EIdInvalidSocket);
  }
  // The first server's check ended at once: no header, no Error line, no
  // empty line, and no second server.
  EXPECT_TRUE(Form.RichEdit1.Lines().empty());
  // The status was painted before the socket was asked for, so it shows even though the run
  // failed.
  EXPECT_EQ(Screen.Repaints, Lines{"Checking DNS..."});
  EXPECT_FALSE(Form.IdDNSResolver1->Active());
  // No query went out: the peer has received no more than in the warm-up run.
  EXPECT_EQ(Peer.Received().size(), asked);
}
#endif

// Told to, the check asks a truncated answer again over TCP of the same
// server (address and port) and judges what that exchange brings: a whole
// answer, the TCP answer's own verdict, or the TCP failure, which names the
// server. A datagram without TC is never asked again.
TEST_F(CheckTest, ATruncatedAnswerIsAskedAgainOverTcpWhenTold) {
  const std::string a = RR(Hex("C0 0C"), 1, Hex("C0A80001"));
  const std::string port = std::to_string(Peer.Port());
  const struct {
    const char* name;
    unsigned udpFlags;  // of the datagram's answer
    int tcpFlags;       // of the TCP answer; -1: nothing listens on TCP
    bool otherId;       // the TCP answer carries another ID
    const char* verdict;
    const char* transport;
    TCheckStatus status;
    std::string why;
    std::size_t records;  // listed: the TCP answer has two, the datagram one
  } cases[] = {
      {"whole over TCP", 0x8780, 0x8580, false, "full", "tcp", csOK, "", 2},
      {"truncated again", 0x8780, 0x8780, false, "truncated", "tcp", csWarning,
       "truncated answer (TC)", 2},
      {"NXDOMAIN over TCP", 0x8780, 0x8583, false, "nxdomain", "tcp", csCritical, "NXDOMAIN", 0},
      {"another ID over TCP", 0x8780, 0x8580, true, "no_answer", "tcp", csCritical,
       "no answer: TCP 127.0.0.1 port " + port + ": Invalid Header Id", 0},
      {"nothing on TCP", 0x8780, -1, false, "no_answer", "tcp", csCritical,
       "no answer: TCP 127.0.0.1 port " + port + ": Socket Error # 10061\r\nConnection refused.",
       0},
      {"no TC", 0x8580, 0x8580, false, "full", "udp", csOK, "", 1},
  };
  Form.DnsTcpFallback = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Peer.SetScript([&c, &a](UdpPeer& p, const Datagram& q) {
      p.Reply(q, Answer(q.Data, c.udpFlags, 1, 0, 0, a));
    });
    std::optional<TcpPeer> tcp;
    if (c.tcpFlags >= 0)
      tcp.emplace(
          [&c, &a](TcpConnection& connection) {
            std::string answer =
                Answer(connection.ReadFramed(), static_cast<unsigned>(c.tcpFlags), 2, 0, 0, a + a);
            if (c.otherId) answer[1] = static_cast<char>(answer[1] ^ 1);
            connection.Send(Be16(static_cast<unsigned>(answer.size())) + answer);
            connection.Stall();
          },
          "127.0.0.1", Peer.Port());
    std::vector<TCheckFound> found;
    Form.OnCheckDone = [&found](const TCheckFound& f) { found.push_back(f); };
    Form.checkDNSprepare("127.0.0.1", "example.com");
    ASSERT_EQ(found.size(), 1u);
    const TDnsFound& dns = found[0].Of<TDnsFound>();
    EXPECT_EQ(DnsVerdictName(dns.Verdict), std::string(c.verdict));
    ASSERT_NE(dns.Transport, nullptr);
    EXPECT_EQ(std::string(dns.Transport), c.transport);
    const TCheckJudgement judgement = JudgeCheck(found[0], {});
    EXPECT_EQ(StatusName(judgement.Status), std::string(StatusName(c.status)));
    EXPECT_EQ(judgement.Why.substr(0, c.why.size()), c.why);
    EXPECT_EQ(dns.Records.size(), c.records);
    if (tcp && std::string(c.transport) == "udp") {
      EXPECT_EQ(tcp->Accepted(), 0);
    }
  }
}

}  // namespace
