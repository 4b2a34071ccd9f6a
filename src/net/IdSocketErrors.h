// The one list of the Windows socket error codes this program knows: each
// code's name as Winsock spells it, its number, and the text a user sees
// after "Socket Error # n" (empty for a code that has none). Every system
// reports its failures with these codes so that the messages read the same
// everywhere: the per-system files refer to this list by name (Linux maps
// errno and getaddrinfo() values onto it, Windows checks that its own
// constants agree with it), and SocketErrorText reads its texts from it.
//
// TOLVANE_SOCKET_ERRORS(X) calls X(Name, Code, Text) once per code.
#pragma once

// clang-format off
#define TOLVANE_SOCKET_ERRORS(X)                                                  \
  X(WSAEINTR,           10004, "Interrupted system call.")                         \
  X(WSAEBADF,           10009, "Bad file number.")                                 \
  X(WSAEACCES,          10013, "Access denied.")                                   \
  X(WSAEFAULT,          10014, "Bad address.")                                     \
  X(WSAEINVAL,          10022, "Invalid argument.")                                \
  X(WSAEMFILE,          10024, "Too many open files.")                             \
  X(WSAEWOULDBLOCK,     10035, "Operation would block. ")                          \
  X(WSAEINPROGRESS,     10036, "Operation now in progress.")                       \
  X(WSAEALREADY,        10037, "Operation already in progress.")                   \
  X(WSAENOTSOCK,        10038, "Socket operation on non-socket.")                  \
  X(WSAEDESTADDRREQ,    10039, "Destination address required.")                    \
  X(WSAEMSGSIZE,        10040, "Message too long.")                                \
  X(WSAEPROTOTYPE,      10041, "Protocol wrong type for socket.")                  \
  X(WSAENOPROTOOPT,     10042, "Bad protocol option.")                             \
  X(WSAEPROTONOSUPPORT, 10043, "Protocol not supported.")                          \
  X(WSAESOCKTNOSUPPORT, 10044, "Socket type not supported.")                       \
  X(WSAEOPNOTSUPP,      10045, "Operation not supported on socket.")               \
  X(WSAEPFNOSUPPORT,    10046, "Protocol family not supported.")                   \
  X(WSAEAFNOSUPPORT,    10047, "Address family not supported by protocol family.") \
  X(WSAEADDRINUSE,      10048, "Address already in use.")                          \
  X(WSAEADDRNOTAVAIL,   10049, "Cannot assign requested address.")                \
  X(WSAENETDOWN,        10050, "Network is down.")                                 \
  X(WSAENETUNREACH,     10051, "Network is unreachable.")                          \
  X(WSAENETRESET,       10052, "Net dropped connection or reset.")                 \
  X(WSAECONNABORTED,    10053, "Software caused connection abort.")                \
  X(WSAECONNRESET,      10054, "Connection reset by peer.")                        \
  X(WSAENOBUFS,         10055, "No buffer space available.")                       \
  X(WSAEISCONN,         10056, "Socket is already connected.")                     \
  X(WSAENOTCONN,        10057, "Socket is not connected.")                         \
  X(WSAESHUTDOWN,       10058, "Cannot send or receive after socket is closed.")   \
  X(WSAETOOMANYREFS,    10059, "Too many references, cannot splice.")              \
  X(WSAETIMEDOUT,       10060, "Connection timed out.")                            \
  X(WSAECONNREFUSED,    10061, "Connection refused.")                              \
  X(WSAELOOP,           10062, "Too many levels of symbolic links.")               \
  X(WSAENAMETOOLONG,    10063, "File name too long.")                              \
  X(WSAEHOSTDOWN,       10064, "Host is down.")                                    \
  X(WSAEHOSTUNREACH,    10065, "No route to host.")                                \
  X(WSAENOTEMPTY,       10066, "Directory not empty")                              \
  X(WSAHOST_NOT_FOUND,  11001, "Host not found.")                                  \
  X(WSATRY_AGAIN,       11002, "")                                                 \
  X(WSANO_RECOVERY,     11003, "")                                                 \
  X(WSANO_DATA,         11004, "")
// clang-format on

// Each code by name with an Id_ prefix (Id_WSAEMSGSIZE, ...): the system's
// headers define the bare names on Windows, and as macros.
enum : int {
#define TOLVANE_SOCKET_ERROR_NAME(Name, Code, Text) Id_##Name = Code,
  TOLVANE_SOCKET_ERRORS(TOLVANE_SOCKET_ERROR_NAME)
#undef TOLVANE_SOCKET_ERROR_NAME
};
