// The one way any part of the resolver reads a DNS message: a cursor over the
// bytes of the message at hand that can never pass its end. A read that would
// pass the end fails and leaves the position where it was; no decoder indexes
// the message's bytes itself.
//
// The position may be set anywhere, also past the end (a name or a
// character-string may move it there); every read from such a position fails.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

class TDNSReader {
 public:
  explicit TDNSReader(std::string_view data, std::size_t position = 0)
      : FData(data), FPos(position) {}

  std::size_t Position() const { return FPos; }
  std::size_t Length() const { return FData.size(); }
  std::size_t Remaining() const { return FPos < FData.size() ? FData.size() - FPos : 0; }
  void Seek(std::size_t position) { FPos = position; }

  bool PeekByte(std::uint8_t& value) const {
    if (Remaining() < 1) return false;
    value = static_cast<std::uint8_t>(FData[FPos]);
    return true;
  }

  bool ReadByte(std::uint8_t& value) {
    if (!PeekByte(value)) return false;
    ++FPos;
    return true;
  }

  // Big-endian, as every number on the wire.
  bool ReadWord(std::uint16_t& value) {
    if (Remaining() < 2) return false;
    value = static_cast<std::uint16_t>((Byte(FPos) << 8) | Byte(FPos + 1));
    FPos += 2;
    return true;
  }

  bool ReadLongWord(std::uint32_t& value) {
    if (Remaining() < 4) return false;
    value = (std::uint32_t{Byte(FPos)} << 24) | (std::uint32_t{Byte(FPos + 1)} << 16) |
            (std::uint32_t{Byte(FPos + 2)} << 8) | std::uint32_t{Byte(FPos + 3)};
    FPos += 4;
    return true;
  }

  // Exactly count bytes, as a view into the message.
  bool ReadBytes(std::size_t count, std::string_view& value) {
    if (Remaining() < count) return false;
    value = FData.substr(FPos, count);
    FPos += count;
    return true;
  }

  // Up to count bytes: the bytes that are there, cut at the end. The position
  // moves past what was taken. For the fields that the wire format lets run
  // short (RDATA, character-strings), which the resolver keeps as far as they
  // go.
  std::string_view ReadAtMost(std::size_t count) {
    const std::size_t n = count < Remaining() ? count : Remaining();
    const std::string_view value = n == 0 ? std::string_view() : FData.substr(FPos, n);
    FPos += n;
    return value;
  }

 private:
  unsigned Byte(std::size_t at) const { return static_cast<unsigned char>(FData[at]); }

  std::string_view FData;
  std::size_t FPos;
};
