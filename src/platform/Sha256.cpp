// Linux: nettle's SHA-256 (Debian libnettle8, kept by the security updates).
// nettle rather than OpenSSL's libcrypto: a monitoring engine starts
// tolvane-check thousands of times a minute, and nettle is a small library.
// Small, but not free at every start: loading it, its relocations and its
// CPU probe cost a tenth of a millisecond and some 400 KB of memory, which
// only a TFTP check, the one that hashes, has any use for. So it is loaded
// by name when the first hash begins, as the clock's libraries are
// (Clock.cpp, ClockTimedated.cpp), and stays loaded.
#include "Sha256.h"

#include <dlfcn.h>
#include <nettle/sha2.h>
#include <nettle/version.h>

#include "Exception.h"

// The soname below is nettle 3.6's and later's (Debian 12 has 3.8); the
// context's layout the header gives is that soname's.
#if NETTLE_VERSION_MAJOR != 3 || NETTLE_VERSION_MINOR < 6
#error "Sha256.cpp loads libnettle.so.8: nettle 3.6 or later"
#endif

namespace {

constexpr char kNettle[] = "libnettle.so.8";

// The three functions, bound by name; empty Missing when all are.
struct TNettle {
  decltype(&nettle_sha256_init) Init = nullptr;
  decltype(&nettle_sha256_update) Update = nullptr;
  decltype(&nettle_sha256_digest) Digest = nullptr;
  std::string Missing;
};

template <typename F>
void Bind(void* library, const char* name, F& function, std::string& missing) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (function == nullptr && missing.empty()) missing = std::string(kNettle) + " has no " + name;
}

TNettle LoadNettle() {
  TNettle nettle;
  void* library = dlopen(kNettle, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    nettle.Missing = why != nullptr ? why : std::string(kNettle) + " cannot be loaded";
    return nettle;
  }
  Bind(library, "nettle_sha256_init", nettle.Init, nettle.Missing);
  Bind(library, "nettle_sha256_update", nettle.Update, nettle.Missing);
  Bind(library, "nettle_sha256_digest", nettle.Digest, nettle.Missing);
  return nettle;
}

// Loaded once, by whichever thread hashes first; a hash cannot begin without
// it.
const TNettle& Nettle() {
  static const TNettle nettle = LoadNettle();
  if (!nettle.Missing.empty()) throw Exception("SHA-256 is not available: " + nettle.Missing);
  return nettle;
}

}  // namespace

struct TSha256::TState {
  const TNettle& Functions = Nettle();
  sha256_ctx Context;
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {
  FState->Functions.Init(&FState->Context);
}
TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&&) noexcept = default;
TSha256& TSha256::operator=(TSha256&&) noexcept = default;

void TSha256::Add(const void* data, std::size_t size) {
  if (size == 0) return;
  FState->Functions.Update(&FState->Context, size, static_cast<const std::uint8_t*>(data));
}

std::string TSha256::HexDigest() {
  unsigned char digest[SHA256_DIGEST_SIZE];
  // nettle begins the next message itself once it has given the digest.
  FState->Functions.Digest(&FState->Context, sizeof digest, digest);
  return HexOfDigest(digest, sizeof digest);
}
