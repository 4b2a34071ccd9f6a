#include <windows.h>

#include "SysError.h"
#include "WideText.h"

// The system's message for a Windows error code (GetLastError,
// WSAGetLastError), in the user's language, as UTF-8.
std::string SysErrorText(int code) {
  wchar_t* buffer = nullptr;
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text = n != 0 && buffer != nullptr ? WideToUtf8(buffer, n) : std::string();
  if (buffer != nullptr) ::LocalFree(buffer);
  return WithoutTrailingStops(text);
}
