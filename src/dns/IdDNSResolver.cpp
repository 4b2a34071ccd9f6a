// The message format helpers, the query builder and the one-exchange lookup.
//
// How waiting works: Lookup sends its one query once and waits for the
// server's answer with the UDP component's reply wait (net/IdUDPBase.h),
// which drops every other sender's datagram. A stop (StopEvent) ends the
// lookup with EIdStopped, never with the "TimedOut" of silence. LookupTcp
// does the same exchange over a TCP connection (net/IdTCPClient.h), every
// step of it under one deadline and the same stop event.
#include "IdDNSResolver.h"

#include <chrono>
#include <optional>

#include "net/IdWire.h"

std::string WordToBytes(std::uint16_t value) {
  std::string bytes;
  AppendWord(bytes, value);
  return bytes;
}

std::uint16_t BytesToWord(std::uint8_t high, std::uint8_t low) {
  return static_cast<std::uint16_t>((high << 8) | low);
}

std::uint32_t BytesToLongWord(std::uint8_t b1, std::uint8_t b2, std::uint8_t b3, std::uint8_t b4) {
  return (std::uint32_t{b1} << 24) | (std::uint32_t{b2} << 16) | (std::uint32_t{b3} << 8) |
         std::uint32_t{b4};
}

namespace {

// An answer of at most this many bytes reads as no answer at all: the
// lookup fails with "TimedOut", as after silence, rather than with one of
// CheckAnswer's "too small" messages. The resolver has always drawn the line
// here; the check's log shows the same line for both.
constexpr std::size_t kNoAnswerSize = 4;

// Splits at "." as the encoders want it: a trailing "." adds no part, an
// empty part (leading dot, two dots in a row) stays.
std::vector<std::string_view> NameParts(std::string_view domain) {
  std::vector<std::string_view> parts;
  while (!domain.empty()) {
    const std::size_t dot = domain.find('.');
    if (dot == std::string_view::npos) {
      parts.push_back(domain);
      break;
    }
    parts.push_back(domain.substr(0, dot));
    domain.remove_prefix(dot + 1);
  }
  return parts;
}

// A query's ID, fresh from the system's random source for every query (RFC
// 5452): an ID kept for the resolver's life would tell every server of the
// list, and anyone who saw one query, the ID of the next, leaving a forger
// only the source port to guess. 65535 is never drawn, as it never was.
std::uint16_t DrawQueryId(TRandomWords& words) {
  std::uint16_t id = 0;
  do {
    id = static_cast<std::uint16_t>(words.Next());
  } while (id == 0xFFFF);
  return id;
}

// Lengths are not checked: a malformed name goes out as it stands and the
// server's answer tells.
void AppendLabel(std::string& out, std::string_view part) {
  out.push_back(static_cast<char>(part.size() & 0xFF));
  out.append(part);
}

}  // namespace

std::string EncodeName(const std::string& domain) {
  std::string out;
  for (std::string_view part : NameParts(domain)) AppendLabel(out, part);
  return out;
}

std::string EncodeReverseName(const std::string& domain) {
  std::string out;
  const std::vector<std::string_view> parts = NameParts(domain);
  for (auto it = parts.rbegin(); it != parts.rend(); ++it) AppendLabel(out, *it);
  out +=
      "\x07in-addr\x04"
      "arpa";
  return out;
}

std::string RCodeText(std::uint8_t rcode) {
  switch (rcode) {
    case 0:
      return "RCode NO Error";
    case 1:
      return "DNS Server Reports Query Format Error";
    case 2:
      return "DNS Server Reports Query Server Error";
    case 3:
      return "DNS Server Reports Query Name Error";
    case 4:
      return "DNS Server Reports Query Not Implemented Error";
    case 5:
      return "DNS Server Reports Query Refused Error";
    default:
      return "Server Returned Unknown Error";
  }
}

