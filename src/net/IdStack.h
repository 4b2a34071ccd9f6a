// Host-name resolution for the UDP components. Every send resolves its host
// text afresh; nothing is cached.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// Turns a host name into a dotted IPv4 address or raises EIdSocketError.
using THostLookup = std::function<std::string(const std::string& host)>;

// Installs the lookup used for names (an empty function: the system's) and
// returns the one it replaces. Tests use this so that no test asks the
// machine's name server anything.
THostLookup SetHostLookup(THostLookup lookup);

// The system's lookup: the first IPv4 address that getaddrinfo() gives. A text
// that cannot be a host name at all (empty, blanks, control characters) fails
// with 11001 "Host not found." without asking any name server.
std::string SystemHostLookup(const std::string& host);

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
// it runs for every datagram received and every DNS address record.
std::string DottedIPv4(std::uint32_t address);

// "LOCALHOST" in any case is 127.0.0.1; a dotted IPv4 text is taken as it
// stands; anything else goes to the lookup. Returns the dotted address.
std::string ResolveHost(const std::string& host);
