// How bytes that were never promised to be text are shown to a person. A
// server's answer, a record's raw data or an error text from the wire can hold
// anything; shown as it came, a control byte would move the cursor, end the
// line or drive a terminal, and bytes that are not UTF-8 would come out as
// whatever the viewer makes of them. So what is shown keeps every printable
// character and turns the rest into one visible character each:
//
// - a control byte (0x00-0x1F, 0x7F) into its Unicode control picture
//   (U+2400-U+241F, U+2421: "\x1B" shows as U+241B, a line feed as U+240A);
// - a byte that is not part of well-formed UTF-8 (a stray byte, an overlong
//   form, a surrogate, beyond U+10FFFF, a sequence cut short), a C1 control
//   (U+0080-U+009F) and the line and paragraph separators (U+2028, U+2029)
//   into U+FFFD. A malformed sequence stands for one U+FFFD over its longest
//   valid beginning, at least one byte, so that a bad byte never swallows the
//   good text after it.
//
// Both windows show the report with this rule, and tolvane-check writes its
// text and plugin output with it; only the JSON output escapes instead.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The one UTF-8 decoder below every text rule of the program: the character
// of the well-formed sequence at Bytes[I], or nothing for a malformed one;
// either way I moves past the bytes it took, a malformed sequence's longest
// valid beginning (at least one byte) as above. I must be below Bytes.size().
// What stands for a malformed sequence is the caller's: U+FFFD on the screen,
// the escape \ufffd in JSON, which keeps it apart from a real U+FFFD.
std::optional<char32_t> NextUtf8Char(const std::string& bytes, std::size_t& i);

// The character at Bytes[I] as it is shown; moves I past the bytes it took.
// I must be below Bytes.size().
char32_t NextVisibleChar(const std::string& bytes, std::size_t& i);

// Bytes as they are shown, as UTF-8 again: valid UTF-8 without control
// characters comes back unchanged.
std::string VisibleUtf8(const std::string& bytes);

// Bytes with every control byte (0x00-0x1F, 0x7F) as its control picture and
// every other byte as it came: what a server sent, made fit to stand inside a
// line of the report. A CR or LF from the wire would otherwise end the line
// and start one the server wrote. The pictures are well-formed UTF-8 that
// VisibleUtf8 keeps as they are, and a control byte is never part of a
// multi-byte sequence, so the bytes around it read as they did: the line
// looks the same on the screen, only it stays one line.
std::string ControlPictures(const std::string& bytes);

// Bytes as two lower-case hex digits each, for bytes that are shown as they
// came rather than as text (a record's raw data in JSON).
std::string HexText(const std::string& bytes);