namespace {

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Whether the answer's question section, from byte 12 on, is the query's:
// the same count, each name label by label with ASCII letters in either case
// (a server may echo them so, and a resolver may have sent them mixed), and
// TYPE and CLASS byte for byte. Our query's names are plain labels, so an
// answer's compression pointer is never ours.
TAnswerQuestion CompareQuestion(std::string_view answer, std::string_view query) {
  if (answer.size() < 12) return TAnswerQuestion::Absent;
  const auto count = [](std::string_view m) {
    return static_cast<unsigned>(static_cast<unsigned char>(m[4]) << 8 |
                                 static_cast<unsigned char>(m[5]));
  };
  if (count(answer) == 0) return TAnswerQuestion::Absent;
  if (query.size() < 12 || count(answer) != count(query)) return TAnswerQuestion::Other;
  std::size_t at = 12;
  for (unsigned q = 0; q < count(query); ++q) {
    // The name: labels up to the zero byte, then TYPE and CLASS.
    while (true) {
      if (at >= query.size() || at >= answer.size()) return TAnswerQuestion::Other;
      const auto length = static_cast<unsigned char>(query[at]);
      if (static_cast<unsigned char>(answer[at]) != length) return TAnswerQuestion::Other;
      ++at;
      if (length == 0) break;
      if (at + length > query.size() || at + length > answer.size()) return TAnswerQuestion::Other;
      for (std::size_t i = at; i < at + length; ++i)
        if (AsciiLower(answer[i]) != AsciiLower(query[i])) return TAnswerQuestion::Other;
      at += length;
    }
    if (at + 4 > query.size() || at + 4 > answer.size() ||
        answer.substr(at, 4) != query.substr(at, 4))
      return TAnswerQuestion::Other;
    at += 4;
  }
  return TAnswerQuestion::Ours;
}

}  // namespace

TIdDNSResolver::TIdDNSResolver() { Port = 53; }

TIdDNSResolver::~TIdDNSResolver() = default;

void TIdDNSResolver::BuildQuery(const std::string& domain) {
  FAnswerQuestion = TAnswerQuestion::None;
  // Until an answer comes, the header is the query's: no records counted,
  // none left from the answer before.
  FHeader.ANCount = FHeader.NSCount = FHeader.ARCount = 0;
  FHeader.ClearFlags();
  FHeader.SetQR(false);
  FHeader.SetOpcode(0);
  FHeader.SetRD(AllowRecursiveQueries);

  std::uint16_t count = 0;
  for (int k = qtA; k <= qtSTAR; ++k) {
    if (QueryRecords.Contains(static_cast<TQueryRecordTypes>(k))) ++count;
  }
  FHeader.QDCount = count;
  FQueryMessage.clear();
  if (count == 0) return;

  FHeader.ID = DrawQueryId(FRandomWords);
  FQueryMessage += WordToBytes(FHeader.ID);
  FQueryMessage += WordToBytes(FHeader.Flags);
  FQueryMessage += WordToBytes(count);
  FQueryMessage.append(6, '\0');
  const std::string name = EncodeName(domain);
  for (int k = qtA; k <= qtSTAR; ++k) {
    const auto kind = static_cast<TQueryRecordTypes>(k);
    if (!QueryRecords.Contains(kind)) continue;
    // A reverse lookup is asked for by address; a name already in reverse
    // form goes out as it stands.
    if (kind == qtPTR && domain.find("in-addr") == std::string::npos) {
      FQueryMessage += EncodeReverseName(domain);
    } else {
      FQueryMessage += name;
    }
    FQueryMessage.push_back('\0');
    FQueryMessage += WordToBytes(QueryRecordTypeCode(kind));
    FQueryMessage += WordToBytes(1);
  }
}

void TIdDNSResolver::Lookup(const std::string& domain) {
  BuildQuery(domain);
  if (FQueryMessage.empty()) throw EIdDnsResolverError("Invalid Query Count 0");
  SendDatagram(FQueryMessage);
  // Only the server asked may answer: anyone else on the path could
  // otherwise slip in a forged answer.
  const std::optional<TIdDatagram> answer = ReceiveReply(Peer());
  // The answer is read in place, in the receive buffer; nothing receives
  // again before CheckAnswer is done with it.
  if (!answer || answer->Data.size() <= kNoAnswerSize) throw EIdDnsResolverError("TimedOut");
  CheckAnswer(answer->Data);
}

