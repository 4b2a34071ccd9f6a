// SHA-256 from the system's library, whole and in pieces: the known digests
// of FIPS 180-2 and NIST, whatever the pieces the message arrives in.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "platform/Sha256.h"

namespace {

const std::string k448Bits = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string k896Bits =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqr"
    "lmnopqrsmnopqrstnopqrstu";
constexpr const char* kMillionA =
    "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0";

// One block, two blocks (the length does not fit behind the data), exactly
// 64 bytes, many blocks.
TEST(Sha256, TheStandardsTestVectors) {
  const struct {
    std::string message;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {k448Bits, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {k896Bits, "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(1000000, 'a'), kMillionA},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.message.size()) + " bytes");
    EXPECT_EQ(Sha256Hex(c.message), c.digest);
  }
}

// A file arrives in datagrams of any size: a million "a" in pieces of sizes
// that cross the 64-byte blocks everywhere, with empty pieces between.
TEST(Sha256, AMillionAInManySmallPieces) {
  const std::string a(129, 'a');
  const std::size_t sizes[] = {1, 2, 3, 0, 5, 7, 13, 55, 56, 63, 64, 65, 127, 128, 129};
  TSha256 hash;
  std::size_t left = 1000000;
  for (std::size_t i = 0; left > 0; ++i) {
    const std::size_t piece = std::min(sizes[i % std::size(sizes)], left);
    hash.Add(a.data(), piece);
    left -= piece;
  }
  EXPECT_EQ(hash.HexDigest(), kMillionA);
}

// The two-block message cut in three at every pair of places: the pieces
// meet the block boundary and the 56 bytes behind which the length no longer
// fits from every side.
TEST(Sha256, TheTwoBlockMessageCutAnywhere) {
  const std::string expected = "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1";
  TSha256 hash;
  for (std::size_t i = 0; i <= k896Bits.size(); ++i)
    for (std::size_t j = i; j <= k896Bits.size(); ++j) {
      hash.Add(k896Bits.substr(0, i));
      hash.Add(k896Bits.substr(i, j - i));
      hash.Add(k896Bits.substr(j));
      ASSERT_EQ(hash.HexDigest(), expected) << "cut at " << i << " and " << j;
    }
}

// A digest ends the message; the same object then hashes the next one from
// the start, and a message of no bytes at all (a null pointer with them) is
// the empty one.
TEST(Sha256, ADigestBeginsTheNextMessage) {
  TSha256 hash;
  hash.Add("abc");
  EXPECT_EQ(hash.HexDigest(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  hash.Add(nullptr, 0);
  EXPECT_EQ(hash.HexDigest(), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  hash.Add(k448Bits);
  TSha256 moved = std::move(hash);
  EXPECT_EQ(moved.HexDigest(), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
