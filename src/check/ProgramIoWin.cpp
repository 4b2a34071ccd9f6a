// clang-format off
#include <windows.h>  // before shellapi.h, which needs its types
#include <shellapi.h>
// clang-format on
#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstdio>

#include "ProgramIo.h"
#include "platform/WideText.h"

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  std::vector<std::string> arguments;
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
  for (int i = 1; i < count; ++i) arguments.push_back(WideToUtf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void PrepareOutput() {
  // The report is UTF-8 and its lines end in LF on every system: no
  // translation to CR LF, and a console shows it as UTF-8.
  if (::_fileno(stdout) >= 0) ::_setmode(::_fileno(stdout), _O_BINARY);
  ::SetConsoleOutputCP(CP_UTF8);
}

int CloseOutput() {
  const int fd = ::_fileno(stdout);
  if (fd < 0) return 0;
  return ::_close(fd) == 0 ? 0 : errno;
}
