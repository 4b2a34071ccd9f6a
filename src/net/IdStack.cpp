/*
 * Turns the text a user gives for a server into a numeric address and writes addresses back as
 * text. ResolveHost first tries ParseAddressText, which needs no lookup, and only then asks the
 * installed or system lookup, from whose list PickAddress takes one entry. All results share the
 * 16-byte form of TIdAddress, and its IPv4-mapped prefix is what tells the families apart. The
 * replaceable lookup is the one piece of state kept between calls.
 */
#include "IdStack.h"

#include <cstring>

#include "IdException.h"
#include "IdSocketHandle.h"
#include "platform/SysUtils.h"

namespace {

// Being local to the function, the lookup is constructed on the first call, so it is ready even
// for code that runs during static initialization.
THostLookup& CurrentLookup() {
  static THostLookup lookup;
  return lookup;
}

}  // namespace

bool CouldBeHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host) {
    // Explicit ranges keep the test independent of the locale; a byte above 127, as in UTF-8 text,
    // is refused.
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
    // Testing v rather than the digit keeps an inner zero: 105 gives 1, 0, 5.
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
    // Stopping at a fourth digit lets the check below refuse "1234" and keeps part at 9999 or
    // less, so it cannot overflow.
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
  // Text left after the fourth number, as in "1.2.3.4.5", is refused, and value is then left
  // untouched.
  if (i != text.size()) return false;
  value = result;
  return true;
}

namespace {

// The first address of the family wanted; the lookup gave at least one.
TIdAddress PickAddress(const std::vector<TIdAddress>& addresses, TIdFamily wanted) {
  // IPv4 first: a name that has an IPv4 address keeps meaning the server it
  // has always meant, whichever order the system sorts its addresses in.
  if (wanted != faIPv6)
    for (const TIdAddress& a : addresses)
      if (a.IsIPv4()) return a;
  if (wanted != faIPv4)
    for (const TIdAddress& a : addresses)
      if (!a.IsIPv4()) return a;
  // Reached with a non-empty list only when one family was insisted on and the list lacks it.
  throw EIdSocketError(Id_WSANO_DATA);
}

}  // namespace

bool ParseAddressText(const std::string& host, TIdAddress& address, TIdFamily wanted) {
  if (SameText(host, "LOCALHOST")) {
    static const std::uint8_t kIPv6Loopback[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    address = wanted == faIPv6 ? TIdAddress::IPv6(kIPv6Loopback) : TIdAddress::IPv4(0x7F000001);
    return true;
  }
  std::uint32_t dotted = 0;
  if (ParseDottedIPv4(host, dotted)) {
    address = TIdAddress::IPv4(dotted);
  } else {
    // An IPv6 literal has a colon, which no host name has; the brackets are
    // the form a URL writes it in, and some users copy it from there.
    const bool bracketed = host.size() > 2 && host.front() == '[' && host.back() == ']';
    if (!ParseIPv6(bracketed ? host.substr(1, host.size() - 2) : host, address)) return false;
  }
  if ((wanted == faIPv4 && !address.IsIPv4()) || (wanted == faIPv6 && address.IsIPv4()))
    throw EIdSocketError(Id_WSAEAFNOSUPPORT);
  return true;
}

std::string HostAndPort(const std::string& host, int port) {
  TIdAddress address;
  // Text already in brackets fails ParseIPv6, so it is not bracketed twice.
  const bool bare = host.find(':') != std::string::npos && ParseIPv6(host, address);
  return (bare ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

TIdAddress ResolveHost(const std::string& host, TIdFamily wanted) {
  TIdAddress address;
  if (ParseAddressText(host, address, wanted)) return address;
  const std::vector<TIdAddress> found =
      CurrentLookup() ? CurrentLookup()(host) : SystemHostLookup(host);
  // An installed lookup may return an empty list; PickAddress relies on having at least one entry.
  if (found.empty()) throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
  return PickAddress(found, wanted);
}

// The parts of the socket handle that are the same on every system.

TIdAddress TIdAddress::IPv4(std::uint32_t address) {
  TIdAddress a;
  a.FBytes[10] = 0xFF;
  a.FBytes[11] = 0xFF;
  a.FBytes[12] = static_cast<std::uint8_t>(address >> 24);
  a.FBytes[13] = static_cast<std::uint8_t>(address >> 16);
  a.FBytes[14] = static_cast<std::uint8_t>(address >> 8);
  a.FBytes[15] = static_cast<std::uint8_t>(address);
  return a;
}

TIdAddress TIdAddress::IPv6(const std::uint8_t* bytes) {
  TIdAddress a;
  std::memcpy(a.FBytes.data(), bytes, a.FBytes.size());
  return a;
}

bool TIdAddress::IsIPv4() const {
  static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return std::memcmp(FBytes.data(), kMapped, sizeof kMapped) == 0;
}

std::uint32_t TIdAddress::IPv4Address() const {
  if (!IsIPv4()) return 0;
  // Each byte is widened before its shift, since a promoted int could overflow at 24 bits.
  return static_cast<std::uint32_t>(FBytes[12]) << 24 |
         static_cast<std::uint32_t>(FBytes[13]) << 16 |
         static_cast<std::uint32_t>(FBytes[14]) << 8 | FBytes[15];
}

std::string TIdAddress::Text() const {
  return IsIPv4() ? DottedIPv4(IPv4Address()) : IPv6Text(*this);
}
