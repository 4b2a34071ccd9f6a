// The file system on Windows: every path is turned into UTF-16 and goes to
// the wide calls, so that a folder with letters outside ASCII (or outside the
// ANSI code page) works.
#include <windows.h>

#include <algorithm>
#include <vector>

#include "SysUtils.h"
#include "WideText.h"

std::wstring Utf8ToWide(const std::string& text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0);
  if (n <= 0) return {};
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::string WideToUtf8(const wchar_t* text, std::size_t length) {
  if (length == 0) return {};
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                      nullptr, nullptr);
  if (n <= 0) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), narrow.data(), n, nullptr,
                        nullptr);
  return narrow;
}

std::string WideToUtf8(const std::wstring& text) { return WideToUtf8(text.data(), text.size()); }

bool IsPathDelimiter(char c) { return c == '\\' || c == '/' || c == ':'; }

bool FileExists(const std::string& fileName) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(fileName).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

TPathKind PathKind(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(Utf8ToWide(path).c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return TPathKind::None;
  // A device name (NUL, CON) passes here; ReadFileBytes turns it away.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? TPathKind::Other : TPathKind::RegularFile;
}

bool SetCurrentDir(const std::string& dir) {
  return !dir.empty() && ::SetCurrentDirectoryW(Utf8ToWide(dir).c_str()) != 0;
}

std::string ModuleFileName() {
  // MAX_PATH first; a longer path (a long-path-aware system) gets room to fit.
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) return {};
    if (n < buffer.size()) return WideToUtf8(buffer.data(), n);
    if (buffer.size() >= 32768) return {};
    buffer.resize(buffer.size() * 2);
  }
}

namespace {

class FileHandle {
 public:
  explicit FileHandle(HANDLE handle) : FHandle(handle) {}
  ~FileHandle() {
    if (Valid()) ::CloseHandle(FHandle);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  bool Valid() const { return FHandle != INVALID_HANDLE_VALUE; }
  HANDLE Get() const { return FHandle; }
  // Closes now and says whether the system accepted it.
  bool Close() {
    const bool ok = ::CloseHandle(FHandle) != 0;
    FHandle = INVALID_HANDLE_VALUE;
    return ok;
  }

 private:
  HANDLE FHandle;
};

// The user edits the file in a text editor while the program runs: share
// reading and writing so that neither side locks the other out.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

}  // namespace

bool ReadFileBytes(const std::string& fileName, std::string& text, std::size_t maxBytes) {
  text.clear();
  FileHandle file(::CreateFileW(Utf8ToWide(fileName).c_str(), GENERIC_READ, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid() || ::GetFileType(file.Get()) != FILE_TYPE_DISK) return false;
  char buffer[4096];
  while (text.size() < maxBytes) {
    const std::size_t want = std::min(sizeof buffer, maxBytes - text.size());
    DWORD n = 0;
    if (!::ReadFile(file.Get(), buffer, static_cast<DWORD>(want), &n, nullptr)) {
      text.clear();
      return false;
    }
    if (n == 0) break;
    text.append(buffer, n);
  }
  return true;
}

bool WriteFileBytes(const std::string& fileName, const std::string& text) {
  FileHandle file(::CreateFileW(Utf8ToWide(fileName).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return false;
  std::size_t done = 0;
  while (done < text.size()) {
    const std::size_t chunk = text.size() - done < 65536 ? text.size() - done : 65536;
    DWORD n = 0;
    if (!::WriteFile(file.Get(), text.data() + done, static_cast<DWORD>(chunk), &n, nullptr) ||
        n == 0)
      return false;
    done += n;
  }
  return file.Close();
}

bool FlushFileToDisk(const std::string& fileName) {
  FileHandle file(::CreateFileW(Utf8ToWide(fileName).c_str(), GENERIC_WRITE, kShareAll, nullptr,
                                OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.Valid()) return ::GetLastError() == ERROR_FILE_NOT_FOUND;
  return ::FlushFileBuffers(file.Get()) != 0;
}
