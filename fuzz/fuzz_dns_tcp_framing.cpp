// The TCP framing reader on arbitrary bytes as the stream a server sends,
// then the message it framed through CheckAnswer, as LookupTcp does. The
// reader must take no byte past the length it read and hand on exactly
// that many; a stream that ends early raises as a closed connection.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "dns/IdDNSResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TIdDNSResolver* resolver = [] {
    auto* r = new TIdDNSResolver;
    r->QueryRecords = {qtSTAR};
    r->BuildQuery("example.com");
    return r;
  }();
  std::size_t at = 0;
  const auto readExactly = [&](char* into, std::size_t count) {
    if (count > size - at) throw EIdConnClosedGracefully();
    std::memcpy(into, data + at, count);
    at += count;
  };
  try {
    std::string message = ReadTcpMessage(readExactly);
    const std::size_t announced = size >= 2 ? (std::size_t{data[0]} << 8 | data[1]) : 0;
    if (message.size() != announced || at != 2 + announced) __builtin_trap();
    // Our ID, so that most messages get past the ID check.
    if (message.size() >= 2) {
      message[0] = static_cast<char>(resolver->Header().ID >> 8);
      message[1] = static_cast<char>(resolver->Header().ID & 0xFF);
    }
    resolver->CheckAnswer(message);
  } catch (const EIdConnClosedGracefully&) {
  } catch (const EIdDnsResolverError&) {
  }
  if (at > size) __builtin_trap();
  resolver->Results().Clear();
  return 0;
}
