#include "SysError.h"

#include <cstring>

std::string SysErrorText(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in buffer.
  std::string text = strerror_r(code, buffer, sizeof buffer);
  while (!text.empty()) {
    const unsigned char c = static_cast<unsigned char>(text.back());
    if (c <= ' ' || c == '.' || c == 0x7F)
      text.pop_back();
    else
      break;
  }
  return text;
}
