// Windows: SHA-256 of CNG (bcrypt.dll, part of Windows since Vista). The
// one-call BCryptHash and the ready algorithm handles need Windows 10, so
// each hash opens its provider and keeps one hash object while the message
// grows; the system keeps the object's memory (Windows 7 and later).
#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <cstdio>
#include <limits>

#include "Exception.h"
#include "Sha256.h"

namespace {

constexpr ULONG kDigestSize = 32;

[[noreturn]] void RaiseHashFailed(const char* call, NTSTATUS status) {
  char code[16];
  std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
  throw Exception(std::string("SHA-256: ") + call + " failed with status " + code);
}

void Check(const char* call, NTSTATUS status) {
  if (status < 0) RaiseHashFailed(call, status);
}

}  // namespace

struct TSha256::TState {
  BCRYPT_ALG_HANDLE Algorithm = nullptr;
  BCRYPT_HASH_HANDLE Hash = nullptr;

  TState() {
    Check("BCryptOpenAlgorithmProvider",
          ::BCryptOpenAlgorithmProvider(&Algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0));
    try {
      Begin();
    } catch (...) {
      ::BCryptCloseAlgorithmProvider(Algorithm, 0);
      throw;
    }
  }
  ~TState() {
    if (Hash != nullptr) ::BCryptDestroyHash(Hash);
    ::BCryptCloseAlgorithmProvider(Algorithm, 0);
  }
  TState(const TState&) = delete;
  TState& operator=(const TState&) = delete;

  void Begin() {
    Check("BCryptCreateHash", ::BCryptCreateHash(Algorithm, &Hash, nullptr, 0, nullptr, 0, 0));
  }
};

TSha256::TSha256() : FState(std::make_unique<TState>()) {}
TSha256::~TSha256() = default;
TSha256::TSha256(TSha256&&) noexcept = default;
TSha256& TSha256::operator=(TSha256&&) noexcept = default;

void TSha256::Add(const void* data, std::size_t size) {
  // BCryptHashData takes at most a ULONG's worth at a time, and its input is
  // not const in the declaration although it is only read.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {
    const ULONG piece = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    Check("BCryptHashData", ::BCryptHashData(FState->Hash, bytes, piece, 0));
    bytes += piece;
    size -= piece;
  }
}

std::string TSha256::HexDigest() {
  unsigned char digest[kDigestSize];
  Check("BCryptFinishHash", ::BCryptFinishHash(FState->Hash, digest, kDigestSize, 0));
  // A finished hash object takes no more data: the next message gets a new one.
  ::BCryptDestroyHash(FState->Hash);
  FState->Hash = nullptr;
  FState->Begin();
  return HexOfDigest(digest, kDigestSize);
}
