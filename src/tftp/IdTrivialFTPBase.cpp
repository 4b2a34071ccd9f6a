/*
 * Builds and reads the byte strings of the TFTP exchange and decides what each numbered block
 * means for the download. Everything here works on its arguments alone and keeps no state between
 * calls; sending is left to the UDP component passed in. One table ties error codes to exception
 * classes: outgoing errors go from exception to code, incoming ones from code to exception.
 * Malformed numbers in a packet surface as exceptions, while an error packet cut short still
 * yields a result.
 */
#include "IdTrivialFTPBase.h"

#include <charconv>
#include <stdexcept>

#include "net/IdWire.h"

std::string EncodeWord(std::uint16_t value) {
  std::string bytes;
  AppendWord(bytes, value);
  return bytes;
}

// Throws EIdTFTPIllegalOperation when the two bytes at offset are not both there, so callers that
// want another error test the size first.
std::uint16_t DecodeWord(std::string_view packet, std::size_t offset) {
  TIdWireReader reader(packet, offset);
  std::uint16_t value = 0;
  if (!reader.ReadWord(value)) throw EIdTFTPIllegalOperation("Packet too short");
  return value;
}

// With block 5 stored last, 6 is stored, 5 is acknowledged again, and 4 or 7 is dropped. Before
// anything is stored only block 1 fits, so a transfer cannot start in the middle of the file.
TBlockAction ActionForBlock(std::optional<std::uint16_t> lastStored, std::uint16_t blockNumber) {
  if (!lastStored) return blockNumber == 1 ? TBlockAction::Store : TBlockAction::Drop;
  if (blockNumber == NextBlockNumber(*lastStored)) return TBlockAction::Store;
  if (blockNumber == *lastStored) return TBlockAction::AcknowledgeAgain;
  return TBlockAction::Drop;
}

std::string BuildReadRequest(const std::string& fileName, const std::string& modeText,
                             std::int32_t blockSize) {
  const std::string value = std::to_string(blockSize);
  std::string packet;
  // 13 is the opcode (2), "blksize" (7) and four zero bytes; "a", "octet" and 1500 make 13 + 1 + 5
  // + 4 = 23 bytes.
  packet.reserve(13 + fileName.size() + modeText.size() + value.size());
  packet += EncodeWord(TFTP_RRQ);
  packet += fileName;
  // Appended as a char: the literal "\0" would be taken as an empty C string and add nothing.
  packet += '\0';
  packet += modeText;
  packet += '\0';
  packet += "blksize";
  packet += '\0';
  packet += value;
  packet += '\0';
  return packet;
}

std::string BuildAckPacket(std::uint16_t blockNumber) {
  return EncodeWord(TFTP_ACK) + EncodeWord(blockNumber);
}

std::string BuildErrorPacket(std::uint16_t errorCode, const std::string& errorText) {
  std::string packet = EncodeWord(TFTP_ERROR) + EncodeWord(errorCode);
  packet += errorText;
  packet += '\0';
  return packet;
}

void SendErrorPacket(TIdUDPBase& client, const std::string& toHost, int toPort,
                     std::uint16_t errorCode, const std::string& errorText) {
  client.SendDatagramTo(toHost, toPort, BuildErrorPacket(errorCode, errorText));
}

// The code comes from the exception's dynamic type, so passing a caught std::exception reference
// loses nothing.
void SendErrorPacket(TIdUDPBase& client, const std::string& toHost, int toPort,
                     const std::exception& e) {
  SendErrorPacket(client, toHost, toPort, ErrorCodeForException(e), e.what());
}

void SendErrorPacket(TIdUDPBase& client, const TIdEndpoint& to, std::uint16_t errorCode,
                     const std::string& errorText) {
  client.SendDatagramTo(to, BuildErrorPacket(errorCode, errorText));
}

void SendErrorPacket(TIdUDPBase& client, const TIdEndpoint& to, const std::exception& e) {
  SendErrorPacket(client, to, ErrorCodeForException(e), e.what());
}

