// The message format and the result records, on hand-written byte fixtures.
#include <gtest/gtest.h>

#include "DnsTestSupport.h"
#include "dns/IdDNSResolver.h"

namespace {

std::string ErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const EIdDnsResolverError& e) {
    return e.Message();
  }
  return "(no error)";
}

// ---------------------------------------------------------------- queries

TEST(BuildQuery, AnyQueryForExampleComIs29Bytes) {
  for (const bool recursive : {true, false}) {
    TIdDNSResolver r;
    r.AllowRecursiveQueries = recursive;
    r.QueryRecords = {qtSTAR};
    r.BuildQuery("example.com");
    const std::string expected = Be16(r.Header().ID) +
                                 Hex(recursive ? "01 00" : "00 00") +  // flags: RD or nothing
                                 Hex("00 01"                           // QDCOUNT 1
                                     "00 00 00 00 00 00"               // AN, NS, AR 0
                                     "07 6578616d706c65 03 636f6d 00"  // example.com
                                     "00 FF"                           // QTYPE ANY
                                     "00 01");                         // QCLASS IN
    EXPECT_EQ(r.QueryMessage(), expected) << "recursive " << recursive;
    EXPECT_EQ(r.QueryMessage().size(), 29u);
  }
}

TEST(BuildQuery, OneQuestionPerKindInOrdinalOrder) {
  TIdDNSResolver r;
  r.QueryRecords = {qtMX, qtA};
  r.BuildQuery("example.com");
  const std::string name = Hex("07 6578616d706c65 03 636f6d 00");
  EXPECT_EQ(r.QueryMessage().substr(4), Hex("00 02 00 00 00 00 00 00") +  // QDCOUNT 2
                                            name + Hex("0001 0001") +     // A, IN
                                            name + Hex("000F 0001"));     // MX, IN
}

TEST(BuildQuery, PtrReversesAnAddressButNotAReverseName) {
  TIdDNSResolver r;
  r.QueryRecords = {qtPTR};
  r.BuildQuery("1.2.3.4");
  EXPECT_EQ(r.QueryMessage().substr(12),
            Hex("01 34 01 33 01 32 01 31"           // 4.3.2.1
                "07 696e2d61646472 04 61727061 00"  // in-addr.arpa
                "000C 0001"));                      // PTR, IN
  r.BuildQuery("4.3.2.1.in-addr.arpa");
  EXPECT_EQ(r.QueryMessage().substr(12),
            Hex("01 34 01 33 01 32 01 31 07 696e2d61646472 04 61727061 00 000C 0001"));
}

TEST(BuildQuery, NoKindsNoQuery) {
  TIdDNSResolver r;
  r.BuildQuery("example.com");
  EXPECT_TRUE(r.QueryMessage().empty());
}

TEST(EncodeName, PartsAsTheyStand) {
  const struct {
    const char* domain;
    const char* hex;
  } cases[] = {
      {"example.com", "07 6578616d706c65 03 636f6d"},
      {"example.com.", "07 6578616d706c65 03 636f6d"},  // the trailing dot adds nothing
      {"", ""},                                         // the root
      {".a", "00 01 61"},                               // empty part kept
      {"a..b", "01 61 00 01 62"},
  };
  for (const auto& c : cases) EXPECT_EQ(EncodeName(c.domain), Hex(c.hex)) << c.domain;
  EXPECT_EQ(EncodeReverseName("a.b"), Hex("01 62 01 61 07 696e2d61646472 04 61727061"));
}

TEST(Helpers, BigEndian) {
  EXPECT_EQ(WordToBytes(0x1234), Hex("12 34"));
  EXPECT_EQ(BytesToWord(0xFF, 0x01), 0xFF01);
  EXPECT_EQ(BytesToLongWord(0xFF, 0xFE, 0x00, 0x01), 0xFFFE0001u);
  for (int k = qtA; k < qtSTAR; ++k) {
    EXPECT_EQ(QueryRecordTypeCode(static_cast<TQueryRecordTypes>(k)), k + 1);
  }
  EXPECT_EQ(QueryRecordTypeCode(qtSTAR), 255);
}

// ---------------------------------------------------------------- names

