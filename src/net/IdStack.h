// What a server text means, and the host lookup behind it, for the UDP
// components. Every send resolves its host text afresh; nothing is cached.
//
// A server text (the INI's tftp, ntp and each server of its dns list, the
// component's Host) means, in this order:
// - "LOCALHOST" in any letter case: 127.0.0.1;
// - four dot-separated decimal numbers from 0 to 255: that IPv4 address;
// - an IPv6 literal, bare (2001:db8::53, ::1) or in brackets
//   ([2001:db8::53]): that address (::ffff:192.0.2.1 is the IPv4 address);
// - any other text: a name for the system's lookup, which asks for both
//   families. A name with an IPv4 address stands for its first one, as it
//   always has; a name with IPv6 addresses only for its first IPv6 one.
// No text is ever compared with an address: the result is a TIdAddress.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "IdSocketHandle.h"

// Which family an exchange must use. faAny is what the program does: the
// rule above. faIPv4 and faIPv6 insist on one family: "localhost" is then
// 127.0.0.1 or ::1; a literal of the other family fails with 10047 (the
// address family is not the one asked for), a name without an address of
// that family with 11004 (WSANO_DATA: the name is known, the address is
// not), so that a caller can tell either from 11001, "Host not found.".
enum TIdFamily { faAny, faIPv4, faIPv6 };

// Turns a host name into its addresses, in the order the system gives them
// (IPv4 and IPv6 alike), or raises EIdSocketError. Which one a send uses is
// decided in ResolveHost, the same for every lookup.
using THostLookup = std::function<std::vector<TIdAddress>(const std::string& host)>;

// Installs the lookup used for names (an empty function: the system's) and
// returns the one it replaces. Tests use this so that no test asks the
// machine's name server anything.
THostLookup SetHostLookup(THostLookup lookup);

// The system's lookup: every IPv4 and IPv6 address that getaddrinfo() gives
// for both families (AF_UNSPEC), in its order; 11001 "Host not found." when
// there is none. A text that cannot be a host name at all (empty, blanks,
// control characters, ":" or brackets) fails with 11001 without asking any
// name server.
std::vector<TIdAddress> SystemHostLookup(const std::string& host);

// False for a text that cannot be a host name (see SystemHostLookup).
bool CouldBeHostName(const std::string& host);

// Starts the system's socket library once, before its first use: on Windows
// Winsock 2.2, cleaned up at program end; EIdStackInitializationFailed or
// EIdWS2StubError when it cannot be had. Nothing to do on Linux.
// (IdStackSystem.cpp, IdStackSystemWin.cpp.)
void IdStackStart();

// True for four dot-separated decimal numbers from 0 to 255; value receives
// the address in host byte order.
bool ParseDottedIPv4(const std::string& text, std::uint32_t& value);

// An IPv4 address (host byte order) as dotted decimal text. Written by hand:
// it runs for every DNS address record.
std::string DottedIPv4(std::uint32_t address);

// True for an IPv6 address in the text form of RFC 4291 (no brackets, no
// zone), as the system's inet_pton() reads it; address receives it.
// (IdStackSystem.cpp, IdStackSystemWin.cpp.)
bool ParseIPv6(const std::string& text, TIdAddress& address);

// An IPv6 address as the system's inet_ntop() writes it (RFC 5952: the
// longest run of zero groups as "::", lower case).
// (IdStackSystem.cpp, IdStackSystemWin.cpp.)
std::string IPv6Text(const TIdAddress& address);

// The address a server text stands for without asking anyone: "LOCALHOST",
// a dotted IPv4 text, an IPv6 literal bare or in brackets (the rule at the
// top, in the family wanted). False for a text that needs the lookup. A
// literal of the other family than wanted raises EIdSocketError 10047.
bool ParseAddressText(const std::string& host, TIdAddress& address, TIdFamily wanted = faAny);

// A server text and a port as one text for a person: "host:port", with an
// IPv6 literal in brackets ("[::1]:69", RFC 5952 section 6) so that its own
// colons do not run into the port's. Any other text stays as it is.
std::string HostAndPort(const std::string& host, int port);

// What a server text stands for (the rule at the top): the literal, or the
// lookup's address in the family wanted. EIdSocketError when there is none
// (11001 for an unknown name; with one family wanted, 11004 for a name
// without an address of it and 10047 for a literal of the other family).
TIdAddress ResolveHost(const std::string& host, TIdFamily wanted = faAny);
