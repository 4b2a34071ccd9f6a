// DecodeName and ReadCharString on arbitrary bytes. The first byte picks the
// start position; the rest is the message. Only EIdDnsResolverError may come
// out, and a name that decodes leaves the position inside the message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/IdDNSResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view message(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::size_t start = data[0];
  std::size_t p = start;
  try {
    const std::string name = TQueryResult::DecodeName(message, p);
    if (p > message.size() || name.size() > 255) __builtin_trap();
  } catch (const EIdDnsResolverError&) {
    if (p != start) __builtin_trap();  // a failure leaves the position
  }
  p = start;
  const std::string text = TQueryResult::ReadCharString(message, p);
  if (text.size() > 255 || (p != start && p < start + 1 + text.size())) __builtin_trap();
  return 0;
}
