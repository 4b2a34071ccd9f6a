// Windows: CNG's random generator, the one the system prefers
// (BCryptGenRandom, Windows Vista SP2 and later; bcrypt.dll is Windows' own).
#include <windows.h>
// after windows.h, which it needs
#include <bcrypt.h>

#include <cstdio>
#include <limits>
#include <string>

#include "Exception.h"
#include "SystemRandom.h"

void SystemRandomBytes(void* data, std::size_t size) {
  auto* out = static_cast<UCHAR*>(data);
  while (size > 0) {
    const ULONG piece = size > std::numeric_limits<ULONG>::max() ? std::numeric_limits<ULONG>::max()
                                                                 : static_cast<ULONG>(size);
    const NTSTATUS status = ::BCryptGenRandom(nullptr, out, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
    if (status < 0) {
      char code[16];
      std::snprintf(code, sizeof code, "0x%08lX", static_cast<unsigned long>(status));
      throw Exception(std::string("The system's random source failed with status ") + code);
    }
    out += piece;
    size -= piece;
  }
}
