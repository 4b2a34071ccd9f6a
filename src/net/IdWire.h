// The one way the three protocols read and write the numbers of their
// messages: big-endian (network order, most significant byte first), and
// bounded by the message at hand.
//
// Reading: a cursor over the bytes of one message that can never pass its
// end. It has two kinds of reads, and every decoder uses one of them:
//
// - ReadByte / ReadWord / ReadLongWord / ReadBytes: a read that would pass
//   the end fails (false, the value 0) and leaves the position where it was,
//   for a decoder that decides itself what a missing field means.
//
// - Byte / Word / LongWord / Skip: for the fixed fields of a message that
//   must be kept as far as it goes (a DNS record cut short keeps what it
//   has). This is the one rule for a fixed field the message cuts short: it
//   reads as 0, and the reader moves to the end of the message, so that
//   nothing behind the missing field is ever read from the wrong place: every
//   later field reads as 0 too, and a name or record that follows fails as
//   one that starts past the end does.
//
// The position may be set anywhere, also past the end (a name or a
// character-string may move it there); every read from such a position fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

class TIdWireReader {
 public:
  explicit TIdWireReader(std::string_view data, std::size_t position = 0)
      : FData(data), FPos(position) {}

  std::size_t Position() const { return FPos; }
  std::size_t Length() const { return FData.size(); }
  std::size_t Remaining() const { return FPos < FData.size() ? FData.size() - FPos : 0; }
  void Seek(std::size_t position) { FPos = position; }

  bool PeekByte(std::uint8_t& value) const {
    value = 0;
    if (Remaining() < 1) return false;
    value = static_cast<std::uint8_t>(FData[FPos]);
    return true;
  }

  bool ReadByte(std::uint8_t& value) {
    if (!PeekByte(value)) return false;
    ++FPos;
    return true;
  }

  bool ReadWord(std::uint16_t& value) {
    std::uint32_t v = 0;
    const bool ok = ReadNumber(2, v);
    value = static_cast<std::uint16_t>(v);
    return ok;
  }

  bool ReadLongWord(std::uint32_t& value) { return ReadNumber(4, value); }

  // Exactly count bytes, as a view into the message.
  bool ReadBytes(std::size_t count, std::string_view& value) {
    value = {};
    if (Remaining() < count) return false;
    value = FData.substr(FPos, count);
    FPos += count;
    return true;
  }

  // Up to count bytes: the bytes that are there, cut at the end. The position
  // moves past what was taken. For the fields that the wire format lets run
  // short (DNS RDATA and character-strings), kept as far as they go.
  std::string_view ReadAtMost(std::size_t count) {
    const std::size_t n = count < Remaining() ? count : Remaining();
    const std::string_view value = n == 0 ? std::string_view() : FData.substr(FPos, n);
    FPos += n;
    return value;
  }

  // The fixed fields under the one rule above.
  std::uint8_t Byte() { return static_cast<std::uint8_t>(Fixed(1)); }
  std::uint16_t Word() { return static_cast<std::uint16_t>(Fixed(2)); }
  std::uint32_t LongWord() { return Fixed(4); }
  void Skip(std::size_t count) {
    if (Remaining() < count) {
      FPos = FData.size() > FPos ? FData.size() : FPos;
      return;
    }
    FPos += count;
  }

 private:
  bool ReadNumber(std::size_t size, std::uint32_t& value) {
    value = 0;
    if (Remaining() < size) return false;
    for (std::size_t i = 0; i < size; ++i)
      value = (value << 8) | static_cast<unsigned char>(FData[FPos + i]);
    FPos += size;
    return true;
  }

  std::uint32_t Fixed(std::size_t size) {
    std::uint32_t value = 0;
    if (!ReadNumber(size, value)) Skip(size);
    return value;
  }

  std::string_view FData;
  std::size_t FPos;
};

// Writing: numbers appended to a message, most significant byte first.
inline void AppendWord(std::string& message, std::uint16_t value) {
  message.push_back(static_cast<char>(value >> 8));
  message.push_back(static_cast<char>(value & 0xFF));
}

inline void AppendLongWord(std::string& message, std::uint32_t value) {
  AppendWord(message, static_cast<std::uint16_t>(value >> 16));
  AppendWord(message, static_cast<std::uint16_t>(value & 0xFFFF));
}
