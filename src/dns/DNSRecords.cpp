// The result records: reading one resource record of an answer, and each
// record class's reading of its RDATA. Every read goes through TIdWireReader, so
// a record cut short can never make a decoder read past the message.

#include <iterator>

#include "IdDNSResolver.h"
#include "net/IdStack.h"
#include "net/IdWire.h"

namespace {

[[noreturn]] void InvalidPacketSize() {
  // The fixed value 3 is what the message has always carried; users and
  // support staff know the text by it.
  throw EIdDnsResolverError("Invalid Packet Size 3");
}

// The longest name the wire format allows, length bytes and the root's zero
// byte included.
constexpr std::size_t MaxNameWireLength = 255;

std::string DottedQuad(std::string_view bytes) {
  return DottedIPv4(static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[0])) << 24 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[1])) << 16 |
                    static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[2])) << 8 |
                    static_cast<unsigned char>(bytes[3]));
}

template <typename R>
TResultRecord* Make(TQueryResult* collection) {
  return new R(collection);
}

// Every record kind with its wire TYPE and the class a record of it gets, in
// the kinds' order. Adding a kind is one row here (and its enum value).
struct TRecordKind {
  TQueryRecordTypes Kind;
  std::uint16_t Code;
  TResultRecord* (*New)(TQueryResult* collection);
};
constexpr TRecordKind kRecordKinds[] = {
    {qtA, 1, Make<TARecord>},           {qtNS, 2, Make<TNSRecord>},
    {qtMD, 3, Make<TResultRecord>},     {qtMF, 4, Make<TResultRecord>},
    {qtName, 5, Make<TNAMERecord>},     {qtSOA, 6, Make<TSOARecord>},
    {qtMB, 7, Make<TResultRecord>},     {qtMG, 8, Make<TResultRecord>},
    {qtMR, 9, Make<TResultRecord>},     {qtNull, 10, Make<TResultRecord>},
    {qtWKS, 11, Make<TWKSRecord>},      {qtPTR, 12, Make<TPTRRecord>},
    {qtHINFO, 13, Make<THINFORecord>},  {qtMINFO, 14, Make<TMINFORecord>},
    {qtMX, 15, Make<TMXRecord>},        {qtTXT, 16, Make<TTextRecord>},
    {qtSTAR, 255, Make<TResultRecord>},
};
static_assert(std::size(kRecordKinds) == qtSTAR + 1);

const TRecordKind& KindRow(TQueryRecordTypes kind) { return kRecordKinds[kind]; }

}  // namespace

std::uint16_t QueryRecordTypeCode(TQueryRecordTypes kind) { return KindRow(kind).Code; }

TQueryRecordTypes QueryRecordTypeOf(std::uint16_t typeCode) {
  for (const TRecordKind& row : kRecordKinds) {
    if (row.Code == typeCode) return row.Kind;
  }
  return qtSTAR;
}

std::string TQueryResult::DecodeName(std::string_view message, std::size_t& position) {
  const std::size_t length = message.size();
  TIdWireReader reader(message, position);
  std::string text;
  text.reserve(64);  // most names fit: one allocation instead of one per label
  // Where the name goes on after its first compression pointer; 0 = none yet
  // (a pointer can never end at offset 0).
  std::size_t resume = 0;
  // Pointer loops: a name takes at most as many jumps as the message has
  // bytes, and its labels at most 255 bytes on the wire. Either bound alone
  // ends a loop; both together keep a hostile message cheap.
  std::size_t jumps = 0;
  std::size_t wireLength = 1;  // the root's zero byte
  for (;;) {
    std::uint8_t b = 0;
    if (!reader.ReadByte(b)) InvalidPacketSize();
    if (b >= 0xC0) {
      std::uint8_t low = 0;
      if (!reader.ReadByte(low)) InvalidPacketSize();
      if (resume == 0) resume = reader.Position();
      if (++jumps > length) {
        throw EIdDnsResolverError("Invalid Name: compression pointers loop");
      }
      // Forward pointers are allowed: servers are free to point anywhere.
      reader.Seek((static_cast<std::size_t>(b & 0x3F) << 8) | low);
      continue;
    }
    if (b == 0) break;
    // 0x40 to 0xBF are taken as plain lengths, like 1 to 63.
    std::string_view label;
    if (!reader.ReadBytes(b, label)) InvalidPacketSize();
    wireLength += 1 + std::size_t{b};
    if (wireLength > MaxNameWireLength) {
      throw EIdDnsResolverError("Invalid Name: longer than 255 bytes");
    }
    text.append(label);
    text.push_back('.');
    // A name that runs into the message's last byte without a zero byte ends
    // there; a trailing zero byte is still read as the root.
    std::uint8_t next = 0;
    if (reader.Remaining() == 0 ||
        (reader.Remaining() == 1 && reader.PeekByte(next) && next != 0)) {
      reader.Seek(length);
      break;
    }
  }
  if (!text.empty()) text.pop_back();
  position = resume != 0 ? resume : reader.Position();
  return text;
}

std::string TQueryResult::ReadCharString(std::string_view message, std::size_t& position) {
  TIdWireReader reader(message, position);
  // A length byte that is the message's last byte (or lies beyond it) gives
  // nothing and leaves the position.
  if (reader.Remaining() < 2) return {};
  std::uint8_t count = 0;
  reader.ReadByte(count);
  position += 1 + std::size_t{count};
  return std::string(reader.ReadAtMost(count));
}

