// Download fed by arbitrary server datagrams over real loopback sockets.
//
// Input: a list of datagrams, each a sender byte (bit 0..1: the server's
// socket, a second port on the same address, or another address), a 16-bit
// big-endian length and that many bytes. Every datagram is queued in the
// client's socket before Download starts, and the client waits 0 ms, so each
// input runs in microseconds and in a fixed order. A first byte of the input
// picks a failing progress handler now and then, for the storing-failure path.
//
// Download may end only with the client's own failures: the network
// component tree, or the conversion error of a bad block size value.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>

#include "fuzz/FuzzSenders.h"
#include "platform/Classes.h"
#include "tftp/IdTrivialFTP.h"
#include "tftp/IdTrivialFTPBase.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const fuzz::Servers servers;
  if (size < 1) return 0;
  const std::uint8_t flags = data[0];

  TIdTrivialFTP client;
  client.Host = "127.0.0.1";
  client.Port = servers.Port[0];
  client.ReceiveTimeout = 0;
  client.RequestedBlockSize = 1400;
  if ((flags & 0x07) == 0x07) {
    client.OnWork = [](TIdUDPBase*, TWorkMode, std::int64_t count) {
      if (count > 1000) throw EIdTFTPAccessViolation("enough");
    };
  }

  // Give the client its local port, so that the datagrams can be queued.
  client.SendDatagramTo("127.0.0.1", servers.Port[0], "hello");
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<std::uint16_t>(client.Binding().LocalPort()));
  ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

  std::size_t offered = 0;
  int sent = 0;
  for (std::size_t at = 1; at + 3 <= size && sent < 48; ++sent) {
    const int from = data[at] % 3;
    std::size_t length = (static_cast<std::size_t>(data[at + 1]) << 8) | data[at + 2];
    at += 3;
    if (length > size - at) length = size - at;
    ::sendto(servers.Fd[from], data + at, length, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    offered += length;
    at += length;
  }

  TMemoryStream stream;
  try {
    client.Download("fuzz", stream);
  } catch (const EIdException&) {
  } catch (const std::invalid_argument&) {
  } catch (const std::out_of_range&) {
  }
  // Nothing is stored that no datagram carried, and the socket is closed.
  if (static_cast<std::size_t>(stream.Size()) > offered) std::abort();
  if (client.Active()) std::abort();
  if (client.BufferSize < 5 || client.BufferSize > 65539) std::abort();

  servers.DrainAll();
  return 0;
}
