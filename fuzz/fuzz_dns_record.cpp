// ReadRecord on arbitrary bytes: records one after another from offset 0
// until the message runs out or a name fails. Only EIdDnsResolverError may
// come out; no read may pass the end (the sanitizers watch that).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "dns/IdDNSResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view message(reinterpret_cast<const char*>(data), size);
  TQueryResult results;
  std::size_t p = 0;
  try {
    while (p < message.size()) {
      const std::size_t before = p;
      TResultRecord* r = results.ReadRecord(message, p);
      if (p <= before || r->RawData.size() > message.size()) __builtin_trap();
    }
  } catch (const EIdDnsResolverError&) {
  }
  return 0;
}
