#include <gtest/gtest.h>

#include <fstream>
#include <limits>
#include <string>

#include "platform/Classes.h"
#include "support/gtest/StreamBytes.h"

namespace {

TEST(MemoryStream, AppendsManySmallPiecesIntactAndReadsThemBack) {
  TMemoryStream s;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    // Lengths cycle from 0 to 699, so i = 0 and i = 700 also cover empty writes.
    const std::string piece(static_cast<std::size_t>(i % 700), static_cast<char>('a' + i % 26));
    s.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
    expected += piece;
  }
  EXPECT_EQ(s.Size(), static_cast<std::int64_t>(expected.size()));
  EXPECT_EQ(s.Position(), s.Size());
  EXPECT_EQ(Bytes(s), expected);

  s.SetPosition(10);
  std::string back(20, '\0');
  s.ReadBuffer(back.data(), 20);
  EXPECT_EQ(back, expected.substr(10, 20));
  EXPECT_EQ(s.Position(), 30);
}

TEST(MemoryStream, OverwritesInPlaceAndFillsGapsBehindTheEndWithZeros) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetPosition(2);
  s.WriteBuffer("XY", 2);
  EXPECT_EQ(Bytes(s), "abXYef");
  // The end is 6, so the position becomes 9; writing one byte there makes the size 10 and leaves
  // bytes 6 to 8 as the gap.
  s.Seek(3, soEnd);
  s.WriteBuffer("Z", 1);
  EXPECT_EQ(Bytes(s), std::string("abXYef\0\0\0Z", 10));
  EXPECT_EQ(s.Size(), 10);
}

TEST(MemoryStream, ShortReadFailsAndEdgesAreRefused) {
  TMemoryStream s;
  s.WriteBuffer("abc", 3);
  s.SetPosition(1);
  char buf[8];
  EXPECT_EQ(s.Read(buf, 8), 2);
  // Read moved the position to the end; going back leaves two bytes, so ReadBuffer must throw on a
  // partial read too.
  s.SetPosition(1);
  EXPECT_THROW(s.ReadBuffer(buf, 8), EReadError);
  EXPECT_THROW(s.Seek(-1, soBeginning), EStreamError);
  EXPECT_THROW(s.SetSize(-1), EStreamError);
  EXPECT_EQ(s.Write("x", 0), 0);
  s.Clear();
  EXPECT_EQ(s.Size(), 0);
  EXPECT_EQ(s.Position(), 0);
}

TEST(MemoryStream, SetSizeGrowsWithZerosAndShrinkKeepsPositionInside) {
  TMemoryStream s;
  s.WriteBuffer("abcdef", 6);
  s.SetSize(3);
  EXPECT_EQ(s.Position(), 3);
  // The regrown bytes must be zeros, not the old "de".
  s.SetSize(5);
  EXPECT_EQ(Bytes(s), std::string("abc\0\0", 5));
}

// A download of megabytes: the block leaves the C heap at 256 KiB and moves,
// with its bytes, as it doubles past 2 MiB and 4 MiB. A size no memory can
// hold is refused and leaves the bytes as they were.
TEST(MemoryStream, GrowsThroughMegabytesKeepingEveryByte) {
  TMemoryStream s;
  std::string expected;
  std::string piece(1400, '\0');
  for (int block = 0; expected.size() < (std::size_t{5} << 20); ++block) {
    for (std::size_t j = 0; j < piece.size(); ++j)
      piece[j] = static_cast<char>((block * 7 + static_cast<int>(j)) % 251);
    s.WriteBuffer(piece.data(), static_cast<std::int64_t>(piece.size()));
    expected += piece;
  }
  ASSERT_EQ(Bytes(s), expected);

  s.Seek(3 << 20, soEnd);
  s.WriteBuffer("Z", 1);
  expected += std::string(std::size_t{3} << 20, '\0') + "Z";
  ASSERT_EQ(Bytes(s), expected);

  EXPECT_THROW(s.SetSize(std::numeric_limits<std::int64_t>::max()), EStreamError);
  EXPECT_EQ(Bytes(s), expected);
  s.Clear();
  s.WriteBuffer("abc", 3);
  EXPECT_EQ(Bytes(s), "abc");
}

#ifdef __linux__
// The process's address space in KiB (VmSize of /proc/self/status).
long long AddressSpaceKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7));
  ADD_FAILURE() << "no VmSize in /proc/self/status";
  return 0;
}

// A mapped block goes back whole: the 2 MiB of a 512 KiB capacity, and the
// 4 MiB it was moved to as it grew. The probe endpoint downloads at every
// scrape, so a part left behind adds up (1.5 MiB a stream for the first).
// The bound is far above what the address space moves by otherwise (nothing,
// here) and far below 100 such leaks. SetSize grows each block in one step
// from none, so the C heap, whose freed blocks a sanitizer holds on to, plays
// no part.
TEST(MemoryStream, GivesEveryMappedBlockBackWhole) {
  const long long before = AddressSpaceKiB();
  for (int cycle = 0; cycle < 100; ++cycle) {
    TMemoryStream small;
    small.SetSize(300 << 10);  // capacity 512 KiB
    TMemoryStream moved;
    moved.SetSize(300 << 10);
    moved.SetSize(3 << 20);  // capacity 4 MiB, moved from 2 MiB
  }
  EXPECT_LT(AddressSpaceKiB() - before, 32 << 10) << "KiB more after 100 streams";
}
#endif

}  // namespace
