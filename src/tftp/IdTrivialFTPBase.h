// TFTP packets (RFC 1350 with the option extension of RFC 2347 and the block
// size option of RFC 2348): opcodes, error codes, the exception class for each
// error code, and the helpers that build the packets this client sends and
// read the ones it receives.
//
// Every reader here is bounded: it looks only at the bytes of the datagram it
// is given and never past its end.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <string_view>

#include "net/IdUDPBase.h"
#include "platform/Exception.h"

// Opcodes: bytes 0 and 1 of every packet.
enum : std::uint16_t {
  TFTP_RRQ = 1,
  TFTP_WRQ = 2,
  TFTP_DATA = 3,
  TFTP_ACK = 4,
  TFTP_ERROR = 5,
  TFTP_OACK = 6,
};

// Error codes of an error packet.
enum : std::uint16_t {
  ErrUndefined = 0,
  ErrFileNotFound = 1,
  ErrAccessViolation = 2,
  ErrAllocationExceeded = 3,
  ErrIllegalOperation = 4,
  ErrUnknownTransferID = 5,
  ErrFileAlreadyExists = 6,
  ErrNoSuchUser = 7,
  ErrOptionNegotiationFailed = 8,
};

// The fixed part of DATA, ACK and error packets: opcode and one 16-bit field.
constexpr std::size_t TftpHeaderSize = 4;

// The block sizes a server may grant (RFC 2348), and never more than asked.
constexpr std::int32_t MinBlockSize = 8;
constexpr std::int32_t MaxBlockSize = 65464;

// The number of the block after Block: block numbers are 16 bits on the
// wire, so a file of more than 65535 blocks goes on from 65535 to 0 (block 0
// then is data, not the options' stand-in). The one place this wrap is said.
constexpr std::uint16_t NextBlockNumber(std::uint16_t block) {
  return static_cast<std::uint16_t>(block + 1);
}

// What a download does with a DATA block, by its number, when the last block
// it stored was LastStored (none yet: nothing stored). Only the next block is
// stored (NextBlockNumber; block 1 first); a repeat of the last one is
// acknowledged again (RFC 1350: our acknowledgement got lost); every other
// number, a block 0 before block 1 among them, belongs to no transfer step of
// ours.
enum class TBlockAction { Store, AcknowledgeAgain, Drop };
TBlockAction ActionForBlock(std::optional<std::uint16_t> lastStored, std::uint16_t blockNumber);

class EIdTFTPException : public EIdException {
 public:
  using EIdException::EIdException;
};

#define TOLVANE_TFTP_ERROR_CLASS(Name)        \
  class Name : public EIdTFTPException {      \
   public:                                    \
    using EIdTFTPException::EIdTFTPException; \
  }

TOLVANE_TFTP_ERROR_CLASS(EIdTFTPFileNotFound);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPAccessViolation);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPAllocationExceeded);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPIllegalOperation);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPUnknownTransferID);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPFileAlreadyExists);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPNoSuchUser);
TOLVANE_TFTP_ERROR_CLASS(EIdTFTPOptionNegotiationFailed);

#undef TOLVANE_TFTP_ERROR_CLASS

// A 16-bit value as two bytes, high byte first.
std::string EncodeWord(std::uint16_t value);

// The big-endian 16-bit value at Offset. The caller makes sure that two bytes
// lie there; as a last line of defence a read past the end raises
// EIdTFTPIllegalOperation instead of reading foreign memory.
std::uint16_t DecodeWord(std::string_view packet, std::size_t offset);

// Read request: opcode 1, the file name, the mode text and the option
// "blksize" with BlockSize as decimal text, each followed by a zero byte.
std::string BuildReadRequest(const std::string& fileName, const std::string& modeText,
                             std::int32_t blockSize);
std::string BuildAckPacket(std::uint16_t blockNumber);
std::string BuildErrorPacket(std::uint16_t errorCode, const std::string& errorText);

// Builds an error packet and sends it through Client to ToHost:ToPort. Send
// failures propagate unchanged.
void SendErrorPacket(TIdUDPBase& client, const std::string& toHost, int toPort,
                     std::uint16_t errorCode, const std::string& errorText);
// The same with the code of E's class and E's message.
void SendErrorPacket(TIdUDPBase& client, const std::string& toHost, int toPort,
                     const std::exception& e);
// Both to an address already resolved: a transfer's server side, in the
// family its answer came in.
void SendErrorPacket(TIdUDPBase& client, const TIdEndpoint& to, std::uint16_t errorCode,
                     const std::string& errorText);
void SendErrorPacket(TIdUDPBase& client, const TIdEndpoint& to, const std::exception& e);

// 1 to 8 for an exception of one of the eight code classes (or derived from
// one), 0 for every other exception.
std::uint16_t ErrorCodeForException(const std::exception& e);

// What a received error packet says. A packet of fewer than 4 bytes has no
// room for a code: it reads as code 0 with an empty message.
struct TTftpError {
  std::uint16_t Code = ErrUndefined;
  std::string Message;
};
TTftpError ReadErrorPacket(std::string_view packet);

// Raises the exception of Code's class carrying Message. Never returns.
[[noreturn]] void RaiseTftpErrorCode(std::uint16_t code, const std::string& message);

// The block size that an option acknowledgement grants: true with the value
// when its first option is "blksize" (any letter case), false when it grants
// nothing. A value that is not a decimal integer raises std::invalid_argument,
// one outside 32 bits std::out_of_range.
bool ReadOptionAckBlockSize(std::string_view packet, std::int32_t& blockSize);

// Converts a text of decimal digits with an optional leading minus sign, and
// nothing else, to an integer; the standard library's conversion errors for
// anything else.
std::int32_t StrToInt(std::string_view text);