TEST(DecodeName, Decodes) {
  // [0:13) example.com; [13:19) www + pointer to 0
  const std::string m1 = Hex("07 6578616d706c65 03 636f6d 00  03 777777 C0 00");
  const struct {
    std::string message;
    std::size_t start;
    std::string text;
    std::size_t end;
  } cases[] = {
      {m1, 0, "example.com", 13},
      {m1, 13, "www.example.com", 19},  // ends two bytes after the pointer
      {Hex("00"), 0, "", 1},            // the root
      // [0:2) pointer forward to 4; [2:4) junk; [4:7) a
      {Hex("C0 04 FF FF 01 61 00"), 0, "a", 2},
      // [0:3) a; [3:7) b + pointer to 0; [7:9) pointer to 3: a chain of two
      {Hex("01 61 00 01 62 C0 00 C0 03"), 7, "b.a", 9},
      // no zero byte: the name ends with the message
      {Hex("01 61"), 0, "a", 2},
      {Hex("01 61 05"), 0, "a", 3},
      // 0x40 is a plain length of 64
      {Hex("40") + std::string(64, 'x') + Hex("00"), 0, std::string(64, 'x'), 66},
      // a dot inside a label stays as it is
      {Hex("03 61 2E 62 00"), 0, "a.b", 5},
  };
  for (const auto& c : cases) {
    std::size_t p = c.start;
    EXPECT_EQ(TQueryResult::DecodeName(c.message, p), c.text) << c.text;
    EXPECT_EQ(p, c.end) << c.text;
  }
}

TEST(DecodeName, FailsWithoutReadingPastTheEnd) {
  const std::string size = "Invalid Packet Size 3";
  const std::string loop = "Invalid Name: compression pointers loop";
  const std::string tooLong = "Invalid Name: longer than 255 bytes";
  std::string fiveLabels;
  for (int i = 0; i < 5; ++i) fiveLabels += Hex("3F") + std::string(63, 'y');
  const struct {
    std::string message;
    std::size_t start;
    std::string error;
  } cases[] = {
      {"", 0, size},                  // nothing at all
      {Hex("00"), 5, size},           // starts past the end
      {Hex("05 61 62"), 0, size},     // label runs past the end
      {Hex("C0 05 00"), 0, size},     // pointer past the end
      {Hex("C0 03 00"), 0, size},     // pointer to exactly the end
      {Hex("C0"), 0, size},           // pointer without its second byte
      {Hex("C0 00"), 0, loop},        // pointer to itself
      {Hex("C0 02 C0 00"), 0, loop},  // two pointers to each other
      // a name that grows through itself
      {Hex("01 61 C0 00") + std::string(300, '\0'), 0, tooLong},
      {fiveLabels + Hex("00"), 0, tooLong},  // 320 bytes without any pointer
  };
  for (const auto& c : cases) {
    std::size_t p = c.start;
    EXPECT_EQ(ErrorOf([&] { TQueryResult::DecodeName(c.message, p); }), c.error)
        << testing::PrintToString(c.message);
    EXPECT_EQ(p, c.start);
  }
}

TEST(ReadCharString, LengthByteThenBytesCutAtTheEnd) {
  const struct {
    std::string message;
    std::size_t start;
    std::string text;
    std::size_t end;
  } cases[] = {
      {Hex("C8") + std::string(200, 'z'), 0, std::string(200, 'z'), 201},
      {Hex("00 05"), 0, "", 1},  // zero length
      {Hex("05"), 0, "", 0},     // length byte is the last byte
      {"", 0, "", 0},
      {Hex("03 61 62"), 0, "ab", 4},  // cut at the end
      {Hex("FF 41"), 0, "A", 256},    // top bits are no pointer here
  };
  for (const auto& c : cases) {
    std::size_t p = c.start;
    EXPECT_EQ(TQueryResult::ReadCharString(c.message, p), c.text);
    EXPECT_EQ(p, c.end);
  }
}

// ---------------------------------------------------------------- records

// [0:13) example.com, the owner that the records below point to with C0 00.
const std::string Owner = Hex("07 6578616d706c65 03 636f6d 00");

// Reads the one record that follows Owner.
TResultRecord* ReadOne(TQueryResult& q, const std::string& record, std::size_t* end = nullptr) {
  const std::string message = Owner + record;
  std::size_t p = Owner.size();
  TResultRecord* r = q.ReadRecord(message, p);
  if (end != nullptr) *end = p;
  return r;
}