TResultRecord::TResultRecord(TQueryResult* collection) : TCollectionItem(collection) {}

void TResultRecord::ReadRData(std::string_view, std::size_t) {}

TResultRecord* TQueryResult::ReadRecord(std::string_view message, std::size_t& position) {
  std::size_t p = position;
  std::string owner = DecodeName(message, p);
  // A record cut inside its fixed fields keeps what could be read; the
  // fields that are missing are 0 (the wire reader's rule), so it carries no
  // RDATA and the next record starts past the end.
  TIdWireReader reader(message, p);
  const std::uint16_t type = reader.Word();
  const std::uint16_t klass = reader.Word();
  const std::uint32_t ttl = reader.LongWord();
  const std::uint16_t rdLength = reader.Word();
  const std::size_t rdStart = reader.Position();
  const std::string_view rdata = reader.ReadAtMost(rdLength);

  const TQueryRecordTypes kind = QueryRecordTypeOf(type);
  TResultRecord* record = KindRow(kind).New(this);
  record->RecordType = kind;
  record->RecordClass = klass;
  record->OwnerName = std::move(owner);
  record->TTL = ttl;
  record->RawData.assign(rdata);
  record->RawDataLength = rdLength;

  // Names inside the RDATA may point back anywhere before its end, never
  // into later records.
  const std::size_t end = rdStart + rdLength;
  record->ReadRData(message.substr(0, end < message.size() ? end : message.size()), rdStart);
  position = end;
  return record;
}

void TRDATARecord::ReadRData(std::string_view message, std::size_t position) {
  // Fewer than four address bytes give no address rather than a made-up one.
  if (RawData.size() >= 4) IPAddress = DottedQuad(RawData);
  TResultRecord::ReadRData(message, position);
}

void TRDATARecord::Assign(const TCollectionItem& source) {
  if (const auto* a = dynamic_cast<const TARecord*>(&source)) {
    IPAddress = a->IPAddress;
  } else {
    TResultRecord::Assign(source);
  }
}

void TNAMERecord::ReadRData(std::string_view message, std::size_t position) {
  HostName = TQueryResult::DecodeName(message, position);
  TResultRecord::ReadRData(message, position);
}

void TNAMERecord::Assign(const TCollectionItem& source) {
  if (const auto* n = dynamic_cast<const TNAMERecord*>(&source)) {
    HostName = n->HostName;
  } else {
    TResultRecord::Assign(source);
  }
}

void TMXRecord::ReadRData(std::string_view message, std::size_t position) {
  TIdWireReader reader(message, position);
  // A missing preference is 0; the exchange name after it then runs past
  // the end and fails as any such name does.
  Preference = reader.Word();
  std::size_t p = reader.Position();
  ExchangeServer = TQueryResult::DecodeName(message, p);
  TResultRecord::ReadRData(message, position);
}

void TMXRecord::Assign(const TCollectionItem& source) {
  if (const auto* m = dynamic_cast<const TMXRecord*>(&source)) {
    ExchangeServer = m->ExchangeServer;
    Preference = m->Preference;
  } else {
    TResultRecord::Assign(source);
  }
}

void TTextRecord::ReadRData(std::string_view message, std::size_t position) {
  // The strings up to the first empty one; a zero-length string and the end
  // of the RDATA both end the list. A second reading replaces the first.
  Text.clear();
  std::size_t p = position;
  for (;;) {
    std::string s = TQueryResult::ReadCharString(message, p);
    if (s.empty()) break;
    Text.push_back(std::move(s));
  }
  TResultRecord::ReadRData(message, position);
}

void THINFORecord::ReadRData(std::string_view message, std::size_t position) {
  TTextRecord::ReadRData(message, position);
  std::size_t p = position;
  CPU = TQueryResult::ReadCharString(message, p);
  OS = TQueryResult::ReadCharString(message, p);
}

void TMINFORecord::ReadRData(std::string_view message, std::size_t position) {
  std::size_t p = position;
  ResponsibleMailbox = TQueryResult::DecodeName(message, p);
  ErrorMailbox = TQueryResult::DecodeName(message, p);
  TResultRecord::ReadRData(message, position);
}

void TSOARecord::ReadRData(std::string_view message, std::size_t position) {
  std::size_t p = position;
  Primary = TQueryResult::DecodeName(message, p);
  ResponsiblePerson = TQueryResult::DecodeName(message, p);
  // Numbers cut off by the end of the RDATA are 0, and so is every number
  // after them (the wire reader's rule).
  TIdWireReader reader(message, p);
  Serial = reader.LongWord();
  Refresh = reader.LongWord();
  Retry = reader.LongWord();
  Expire = reader.LongWord();
  MinimumTTL = reader.LongWord();
  TResultRecord::ReadRData(message, position);
}

void TWKSRecord::ReadRData(std::string_view message, std::size_t position) {
  // Address, protocol and bit map come from the record's own RDATA copy;
  // what the RDATA lacks stays empty or 0.
  TIdWireReader reader(RawData);
  std::string_view address;
  if (reader.ReadBytes(4, address)) Address = DottedQuad(address);
  std::uint8_t protocol = 0;
  if (reader.ReadByte(protocol)) Protocol = protocol;
  BitMap = std::string_view(RawData).substr(RawData.size() >= 5 ? 5 : RawData.size());
  TResultRecord::ReadRData(message, position);
}
