// The wire reader and writer that every protocol's decoder and encoder use.
#include <gtest/gtest.h>

#include "net/IdWire.h"
#include "support/gtest/Hex.h"

namespace {

TEST(Wire, NumbersAreBigEndianBothWays) {
  std::string out;
  AppendWord(out, 0x1234);
  AppendLongWord(out, 0xDEADBEEF);
  ASSERT_EQ(out, Hex("1234 DEADBEEF"));
  TIdWireReader reader(out);
  EXPECT_EQ(reader.Word(), 0x1234);
  EXPECT_EQ(reader.LongWord(), 0xDEADBEEFu);
  EXPECT_EQ(reader.Remaining(), 0u);
}

TEST(Wire, AReadPastTheEndFailsAndLeavesThePosition) {
  const std::string message = Hex("01 02 03");
  TIdWireReader reader(message, 1);
  std::uint32_t lw = 7;
  EXPECT_FALSE(reader.ReadLongWord(lw));
  EXPECT_EQ(lw, 0u);
  std::string_view bytes;
  EXPECT_FALSE(reader.ReadBytes(3, bytes));
  EXPECT_EQ(reader.Position(), 1u);
  std::uint16_t w = 0;
  EXPECT_TRUE(reader.ReadWord(w));
  EXPECT_EQ(w, 0x0203);
  std::uint8_t b = 9;
  EXPECT_FALSE(reader.ReadByte(b));
  EXPECT_EQ(b, 0);
  // A position past the end (a name may leave one there) reads nothing.
  reader.Seek(10);
  EXPECT_FALSE(reader.PeekByte(b));
  EXPECT_EQ(reader.ReadAtMost(5), "");
  EXPECT_EQ(reader.Position(), 10u);
}

TEST(Wire, AFixedFieldCutShortIsZeroAndEndsTheMessage) {
  const std::string message = Hex("00 2A  01 02 03");  // a word, then three bytes
  TIdWireReader reader(message);
  EXPECT_EQ(reader.Word(), 42);
  EXPECT_EQ(reader.LongWord(), 0u);  // cut: 0, and nothing after it is read
  EXPECT_EQ(reader.Position(), message.size());
  EXPECT_EQ(reader.Byte(), 0);
  reader.Seek(2);
  reader.Skip(5);
  EXPECT_EQ(reader.Position(), message.size());
  // Fields that may run short are kept as far as they go.
  reader.Seek(2);
  EXPECT_EQ(reader.ReadAtMost(10), Hex("01 02 03"));
}

}  // namespace
