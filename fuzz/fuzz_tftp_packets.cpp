// The TFTP packet readers on arbitrary bytes: no crash, no read past the
// packet, and no exceptions but the ones they are documented to raise.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string packet(reinterpret_cast<const char*>(data), size);

  const TTftpError error = ReadErrorPacket(packet);
  if (error.Message.size() + 4 > packet.size() && !error.Message.empty()) std::abort();
  if (packet.size() >= 4 && error.Code != DecodeWord(packet, 2)) std::abort();

  TIdTrivialFTP client;
  try {
    client.RaiseTftpError(packet);
  } catch (const EIdTFTPException& e) {
    if (e.Message() != error.Message) std::abort();
    if (ErrorCodeForException(e) != (error.Code <= 8 ? error.Code : 0)) std::abort();
  }

  std::int32_t granted = 0;
  try {
    ReadOptionAckBlockSize(packet, granted);
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }

  // Whatever the option acknowledgement says, the block size taken is one
  // RFC 2348 allows and no more than was asked (1500); a refusal changes
  // nothing.
  client.BufferSize = 516;
  try {
    client.ApplyOptionAck(packet);
    if (client.BufferSize < 12 || client.BufferSize > 1504) std::abort();
  } catch (const EIdTFTPOptionNegotiationFailed&) {
    if (client.BufferSize != 516) std::abort();
  }

  for (std::size_t offset = 0; offset <= packet.size() + 1; ++offset) {
    try {
      DecodeWord(packet, offset);
      if (offset + 2 > packet.size()) std::abort();
    } catch (const EIdTFTPException&) {
      if (offset + 2 <= packet.size()) std::abort();
    }
  }
  return 0;
}