TEST(ReadRecord, AddressRecordAndRawKinds) {
  TQueryResult q;
  std::size_t end = 0;
  TResultRecord* r = ReadOne(q,
                             Hex("C0 00"          // owner example.com
                                 "0001 0001"      // A, IN
                                 "00000E10"       // TTL 3600
                                 "0004 C0A80001"  // 192.168.0.1
                                 "FFFF"),         // next record, not read
                             &end);
  ASSERT_NE(dynamic_cast<TARecord*>(r), nullptr);
  EXPECT_EQ(r->RecordType, qtA);
  EXPECT_EQ(r->RecordClass, 1);
  EXPECT_EQ(r->OwnerName, "example.com");
  EXPECT_EQ(r->TTL, 3600u);
  EXPECT_EQ(r->RawDataLength, 4);
  EXPECT_EQ(static_cast<TARecord*>(r)->IPAddress, "192.168.0.1");
  EXPECT_EQ(end, Owner.size() + 16);

  // Kinds without a class of their own keep their RDATA whole.
  const struct {
    const char* hex;
    TQueryRecordTypes kind;
    std::string raw;
  } raws[] = {
      // AAAA 2001:db8::1
      {"C0 00 001C 0001 00000E10 0010 20010DB8000000000000000000000001", qtSTAR,
       Hex("20010DB8000000000000000000000001")},
      {"C0 00 0101 0001 00000E10 0003 000102", qtSTAR, Hex("000102")},  // TYPE 257
      {"C0 00 0011 0001 00000E10 0001 AA", qtSTAR, Hex("AA")},          // TYPE 17
      {"C0 00 0000 0001 00000E10 0001 BB", qtSTAR, Hex("BB")},          // TYPE 0
      {"C0 00 000A 0001 00000E10 0002 CCDD", qtNull, Hex("CCDD")},      // NULL
      {"C0 00 0003 0001 00000E10 0001 EE", qtMD, Hex("EE")},            // MD
  };
  for (const auto& c : raws) {
    TResultRecord* x = ReadOne(q, Hex(c.hex));
    EXPECT_EQ(typeid(*x), typeid(TResultRecord)) << c.hex;
    EXPECT_EQ(x->RecordType, c.kind) << c.hex;
    EXPECT_EQ(x->RawData, c.raw) << c.hex;
    EXPECT_EQ(x->RawDataLength, static_cast<int>(c.raw.size()));
  }
  EXPECT_EQ(q.Count(), 7);
}

TEST(ReadRecord, TextAndHostInfo) {
  TQueryResult q;
  auto* txt =
      dynamic_cast<TTextRecord*>(ReadOne(q, Hex("C0 00 0010 0001 00000000"
                                                "0007 02 6162 00 02 6364")));  // "ab", "", "cd"
  ASSERT_NE(txt, nullptr);
  EXPECT_EQ(txt->Text, std::vector<std::string>{"ab"});
  // Reading the RDATA again gives the same list, not the strings twice.
  txt->ReadRData(Owner + Hex("C0 00 0010 0001 00000000 0007 02 6162 00 02 6364"), 25);
  EXPECT_EQ(txt->Text, std::vector<std::string>{"ab"});

  const std::string seventy(70, 't');
  auto* longTxt =
      dynamic_cast<TTextRecord*>(ReadOne(q, Hex("C0 00 0010 0001 00000000 0047 46") + seventy));
  ASSERT_NE(longTxt, nullptr);
  EXPECT_EQ(longTxt->Text, std::vector<std::string>{seventy});

  auto* hinfo = dynamic_cast<THINFORecord*>(
      ReadOne(q, Hex("C0 00 000D 0001 00000000"
                     "000A 03 783836 05 4c696e7578")));  // "x86", "Linux"
  ASSERT_NE(hinfo, nullptr);
  EXPECT_EQ(hinfo->RecordType, qtHINFO);
  EXPECT_EQ(hinfo->Text, (std::vector<std::string>{"x86", "Linux"}));
  EXPECT_EQ(hinfo->CPU, "x86");
  EXPECT_EQ(hinfo->OS, "Linux");
}

