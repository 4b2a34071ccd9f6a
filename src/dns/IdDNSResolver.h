// DNS resolver: query building, answer decoding into typed result records,
// and the one-exchange lookup over UDP, or over TCP (RFC 7766) for an answer
// too large for a datagram.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "net/IdException.h"
#include "net/IdTCPClient.h"
#include "net/IdUDPBase.h"
#include "platform/Collection.h"
#include "platform/SystemRandom.h"

// The record kinds, in the order a query lists its questions.
// clang-format off
enum TQueryRecordTypes : std::uint8_t {
  qtA, qtNS, qtMD, qtMF, qtName, qtSOA, qtMB, qtMG, qtMR, qtNull,
  qtWKS, qtPTR, qtHINFO, qtMINFO, qtMX, qtTXT, qtSTAR
};
// clang-format on

// A set of record kinds.
class TQueryType {
 public:
  TQueryType() = default;
  TQueryType(std::initializer_list<TQueryRecordTypes> kinds) {
    for (TQueryRecordTypes k : kinds) Include(k);
  }
  void Include(TQueryRecordTypes k) { FBits |= Bit(k); }
  void Exclude(TQueryRecordTypes k) { FBits &= ~Bit(k); }
  bool Contains(TQueryRecordTypes k) const { return (FBits & Bit(k)) != 0; }
  bool Empty() const { return FBits == 0; }
  bool operator==(const TQueryType&) const = default;

 private:
  static std::uint32_t Bit(TQueryRecordTypes k) { return std::uint32_t{1} << k; }
  std::uint32_t FBits = 0;
};

// The wire TYPE code of a kind (qtSTAR is 255, the others ordinal + 1).
std::uint16_t QueryRecordTypeCode(TQueryRecordTypes kind);
// The kind of a wire TYPE. TYPE 1 to 16 have their own kinds; 17 and every
// TYPE without a kind of ours (0, AAAA, SRV, ...) come out as qtSTAR, the
// "anything" kind, which the DNS check lists in its fallback block.
TQueryRecordTypes QueryRecordTypeOf(std::uint16_t typeCode);

// Big-endian integer helpers.
std::string WordToBytes(std::uint16_t value);
std::uint16_t BytesToWord(std::uint8_t high, std::uint8_t low);
std::uint32_t BytesToLongWord(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4);

// Domain as length-prefixed labels, without the final zero byte.
std::string EncodeName(const std::string& domain);
// The parts of Domain as labels in reverse order, then in-addr and arpa.
std::string EncodeReverseName(const std::string& domain);

// The 12-byte message header.
class TDNSHeader {
 public:
  // The ID of the last query built (0 before the first): every query draws
  // one of its own (TIdDNSResolver::BuildQuery), and only an answer that
  // carries it is read.
  std::uint16_t ID = 0;
  std::uint16_t Flags = 0;
  std::uint16_t QDCount = 0;
  std::uint16_t ANCount = 0;
  std::uint16_t NSCount = 0;
  std::uint16_t ARCount = 0;

  void ClearFlags() { Flags = 0; }
  void SetQR(bool value) { SetBit(0x8000, value); }
  void SetOpcode(std::uint8_t value) {
    Flags = static_cast<std::uint16_t>((Flags & ~0x7800) | ((value & 0x0F) << 11));
  }
  void SetRD(bool value) { SetBit(0x0100, value); }
  std::uint8_t RCode() const { return static_cast<std::uint8_t>(Flags & 0x000F); }
  std::uint8_t Opcode() const { return static_cast<std::uint8_t>((Flags >> 11) & 0x0F); }
  // The answer's flags. Flags holds the query's until an answer with our ID
  // has come, so QR tells whether one did.
  bool QR() const { return (Flags & 0x8000) != 0; }
  bool AA() const { return (Flags & 0x0400) != 0; }  // authoritative answer
  bool TC() const { return (Flags & 0x0200) != 0; }  // truncated
  bool RA() const { return (Flags & 0x0080) != 0; }  // recursion available
  bool AD() const { return (Flags & 0x0020) != 0; }  // authentic data (DNSSEC)

 private:
  void SetBit(std::uint16_t mask, bool value) {
    Flags = static_cast<std::uint16_t>(value ? (Flags | mask) : (Flags & ~mask));
  }
};

class TQueryResult;

// One resource record of an answer. Its class follows its TYPE; callers pick
// the class by RecordType.
class TResultRecord : public TCollectionItem {
 public:
  explicit TResultRecord(TQueryResult* collection);
  ~TResultRecord() override = default;

  TQueryRecordTypes RecordType = qtSTAR;
  std::uint16_t RecordClass = 0;
  std::string OwnerName;
  std::uint32_t TTL = 0;
  std::string RawData;
  // RDLENGTH as the wire declared it; RawData may be shorter when the message
  // ended sooner.
  std::int32_t RawDataLength = 0;

  // Fills the class's own fields from the RDATA at Position. Message ends
  // right after this record's RDATA, so nothing here can read a later record.
  virtual void ReadRData(std::string_view message, std::size_t position);
};

class TRDATARecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void Assign(const TCollectionItem& source) override;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string IPAddress;
};