namespace {

// The pointer form of dynamic_cast gives null on a mismatch; the reference form would throw.
template <typename E>
bool IsA(const std::exception& e) {
  return dynamic_cast<const E*>(&e) != nullptr;
}

template <typename E>
void Raise(const std::string& message) {
  throw E(message);
}

// Each error code with its exception class, both ways. The test is is-a, so
// a class derived from one of these gets its code.
struct TTftpErrorClass {
  std::uint16_t Code;
  bool (*Is)(const std::exception& e);
  void (*Raise)(const std::string& message);
};
constexpr TTftpErrorClass kErrorClasses[] = {
    {ErrFileNotFound, IsA<EIdTFTPFileNotFound>, Raise<EIdTFTPFileNotFound>},
    {ErrAccessViolation, IsA<EIdTFTPAccessViolation>, Raise<EIdTFTPAccessViolation>},
    {ErrAllocationExceeded, IsA<EIdTFTPAllocationExceeded>, Raise<EIdTFTPAllocationExceeded>},
    {ErrIllegalOperation, IsA<EIdTFTPIllegalOperation>, Raise<EIdTFTPIllegalOperation>},
    {ErrUnknownTransferID, IsA<EIdTFTPUnknownTransferID>, Raise<EIdTFTPUnknownTransferID>},
    {ErrFileAlreadyExists, IsA<EIdTFTPFileAlreadyExists>, Raise<EIdTFTPFileAlreadyExists>},
    {ErrNoSuchUser, IsA<EIdTFTPNoSuchUser>, Raise<EIdTFTPNoSuchUser>},
    {ErrOptionNegotiationFailed, IsA<EIdTFTPOptionNegotiationFailed>,
     Raise<EIdTFTPOptionNegotiationFailed>},
};

}  // namespace

std::uint16_t ErrorCodeForException(const std::exception& e) {
  for (const TTftpErrorClass& row : kErrorClasses) {
    if (row.Is(e)) return row.Code;
  }
  // Exceptions outside the table, such as a plain std::runtime_error, still reach the peer with
  // their text.
  return ErrUndefined;
}

namespace {

// The text from Offset up to the next zero byte or the end of the packet.
std::string_view ZeroTerminatedText(std::string_view packet, std::size_t offset) {
  // substr throws when offset lies beyond the end, so a missing field is turned into empty text
  // here.
  if (offset >= packet.size()) return {};
  const std::size_t end = packet.find('\0', offset);
  return packet.substr(offset,
                       end == std::string_view::npos ? std::string_view::npos : end - offset);
}

bool SameTextIgnoringCase(std::string_view a, const char* b) {
  std::size_t i = 0;
  for (; i < a.size() && b[i] != '\0'; ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    char d = b[i];
    if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
    if (c != d) return false;
  }
  // Both texts must end together: "blksize2" matches for seven characters and is still refused.
  return i == a.size() && b[i] == '\0';
}

}  // namespace

TTftpError ReadErrorPacket(std::string_view packet) {
  TTftpError error;
  // Too short for a code: the caller gets the default-constructed error.
  if (packet.size() < TftpHeaderSize) return error;
  error.Code = DecodeWord(packet, 2);
  error.Message = std::string(ZeroTerminatedText(packet, TftpHeaderSize));
  return error;
}

void RaiseTftpErrorCode(std::uint16_t code, const std::string& message) {
  for (const TTftpErrorClass& row : kErrorClasses) {
    // Raise throws, so a match leaves the loop here.
    if (row.Code == code) row.Raise(message);
  }
  // 0 and every code above 8.
  throw EIdTFTPException(message);
}

bool ReadOptionAckBlockSize(std::string_view packet, std::int32_t& blockSize) {
  // Only the first option counts; a "blksize" behind another option is not
  // looked at.
  const std::string_view name = ZeroTerminatedText(packet, 2);
  if (!SameTextIgnoringCase(name, "blksize")) return false;
  // For "blksize" the value starts at 2 + 7 + 1 = 10. If it is missing, StrToInt gets empty text
  // and throws; blockSize is then left unchanged.
  blockSize = StrToInt(ZeroTerminatedText(packet, 2 + name.size() + 1));
  return true;
}

std::int32_t StrToInt(std::string_view text) {
  std::int32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  const auto [end, error] = std::from_chars(first, last, value);
  if (error == std::errc::result_out_of_range)
    throw std::out_of_range("'" + std::string(text) + "' is out of the integer range");
  // from_chars stops at the first character that does not fit, so "1500x" is caught by end !=
  // last. Leading blanks and a plus sign are refused too, but "-5" passes, leaving the range check
  // to the caller.
  if (error != std::errc() || end != last || text.empty())
    throw std::invalid_argument("'" + std::string(text) + "' is not a valid integer value");
  return value;
}
