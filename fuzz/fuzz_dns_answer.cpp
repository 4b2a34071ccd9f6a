// CheckAnswer (and through it ReadRecords) on arbitrary bytes, as if they came
// back from the server. The first two bytes are overwritten with the
// resolver's ID so that most inputs get past the ID check. Only
// EIdDnsResolverError may come out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "dns/IdDNSResolver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static TIdDNSResolver* resolver = [] {
    auto* r = new TIdDNSResolver;
    r->QueryRecords = {qtSTAR};
    r->BuildQuery("example.com");
    return r;
  }();
  std::string message(reinterpret_cast<const char*>(data), size);
  if (message.size() >= 2) {
    message[0] = static_cast<char>(resolver->Header().ID >> 8);
    message[1] = static_cast<char>(resolver->Header().ID & 0xFF);
  }
  try {
    resolver->CheckAnswer(message);
  } catch (const EIdDnsResolverError&) {
  }
  for (int i = 0; i < resolver->Results().Count(); ++i) {
    if (resolver->Results().Items(i)->RawData.size() > size) __builtin_trap();
  }
  resolver->Results().Clear();
  return 0;
}
