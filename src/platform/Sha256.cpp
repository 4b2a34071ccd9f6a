// Linux: nettle's SHA-256 (Debian libnettle8, kept by the security updates).
// nettle rather than OpenSSL's libcrypto: a monitoring engine starts
// tolvane-check thousands of times a minute, and nettle is a small library
// that costs a start next to nothing to load.
#include "Sha256.h"

#include <nettle/sha2.h>

struct TSha256::TState {
  sha256_ctx Context;
};

TSha256::TSha256() : FState(std::make_unique<TState>()) { sha256_init(&FState->Context); }
TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&&) noexcept = default;
TSha256& TSha256::operator=(TSha256&&) noexcept = default;

void TSha256::Add(const void* data, std::size_t size) {
  if (size == 0) return;
  sha256_update(&FState->Context, size, static_cast<const std::uint8_t*>(data));
}

std::string TSha256::HexDigest() {
  unsigned char digest[SHA256_DIGEST_SIZE];
  // nettle begins the next message itself once it has given the digest.
  sha256_digest(&FState->Context, sizeof digest, digest);
  return HexOfDigest(digest, sizeof digest);
}