TEST(ReadRecord, NamesInRData) {
  TQueryResult q;
  auto* mx = dynamic_cast<TMXRecord*>(
      ReadOne(q, Hex("C0 00 000F 0001 00000000"
                     "0009 000A 04 6d61696c C0 00")));  // 10, mail + pointer to example.com
  ASSERT_NE(mx, nullptr);
  EXPECT_EQ(mx->Preference, 10);
  EXPECT_EQ(mx->ExchangeServer, "mail.example.com");

  const struct {
    const char* type;
    TQueryRecordTypes kind;
  } names[] = {{"0002", qtNS}, {"0005", qtName}, {"000C", qtPTR}};
  for (const auto& c : names) {
    auto* n = dynamic_cast<TNAMERecord*>(
        ReadOne(q, Hex(std::string("C0 00") + c.type + "0001 00000000 0006 03 777777 C0 00")));
    ASSERT_NE(n, nullptr) << c.type;
    EXPECT_EQ(n->RecordType, c.kind);
    EXPECT_EQ(n->HostName, "www.example.com");
  }
  EXPECT_NE(dynamic_cast<TNSRecord*>(q.Items(1)), nullptr);
  EXPECT_NE(dynamic_cast<TPTRRecord*>(q.Items(3)), nullptr);

  auto* minfo = dynamic_cast<TMINFORecord*>(
      ReadOne(q, Hex("C0 00 000E 0001 00000000"
                     "000C 01 61 C0 00  01 62 C0 00")));  // a.example.com, b.example.com
  ASSERT_NE(minfo, nullptr);
  EXPECT_EQ(minfo->ResponsibleMailbox, "a.example.com");
  EXPECT_EQ(minfo->ErrorMailbox, "b.example.com");
}

TEST(ReadRecord, SoaNumbersStayUnsigned) {
  TQueryResult q;
  auto* soa = dynamic_cast<TSOARecord*>(ReadOne(q, Hex("C0 00 0006 0001 00000000"
                                                       "001D"
                                                       "02 6e73 C0 00"  // ns.example.com
                                                       "01 68 C0 00"    // h.example.com
                                                       "FFFFFFFF"       // serial
                                                       "80000000"       // refresh
                                                       "00000E10"       // retry
                                                       "80000001"       // expire
                                                       "0000012C")));   // minimum
  ASSERT_NE(soa, nullptr);
  EXPECT_EQ(soa->Primary, "ns.example.com");
  EXPECT_EQ(soa->ResponsiblePerson, "h.example.com");
  EXPECT_EQ(soa->Serial, 4294967295u);
  EXPECT_EQ(soa->Refresh, 2147483648u);
  EXPECT_EQ(soa->Retry, 3600u);
  EXPECT_EQ(soa->Expire, 2147483649u);
  EXPECT_EQ(soa->MinimumTTL, 300u);
}

TEST(ReadRecord, Wks) {
  TQueryResult q;
  auto* wks = dynamic_cast<TWKSRecord*>(
      ReadOne(q, Hex("C0 00 000B 0001 00000000"
                     "0008 C0A80001 06 E00001")));  // 192.168.0.1, TCP, bit map
  ASSERT_NE(wks, nullptr);
  EXPECT_EQ(wks->Address, "192.168.0.1");
  EXPECT_EQ(wks->Protocol, 6);
  EXPECT_EQ(wks->BitMap, Hex("E00001"));
}

TEST(ReadRecord, RecordsCutShortNeverReadPastTheMessage) {
  TQueryResult q;
  // RDLENGTH 16 with 4 bytes left: RawData has what is there.
  std::size_t end = 0;
  TResultRecord* r = ReadOne(q, Hex("C0 00 0001 0001 00000000 0010 01020304"), &end);
  EXPECT_EQ(r->RawData, Hex("01020304"));
  EXPECT_EQ(r->RawDataLength, 16);
  EXPECT_EQ(static_cast<TARecord*>(r)->IPAddress, "1.2.3.4");
  // The next record would start past the end.
  const std::string message = Owner + Hex("C0 00 0001 0001 00000000 0010 01020304");
  EXPECT_EQ(ErrorOf([&] { q.ReadRecord(message, end); }), "Invalid Packet Size 3");

  // Fewer than four address bytes: no address.
  r = ReadOne(q, Hex("C0 00 0001 0001 00000000 0002 0102"));
  EXPECT_EQ(static_cast<TARecord*>(r)->IPAddress, "");
  auto* wks = dynamic_cast<TWKSRecord*>(ReadOne(q, Hex("C0 00 000B 0001 00000000 0004 01020304")));
  EXPECT_EQ(wks->Address, "1.2.3.4");
  EXPECT_EQ(wks->Protocol, 0);
  EXPECT_EQ(wks->BitMap, "");

  // Cut inside TTL: the missing fields are 0 and there is no RDATA.
  r = ReadOne(q, Hex("C0 00 0001 0001 0000"));
  EXPECT_EQ(r->RecordType, qtA);
  EXPECT_EQ(r->RecordClass, 1);
  EXPECT_EQ(r->TTL, 0u);
  EXPECT_EQ(r->RawDataLength, 0);
  // ... and an SOA whose names cannot be read fails, but stays listed.
  const int before = q.Count();
  EXPECT_EQ(ErrorOf([&] { ReadOne(q, Hex("C0 00 0006 0001 00000000 0000")); }),
            "Invalid Packet Size 3");
  EXPECT_EQ(q.Count(), before + 1);

  // SOA numbers past the RDATA stay 0.
  auto* soa = dynamic_cast<TSOARecord*>(
      ReadOne(q, Hex("C0 00 0006 0001 00000000 000A 00 00 00000007 000000")));
  EXPECT_EQ(soa->Serial, 7u);
  EXPECT_EQ(soa->Refresh, 0u);
  EXPECT_EQ(soa->MinimumTTL, 0u);

  // An MX with a one-byte RDATA: its exchange name lies past the end.
  EXPECT_EQ(ErrorOf([&] { ReadOne(q, Hex("C0 00 000F 0001 00000000 0001 0A")); }),
            "Invalid Packet Size 3");
  // A bad owner name makes no record at all.
  const int count = q.Count();
  EXPECT_EQ(ErrorOf([&] { ReadOne(q, Hex("C0 7F 0001 0001 00000000 0000")); }),
            "Invalid Packet Size 3");
  EXPECT_EQ(q.Count(), count);
}

