// SHA-256 (FIPS 180-4), for the digest of the file a TFTP check fetched, from
// the system: a hash is security code, so it comes from a library that the
// system keeps up to date, not from lines of ours.
//
// TSha256 takes a message in as many pieces as it arrives in, so a file can
// be hashed block by block while it is received; Sha256Hex hashes bytes that
// are all at hand.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

class TSha256 {
 public:
  TSha256();  // begins a message
  // A hash moved from may only be destroyed or given another.
  ~TSha256();
  TSha256(TSha256&&) noexcept;
  TSha256& operator=(TSha256&&) noexcept;
  TSha256(const TSha256&) = delete;
  TSha256& operator=(const TSha256&) = delete;

  // The next Size bytes of the message.
  void Add(const void* data, std::size_t size);
  void Add(std::string_view bytes) { Add(bytes.data(), bytes.size()); }

  // The digest of everything added since the message began, as 64 lower-case
  // hex digits. It ends the message: the next Add begins a new one.
  std::string HexDigest();

 private:
  struct TState;                   // the system's own, in Sha256.cpp or Sha256Win.cpp
  std::unique_ptr<TState> FState;  // null only in a hash moved from
};

// The digest of Size bytes at Data as 64 lower-case hex digits.
inline std::string Sha256Hex(const void* data, std::size_t size) {
  TSha256 hash;
  hash.Add(data, size);
  return hash.HexDigest();
}
inline std::string Sha256Hex(std::string_view bytes) {
  return Sha256Hex(bytes.data(), bytes.size());
}

// Digest bytes as lower-case hex, two digits a byte (both systems' files).
inline std::string HexOfDigest(const unsigned char* digest, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex(2 * size, '0');
  for (std::size_t i = 0; i < size; ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return hex;
}
