#include "IdStack.h"

#include "IdException.h"
#include "IdSocketHandle.h"
#include "platform/SysUtils.h"

namespace {

THostLookup& CurrentLookup() {
  static THostLookup lookup;
  return lookup;
}

}  // namespace

bool CouldBeHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string DottedIPv4(std::uint32_t address) {
  char text[16];
  char* p = text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const unsigned v = (address >> shift) & 0xFF;
    if (v >= 100) *p++ = static_cast<char>('0' + v / 100);
    if (v >= 10) *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    if (shift != 0) *p++ = '.';
  }
  return std::string(text, static_cast<std::size_t>(p - text));
}

THostLookup SetHostLookup(THostLookup lookup) {
  THostLookup previous = std::move(CurrentLookup());
  CurrentLookup() = std::move(lookup);
  return previous;
}

bool ParseDottedIPv4(const std::string& text, std::uint32_t& value) {
  std::uint32_t result = 0;
  int parts = 0;
  std::size_t i = 0;
  while (parts < 4) {
    std::size_t digits = 0;
    std::uint32_t part = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9' && digits < 4) {
      part = part * 10 + static_cast<std::uint32_t>(text[i] - '0');
      ++i;
      ++digits;
    }
    if (digits == 0 || digits > 3 || part > 255) return false;
    result = (result << 8) | part;
    ++parts;
    if (parts < 4) {
      if (i >= text.size() || text[i] != '.') return false;
      ++i;
    }
  }
  if (i != text.size()) return false;
  value = result;
  return true;
}

namespace {

// True when a dotted text that parsed is written the way DottedIPv4 writes
// it: no number with a leading zero.
bool WrittenPlainly(const std::string& dotted) {
  for (std::size_t i = 0; i + 1 < dotted.size(); ++i)
    if (dotted[i] == '0' && (i == 0 || dotted[i - 1] == '.') && dotted[i + 1] != '.') return false;
  return true;
}

}  // namespace

std::string ResolveHost(const std::string& host) {
  if (SameText(host, "LOCALHOST")) return "127.0.0.1";
  std::uint32_t address = 0;
  // A transfer resolves its peer's address text for every acknowledgement:
  // text already written the plain way goes out as it stands, and only one
  // with leading zeros is written anew, so that it compares equal to the
  // sender's address of the answers.
  if (ParseDottedIPv4(host, address)) return WrittenPlainly(host) ? host : DottedIPv4(address);
  return CurrentLookup() ? CurrentLookup()(host) : SystemHostLookup(host);
}

// The parts of the socket handle that are the same on every system.

std::string TIdEndpoint::IP() const { return DottedIPv4(Address); }

long TIdSocketHandle::SendTo(const std::string& ip, int port, std::string_view data) {
  std::uint32_t address = 0;
  if (!ParseDottedIPv4(ip, address)) throw EIdSocketError(Id_WSAEINVAL);
  return SendTo(TIdEndpoint{address, static_cast<std::uint16_t>(port)}, data);
}
