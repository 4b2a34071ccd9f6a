// Random bytes from the system's own source (the kernel's on Linux, CNG's
// on Windows): values that a forger who does not see our datagrams must
// guess, such as the bits that make each NTP request a number of its own.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Fills Size bytes at Data. Raises Exception with the system's text when the
// source fails, which a working system never lets it.
void SystemRandomBytes(void* data, std::size_t size);

// 32-bit words of the system's source, fetched a buffer at a time: one call
// into the system for every 64 words, not one for each. The C++ library's
// random_device asks the processor's RDSEED for every word (retrying it up
// to 100 times when it has none ready), and on a virtual machine that took
// from about 1 to 28 us a word, as long as a whole NTP exchange on loopback.
// Each word is handed out once: the buffer is its owner's, never copied, so
// no two owners and no two threads share one.
class TRandomWords {
 public:
  TRandomWords() = default;
  TRandomWords(const TRandomWords&) = delete;
  TRandomWords& operator=(const TRandomWords&) = delete;

  std::uint32_t Next() {
    if (FNext == FWords.size()) {
      SystemRandomBytes(FWords.data(), sizeof FWords);
      FNext = 0;
    }
    return FWords[FNext++];
  }

 private:
  std::array<std::uint32_t, 64> FWords{};
  std::size_t FNext = FWords.size();  // nothing fetched until the first word is asked for
};
