// What tolvane-check writes into JSON must be valid UTF-8 JSON whatever bytes
// a server sent.
#include <gtest/gtest.h>

#include "check/JsonText.h"
#include "platform/VisibleChars.h"

namespace {

TEST(JsonText, AnyBytesBecomeAValidJsonString) {
  const struct {
    std::string bytes;
    std::string json;
  } cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"line\r\nnext\tx", R"("line\r\nnext\tx")"},
      {std::string("\0\x01\x1F\x7F", 4), R"("\u0000\u0001\u001f\u007f")"},
      {"Kontrola dostupnosti č", "\"Kontrola dostupnosti č\""},  // UTF-8 stays
      {"\xB8", R"("\ufffd")"},                                   // a stray byte
      {"\xC3", R"("\ufffd")"},                                   // a sequence cut off by the end
      {"\xE2\x82x", R"("\ufffdx")"},                             // cut off inside: one for the two
      {"\xC0\xAF", R"("\ufffd\ufffd")"},                         // overlong
      {"\xED\xA0\x80", R"("\ufffd\ufffd\ufffd")"},               // a surrogate
      {"\xF4\x90\x80\x80", R"("\ufffd\ufffd\ufffd\ufffd")"},     // beyond U+10FFFF
      {"\xF0\x9F\x93\x9E", "\"\xF0\x9F\x93\x9E\""},              // a 4-byte character
  };
  for (const auto& c : cases) EXPECT_EQ(JsonString(c.bytes), c.json) << HexText(c.bytes);
}

TEST(JsonText, NumbersAndHex) {
  EXPECT_EQ(JsonNumber(0.012), "0.012");
  EXPECT_EQ(JsonNumber(2), "2");
  EXPECT_EQ(JsonNumber(-0.0000001), "0");
  EXPECT_EQ(JsonNumber(-1.5), "-1.5");
  EXPECT_EQ(JsonNumber(1.0 / 0.0), "null");
  EXPECT_EQ(HexText(std::string("\x20\x01\x0d\xb8", 4)), "20010db8");
}

// A finding's values as the JSON writer gives them: on one line, members in
// the order they were given, whole numbers as they are, an empty list and
// object as such.
TEST(JsonText, AValueTreeInItsOrder) {
  const TFieldValue value = TFieldValue::Object({
      {"z", TFieldValue::Null()},
      {"a", TFieldValue::List({TFieldValue::Bool(true), TFieldValue::Integer(-9007199254740993),
                               TFieldValue::Number(0.25), TFieldValue::Text("x\"y")})},
      {"empty", TFieldValue::List({})},
      {"none", TFieldValue::Object({})},
      {"maybe", TFieldValue::TextOrNull("")},
  });
  EXPECT_EQ(JsonValue(value),
            R"({"z": null, "a": [true, -9007199254740993, 0.25, "x\"y"], "empty": [], )"
            R"("none": {}, "maybe": null})");
}

}  // namespace
