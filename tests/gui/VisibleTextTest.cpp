/*
 * Checks how raw bytes and messages become UTF-16 text for display, and how an error box's text is
 * laid out for copying. Expected strings with unprintable or astral characters are built from code
 * points by a helper, so the tables name the exact characters. Message cases differ from plain
 * text in keeping line breaks.
 */
#include <gtest/gtest.h>

#include <string>

#include "gui/VisibleText.h"

namespace {

// The UTF-16 form of these code points.
std::u16string U(std::initializer_list<char32_t> cps) {
  std::u16string s;
  for (char32_t cp : cps) {
    if (cp < 0x10000) {
      s += static_cast<char16_t>(cp);
    } else {
      // A surrogate pair carries the 20 bits left after subtracting 0x10000: U+1F600 leaves
      // 0xF600, giving 0xD83D here and 0xDE00 below.
      s += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      s += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
  }
  return s;
}

TEST(VisibleText, ShowsWhatWouldBeInvisible) {
  const struct {
    const char* name;
    // A std::string with an explicit length keeps the NUL in the control bytes row. Some literals
    // are split because a hex escape would swallow a following hex digit such as "a".
    std::string bytes;
    // A cut-off but valid start (E2 82) yields one U+FFFD; in E0 80 AF, 80 cannot follow E0, so
    // each byte yields its own.
    std::u16string shown;
  } cases[] = {
      {"plain", "A: 127.0.0.1", u"A: 127.0.0.1"},
      {"Czech", "čas na vašem PC", u"čas na vašem PC"},
      {"four bytes", "\xF0\x9F\x98\x80", U({0x1F600})},
      {"control bytes", std::string("a\0b\x01\t\x1F\x7F", 7),
       U({'a', 0x2400, 'b', 0x2401, 0x2409, 0x241F, 0x2421})},
      {"stray bytes",
       "\xFF\xFE"
       "a\x80",
       U({0xFFFD, 0xFFFD, 'a', 0xFFFD})},
      {"overlong", "\xC0\xAF\xE0\x80\xAF", U({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"surrogate", "\xED\xA0\x80", U({0xFFFD, 0xFFFD, 0xFFFD})},
      {"above U+10FFFF", "\xF4\x90\x80\x80", U({0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD})},
      {"cut short",
       "\xE2\x82"
       "A\xE2\x82",
       U({0xFFFD, 'A', 0xFFFD})},
      {"C1 controls: the first, one, the last; U+00A0 after them",
       "\xC2\x80\xC2\x85\xC2\x9F\xC2\xA0"
       "x",
       U({0xFFFD, 0xFFFD, 0xFFFD, 0xA0, 'x'})},
      // A server's control bytes reach the log as these pictures already:
      // shown as they are, never as the bytes of a picture.
      {"control pictures", "\xE2\x90\x8D\xE2\x90\x8A\xE2\x90\xA1", U({0x240D, 0x240A, 0x2421})},
      {"line separators",
       "a\xE2\x80\xA8"
       "b\xE2\x80\xA9",
       U({'a', 0xFFFD, 'b', 0xFFFD})},
  };
  for (const auto& c : cases) EXPECT_EQ(VisibleText(c.bytes), c.shown) << c.name;
}

TEST(VisibleText, MessagesKeepTheirLineBreaks) {
  EXPECT_EQ(VisibleMessage("Socket Error # 10061\r\nConnection refused."),
            u"Socket Error # 10061\nConnection refused.");
  // CR, LF and CRLF each count as one break, and a trailing one is kept.
  EXPECT_EQ(VisibleMessage("a\rb\nc\r\n"), u"a\nb\nc\n");
  EXPECT_EQ(VisibleMessage("x\x01"), U({'x', 0x2401}));
  EXPECT_EQ(VisibleMessage(""), u"");
}

TEST(VisibleText, ErrorBoxCopiesInTheLayoutOfTheWindowsBox) {
  const std::u16string text = u"Socket Error # 11001\nHost not found.";
  EXPECT_EQ(ErrorBoxCopy(u"Tolvane", text, u"OK", u"\r\n"),
            u"---------------------------\r\nTolvane\r\n---------------------------\r\n"
            u"Socket Error # 11001\r\nHost not found.\r\n---------------------------\r\n"
            u"OK   \r\n---------------------------\r\n");
  // The last argument also replaces the breaks inside the text, not just those around the rules.
  EXPECT_EQ(ErrorBoxCopy(u"Tolvane", text, u"OK", u"\n"),
            u"---------------------------\nTolvane\n---------------------------\n"
            u"Socket Error # 11001\nHost not found.\n---------------------------\n"
            u"OK   \n---------------------------\n");
}

}  // namespace
