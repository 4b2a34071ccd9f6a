// Download fed by arbitrary server datagrams over real loopback sockets.
//
// Input: a list of datagrams, each a sender byte (bit 0..1: the server's
// socket, a second port on the same address, or another address), a 16-bit
// big-endian length and that many bytes. Every datagram is queued in the
// client's socket before Download starts. A first byte of the input picks
// how long the client waits (0 ms, so that each input runs in microseconds
// and one dropped datagram ends the wait; or 1 ms, so that the wait reads on
// past dropped ones), now and then a failing progress handler, for the
// storing-failure path, and the server's family (bit 4: on ::1, its stranger
// on 127.0.0.1; FuzzSenders.h).
//
// Download may end only with the client's own failures (the network
// component tree). What it stores is always the first blocks of the file in
// sequence, 1, 2, 3 and so on, as the server that answered first sent them:
// no block out of sequence, no repeat, nothing from another sender. Only an
// option acknowledgement that was the server's first answer sets the block
// size, and never above the 1400 bytes asked for.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz/FuzzSenders.h"
#include "platform/Classes.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

namespace {

struct Queued {
  int From = 0;
  std::string Data;
};

bool IsData(const std::string& d) { return d.size() >= 4 && DecodeWord(d, 0) == TFTP_DATA; }

// The datagram the client takes as the server's first answer: the first
// from the server's address (senders 0 and 1) that is not a DATA block other
// than block 1. Null when there is none.
const Queued* FirstAnswer(const std::vector<Queued>& queued) {
  for (const Queued& q : queued) {
    if (q.From == 2) continue;
    if (IsData(q.Data) && DecodeWord(q.Data, 2) != 1) continue;
    return &q;
  }
  return nullptr;
}

// True when Stored is the payloads of the first blocks in sequence that
// Sender queued, each block the first of its number after the one before.
bool StoredInSequence(const std::vector<Queued>& queued, int sender, const std::string& stored) {
  std::string expected;
  std::uint16_t next = 1;
  for (const Queued& q : queued) {
    if (expected == stored) return true;
    if (expected.size() >= stored.size()) return false;
    if (q.From != sender || !IsData(q.Data) || DecodeWord(q.Data, 2) != next) continue;
    expected.append(q.Data, TftpHeaderSize);
    ++next;
  }
  return expected == stored;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Servers servers;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];
  const fuzz::Family family = (flags & 0x10) != 0 ? fuzz::kIPv6 : fuzz::kIPv4;

  TIdTrivialFTP client;
  client.Host = fuzz::Servers::Server(family);
  client.Port = servers.Port[family][0];
  client.ReceiveTimeout = (flags & 0x08) != 0 ? 1 : 0;
  client.RequestedBlockSize = 1400;
  if ((flags & 0x07) == 0x07) {
    client.OnWork = [](TIdUDPBase*, TWorkMode, std::int64_t count) {
      if (count > 1000) throw EIdTFTPAccessViolation("enough");
    };
  }

  // Give the client its local port, so that the datagrams can be queued.
  client.SendDatagramTo(client.Host, client.Port, "hello");
  const int clientPort = client.Binding().LocalPort();

  std::vector<Queued> queued;
  for (std::size_t at = 1; at + 3 <= size && queued.size() < 48;) {
    const int from = data[at] % 3;
    std::size_t length = (static_cast<std::size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    servers.SendToClient(family, from, clientPort, data + at, length);
    queued.push_back({from, std::string(reinterpret_cast<const char*>(data + at), length)});
    at += length;
  }

  TMemoryStream stream;
  try {
    client.Download("fuzz", stream);
  } catch (const EIdException&) {
  }
  if (client.Active()) std::abort();

  std::string stored(static_cast<std::size_t>(stream.Size()), '\0');
  stream.SetPosition(0);
  stream.ReadBuffer(stored.data(), stream.Size());
  const Queued* first = FirstAnswer(queued);
  if (first == nullptr ? !stored.empty() : !StoredInSequence(queued, first->From, stored))
    std::abort();

  const bool oackFirst =
      first != nullptr && first->Data.size() >= 2 && DecodeWord(first->Data, 0) == TFTP_OACK;
  if (client.BufferSize != 516 && !oackFirst) std::abort();
  if (client.BufferSize < 12 || client.BufferSize > 1404) std::abort();

  servers.DrainAll();
  return 0;
}