class TARecord : public TRDATARecord {
 public:
  using TRDATARecord::TRDATARecord;
};

class TNAMERecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void Assign(const TCollectionItem& source) override;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string HostName;
};

class TNSRecord : public TNAMERecord {
 public:
  using TNAMERecord::TNAMERecord;
};

class TPTRRecord : public TNAMERecord {
 public:
  using TNAMERecord::TNAMERecord;
};

class TMXRecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void Assign(const TCollectionItem& source) override;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string ExchangeServer;
  std::uint16_t Preference = 0;
};

class TTextRecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::vector<std::string> Text;
};

class THINFORecord : public TTextRecord {
 public:
  using TTextRecord::TTextRecord;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string CPU;
  std::string OS;
};

class TMINFORecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string ResponsibleMailbox;
  std::string ErrorMailbox;
};

class TSOARecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::uint32_t Serial = 0;
  std::uint32_t MinimumTTL = 0;
  std::uint32_t Refresh = 0;
  std::uint32_t Retry = 0;
  std::string Primary;
  std::string ResponsiblePerson;
  std::uint32_t Expire = 0;
};

class TWKSRecord : public TResultRecord {
 public:
  using TResultRecord::TResultRecord;
  void ReadRData(std::string_view message, std::size_t position) override;

  std::string Address;
  std::uint16_t Protocol = 0;
  // RawData from its sixth byte on.
  std::string_view BitMap;
};

// The records of the last answer, in wire order, and its first question.
class TQueryResult : public TCollection {
 public:
  explicit TQueryResult(void* owner = nullptr) : Owner(owner) {}

  void* Owner;
  std::string QuestionName;
  std::uint16_t QuestionClass = 0;
  std::uint16_t QuestionType = 0;

  TResultRecord* Items(int index) const { return static_cast<TResultRecord*>(Item(index)); }

  // Reads one resource record at Position, adds it at the end and returns it;
  // Position moves past the record.
  TResultRecord* ReadRecord(std::string_view message, std::size_t& position);

  // The name at Position as dotted text; Position moves past the name (past
  // its first compression pointer when it has one).
  static std::string DecodeName(std::string_view message, std::size_t& position);
  // The character-string at Position, cut at the message's end; never fails.
  static std::string ReadCharString(std::string_view message, std::size_t& position);
};

// The RCODE texts.
std::string RCodeText(std::uint8_t rcode);

// Whether the last answer's question section is the query's (RFC 5452: an
// answer to another question answers nothing of ours).
enum class TAnswerQuestion {
  None,    // no answer with the query's ID came
  Absent,  // the answer holds no question (QDCOUNT 0, or cut inside the header)
  Ours,    // the query's questions, each name in any case of its letters, TYPE and CLASS alike
  Other,   // anything else
};

// Reads one DNS message of a TCP stream (RFC 1035 4.2.2): its two-byte
// length, then exactly that many bytes, never more (at most 65535).
// ReadExactly fills exactly the bytes asked for or raises (a connection that
// ends early, a deadline that passed). A length of 0 announces no message
// and raises EIdDnsResolverError.
using TReadExactly = std::function<void(char* into, std::size_t count)>;
std::string ReadTcpMessage(const TReadExactly& readExactly);

class TIdDNSResolver : public TIdUDPClient {
 public:
  TIdDNSResolver();
  ~TIdDNSResolver() override;

  TQueryType QueryRecords;
  bool AllowRecursiveQueries = true;

  const TDNSHeader& Header() const { return FHeader; }
  // What the last answer echoed of the query; read for a caller that judges
  // the answer, never a reason for Lookup to raise.
  TAnswerQuestion AnswerQuestion() const { return FAnswerQuestion; }
  TQueryResult& Results() { return FResults; }
  const TQueryResult& Results() const { return FResults; }
  const std::string& QueryMessage() const { return FQueryMessage; }

  // One exchange with Host:Port: fills Results or raises; EIdStopped when
  // StopEvent is signaled, before the query or during the wait.
  void Lookup(const std::string& domain);
  // The same exchange over TCP with Server (RFC 7766): a fresh query,
  // length-prefixed, and its one answer, read as ReadTcpMessage reads it and
  // then checked as a UDP answer is. Connect, write and read share one
  // deadline, ReceiveTimeout from the start (kTcpLimit when it is
  // negative); EIdStopped when StopEvent is signaled, before or during any
  // wait. Results holds only what this answer brings.
  void LookupTcp(const std::string& domain, const TIdEndpoint& server);
  // The longest a TCP exchange takes when ReceiveTimeout sets no limit: a
  // connection is never waited on without a deadline.
  static constexpr int kTcpLimit = 30000;

  // Builds the query for Domain into QueryMessage (empty when QueryRecords
  // is empty).
  void BuildQuery(const std::string& domain);
  // Checks an answer's header and reads its records.
  void CheckAnswer(std::string_view message);
  // Reads the question section and Count records into Results.
  void ReadRecords(std::string_view message, std::uint16_t count);

 private:
  TDNSHeader FHeader;
  TAnswerQuestion FAnswerQuestion = TAnswerQuestion::None;
  TQueryResult FResults;
  std::string FQueryMessage;
  TRandomWords FRandomWords;  // the queries' IDs
};
