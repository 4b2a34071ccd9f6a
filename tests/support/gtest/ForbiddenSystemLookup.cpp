#include "support/gtest/ForbiddenSystemLookup.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <netdb.h>

#include <atomic>

namespace {

std::atomic<int> Guards{0};
std::atomic<int> Asked{0};

using GetAddrInfo = int (*)(const char*, const char*, const addrinfo*, addrinfo**);

}  // namespace

// Linked into the test program, this definition stands in for the C
// library's for every caller in the program; the library's own is found
// behind it.
extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints,
                           addrinfo** result) {
  if (Guards.load() > 0) {
    ++Asked;
    ADD_FAILURE() << "the system's resolver was asked for \"" << (node != nullptr ? node : "")
                  << "\"";
    return EAI_FAIL;
  }
  static const auto real = reinterpret_cast<GetAddrInfo>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (real == nullptr) return EAI_SYSTEM;
  return real(node, service, hints, result);
}

ForbiddenSystemLookup::ForbiddenSystemLookup() {
  ++Guards;
  Asked = 0;
}

ForbiddenSystemLookup::~ForbiddenSystemLookup() { --Guards; }

int ForbiddenSystemLookup::Calls() const { return Asked.load(); }
