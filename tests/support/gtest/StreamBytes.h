// What a memory stream holds, as a byte string, for comparing in tests.
#pragma once

#include <cstddef>
#include <string>

#include "platform/Classes.h"

inline std::string Bytes(TMemoryStream& s) {
  return std::string(s.Memory() == nullptr ? "" : s.Memory(), static_cast<std::size_t>(s.Size()));
}
