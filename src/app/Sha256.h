// SHA-256 (FIPS 180-4), for the digest of the file a TFTP check fetched. Our
// own few lines rather than a crypto library: the program links none, and a
// digest that a monitoring check compares with a known one needs nothing
// else of one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The digest of Size bytes at Data as 64 lower-case hex digits.
std::string Sha256Hex(const void* data, std::size_t size);
inline std::string Sha256Hex(const std::string& bytes) {
  return Sha256Hex(bytes.data(), bytes.size());
}
