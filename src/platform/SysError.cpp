#include "SysError.h"

#include <cstring>

std::string SysErrorText(int code) {
  char buffer[256];
  // GNU strerror_r: returns the text, which may or may not live in buffer.
  return WithoutTrailingStops(strerror_r(code, buffer, sizeof buffer));
}
