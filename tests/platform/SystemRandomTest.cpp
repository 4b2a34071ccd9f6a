// The system's random bytes and the words drawn from them a buffer at a time.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "platform/SystemRandom.h"

namespace {

// More than one call of the system gives at once (256 bytes on Linux), and
// every byte written: two fills of 1 MiB agree nowhere near everywhere, and
// neither leaves a long run of zeros where nothing was written. Zero bytes
// are no call at all.
TEST(SystemRandom, FillsEveryByteOfALargeBuffer) {
  std::vector<unsigned char> a(1 << 20, 0), b(1 << 20, 0);
  SystemRandomBytes(a.data(), a.size());
  SystemRandomBytes(b.data(), b.size());
  std::size_t same = 0;
  for (std::size_t i = 0; i < a.size(); ++i) same += a[i] == b[i];
  EXPECT_LT(same, a.size() / 128);  // about 1 in 256 by chance
  const std::vector<unsigned char> zeros(64, 0);
  EXPECT_EQ(std::search(a.begin(), a.end(), zeros.begin(), zeros.end()), a.end());
  SystemRandomBytes(nullptr, 0);
}

// Across several refills of the buffer no block of 64 words repeats an
// earlier one and none is one word over and over: a buffer handed out again
// without being fetched anew, or words not taken from it, would.
TEST(SystemRandom, WordsComeFreshAcrossRefills) {
  TRandomWords words;
  std::vector<std::vector<std::uint32_t>> blocks(4);
  for (auto& block : blocks) {
    for (int i = 0; i < 64; ++i) block.push_back(words.Next());
    EXPECT_NE(std::count(block.begin(), block.end(), block[0]), 64);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i)
    for (std::size_t j = i + 1; j < blocks.size(); ++j) EXPECT_NE(blocks[i], blocks[j]);
  // Two owners draw from buffers of their own.
  TRandomWords other;
  std::vector<std::uint32_t> first;
  for (int i = 0; i < 64; ++i) first.push_back(other.Next());
  EXPECT_NE(first, blocks[0]);
}

}  // namespace
