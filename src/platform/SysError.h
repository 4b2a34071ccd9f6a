#pragma once

#include <string>

// The system's message for an error code (errno on Linux; GetLastError or
// WSAGetLastError on Windows), with every trailing blank, control character
// and full stop removed.
std::string SysErrorText(int code);

// text without its trailing blanks, control characters and full stops: the
// systems end their messages differently, and callers add their own stop.
inline std::string WithoutTrailingStops(std::string text) {
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.back());
    if (c > ' ' && c != '.' && c != 0x7F) break;
    text.pop_back();
  }
  return text;
}