std::string ReadTcpMessage(const TReadExactly& readExactly) {
  unsigned char prefix[2] = {};
  readExactly(reinterpret_cast<char*>(prefix), sizeof prefix);
  const std::size_t length = BytesToWord(prefix[0], prefix[1]);
  if (length == 0) throw EIdDnsResolverError("Empty TCP answer");
  // The length is the peer's word: what it announces is all that is read,
  // and two bytes cannot announce more than 65535.
  std::string message(length, '\0');
  readExactly(message.data(), length);
  return message;
}

void TIdDNSResolver::LookupTcp(const std::string& domain, const TIdEndpoint& server) {
  const auto deadline = TIdWaitClock::now() +
                        std::chrono::milliseconds(ReceiveTimeout >= 0 ? ReceiveTimeout : kTcpLimit);
  // Whatever an earlier exchange left is not this answer's.
  FResults.Clear();
  BuildQuery(domain);
  if (FQueryMessage.empty()) throw EIdDnsResolverError("Invalid Query Count 0");
  if (FQueryMessage.size() > 0xFFFF) throw EIdPackageSizeTooBig();
  RaiseIfStopped();
  TIdTCPClient connection;
  connection.StopEvent = StopEvent;
  LastAddress = server.Address;
  connection.Connect(server, deadline);
  // One write of prefix and query: two would give a server's first read
  // the length alone, which some read as the whole message.
  std::string framed;
  AppendWord(framed, static_cast<std::uint16_t>(FQueryMessage.size()));
  framed += FQueryMessage;
  connection.WriteAll(framed, deadline);
  const std::string answer = ReadTcpMessage(
      [&](char* into, std::size_t count) { connection.ReadExactly(into, count, deadline); });
  connection.Disconnect();
  CheckAnswer(answer);
}

void TIdDNSResolver::CheckAnswer(std::string_view message) {
  TIdWireReader reader(message);
  const auto tooSmall = [](int which) {
    return EIdDnsResolverError("Received Packet is too small. Less than 12 bytes " +
                               std::to_string(which));
  };
  std::uint16_t id = 0;
  // The ID comes first: an answer to someone else's query says nothing
  // about ours, whatever its RCODE.
  if (!reader.ReadWord(id)) throw tooSmall(29);
  if (id != FHeader.ID) {
    throw EIdDnsResolverError("Invalid Header Id " + std::to_string(FHeader.ID));
  }
  // An answer with our ID came: whatever follows, what it echoed of our
  // question is known for whoever judges it.
  FAnswerQuestion = CompareQuestion(message, FQueryMessage);
  std::uint16_t flags = 0;
  if (!reader.ReadWord(flags)) throw tooSmall(29);
  FHeader.Flags = flags;
  if (FHeader.RCode() != 0) throw EIdDnsResolverError(RCodeText(FHeader.RCode()));
  if (message.size() < 12) throw tooSmall(29);
  if (message.size() < FQueryMessage.size()) throw tooSmall(30);
  reader.ReadWord(FHeader.QDCount);
  reader.ReadWord(FHeader.ANCount);
  reader.ReadWord(FHeader.NSCount);
  reader.ReadWord(FHeader.ARCount);
  const auto count =
      static_cast<std::uint16_t>(FHeader.ANCount + FHeader.NSCount + FHeader.ARCount);
  if (count != 0 && message.size() > 12) ReadRecords(message, count);
}

void TIdDNSResolver::ReadRecords(std::string_view message, std::uint16_t count) {
  FResults.Clear();
  std::size_t p = 12;
  FResults.QuestionName = TQueryResult::DecodeName(message, p);
  // A question cut inside its TYPE or CLASS gives 0 for what is missing,
  // and the records after it then start past the end (the wire reader's
  // rule).
  TIdWireReader reader(message, p);
  FResults.QuestionType = reader.Word();
  FResults.QuestionClass = reader.Word();
  // Further questions (a query with several kinds gets them all echoed) are
  // passed over: a name, TYPE and CLASS each.
  for (std::uint16_t q = 1; q < FHeader.QDCount; ++q) {
    p = reader.Position();
    TQueryResult::DecodeName(message, p);
    reader.Seek(p);
    reader.Skip(4);
  }
  p = reader.Position();
  for (std::uint16_t i = 0; i < count; ++i) FResults.ReadRecord(message, p);
}