TEST(ReadRecord, RDataNamesCannotReachLaterRecords) {
  TQueryResult q;
  // [13:28) NS record whose name points to offset 28, inside the record after it
  // [28:) a record holding "x" at its start
  const std::string message =
      Owner + Hex("C0 00 0002 0001 00000000 0002 C0 1C") + Hex("01 78 00 0001 0001 00000000 0000");
  std::size_t p = Owner.size();
  EXPECT_EQ(ErrorOf([&] { q.ReadRecord(message, p); }), "Invalid Packet Size 3");
}

// ---------------------------------------------------------------- answers

TEST(CheckAnswer, RecordsOfAllSectionsInWireOrder) {
  TIdDNSResolver r;
  r.QueryRecords = {qtSTAR};
  r.BuildQuery("example.com");
  const std::string query = r.QueryMessage();
  const std::string ex = Hex("C0 0C");  // the question's name at offset 12
  const std::string answer =
      Answer(query, 0x8180, 2, 1, 3,
             RR(ex, 1, Hex("01010101")) + RR(ex, 1, Hex("02020202")) +  // answer
                 RR(ex, 2, Hex("02 6e73 C0 0C")) +                      // authority
                 RR(Hex("02 6e73 C0 0C"), 1, Hex("03030303")) +         // additional
                 RR(ex, 16, Hex("01 74")) + RR(ex, 15, Hex("0005 01 6d C0 0C")));
  r.CheckAnswer(answer);
  const TQueryResult& q = r.Results();
  ASSERT_EQ(q.Count(), 6);
  const TQueryRecordTypes kinds[] = {qtA, qtA, qtNS, qtA, qtTXT, qtMX};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(q.Items(i)->RecordType, kinds[i]) << i;
  EXPECT_EQ(static_cast<TARecord*>(q.Items(1))->IPAddress, "2.2.2.2");
  EXPECT_EQ(q.Items(3)->OwnerName, "ns.example.com");
  EXPECT_EQ(static_cast<TMXRecord*>(q.Items(5))->ExchangeServer, "m.example.com");
  EXPECT_EQ(q.QuestionName, "example.com");
  EXPECT_EQ(q.QuestionType, 255);
  EXPECT_EQ(q.QuestionClass, 1);
  EXPECT_EQ(r.Header().ANCount, 2);
  EXPECT_EQ(r.Header().ARCount, 3);
  EXPECT_EQ(r.Header().Flags, 0x8180);
}

TEST(CheckAnswer, FailureInTheQuestionLeavesNoRecords) {
  TIdDNSResolver r;
  r.QueryRecords = {qtSTAR};
  r.BuildQuery("example.com");
  const std::string query = r.QueryMessage();
  r.CheckAnswer(Answer(query, 0x8180, 1, 0, 0, RR(Hex("C0 0C"), 1, Hex("01010101"))));
  ASSERT_EQ(r.Results().Count(), 1);
  // A question whose name points past the end.
  std::string bad = Answer(query, 0x8180, 1, 0, 0, RR(Hex("C0 0C"), 1, Hex("01010101")));
  bad[12] = '\xC0';
  bad[13] = '\x7F';
  EXPECT_EQ(ErrorOf([&] { r.CheckAnswer(bad); }), "Invalid Packet Size 3");
  EXPECT_EQ(r.Results().Count(), 0);
}

}  // namespace
