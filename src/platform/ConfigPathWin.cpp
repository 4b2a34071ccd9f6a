// Where the configuration file lives on Windows: beside the program as it
// always was, for a copy in a folder of the user's own; in the user's roaming
// application data, %APPDATA%\Tolvane, for a program in one of the system's
// folders (Program Files, Program Files (x86), the Windows folder), whoever
// runs it, and for a program elsewhere whose folder holds no such file and
// cannot be written.
//
// The system's folders are every user's. An administrator's elevated
// program can write there, and an INI it left beside itself would be the one
// file that every user's program then reads first; so a program there never
// reads or writes one beside itself. Whether a program is in such a folder
// is told from the folders as the file system resolves them: the same folder
// may be named in another case, with short 8.3 names, with "/" or "..", or
// through a junction, and "C:\Program FilesX" is not below "C:\Program Files".
#include "ConfigPath.h"

// clang-format off
#include <windows.h>  // before every other Windows header
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <string>

#include "SysUtils.h"
#include "WideText.h"

namespace {

// Whether a file can be made in Folder with the rights the program runs
// with. Windows can only tell by trying: access lists, a read-only medium and
// a share's rights all decide. The probe file has a name of its own and is
// gone when its handle is closed.
bool CanWriteIn(const std::string& folder) {
  const std::wstring probe = Utf8ToWide(folder) + L"Tolvane-" +
                             std::to_wstring(GetCurrentProcessId()) + L"-" +
                             std::to_wstring(GetTickCount64()) + L".tmp";
  HANDLE file = CreateFileW(probe.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  if (file == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_EXISTS;
  CloseHandle(file);
  return true;
}

// A known folder of the system's, without a trailing backslash; empty when
// the system names none. From the system's own settings, not from the
// environment (%ProgramFiles%, %SystemRoot%), which whoever starts the
// program may change.
std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path))) folder = path;
  CoTaskMemFree(path);
  return folder;
}

// The user's roaming application data folder, without a trailing backslash;
// empty when the system names none.
std::string RoamingAppData() { return WideToUtf8(KnownFolder(FOLDERID_RoamingAppData)); }

// What a call that fills a buffer of wide characters gives: call(buffer,
// size) returns the length written, or, when the buffer is too small, the
// size it needs; 0 on failure.
template <typename Call>
std::wstring Filled(const Call& call) {
  std::wstring text(MAX_PATH, L'\0');
  for (int tries = 0; tries < 4; ++tries) {
    const DWORD n = call(text.data(), static_cast<DWORD>(text.size()));
    if (n == 0) return {};
    if (n < text.size()) {
      text.resize(n);
      return text;
    }
    text.resize(n);  // the size it needs, its terminating zero included
  }
  return {};
}

// Folder as the file system resolves it: the final path of the folder itself
// (short names expanded, junctions and links followed) while it can be
// opened, else its full path name ("/", "." and ".." resolved); without the
// "\\?\" prefix and without a trailing backslash. Empty when neither can
// be had.
std::wstring ResolvedFolder(const std::wstring& folder) {
  std::wstring path;
  // No right to the folder's content is asked for: only its name.
  HANDLE handle = CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    path = Filled([&](wchar_t* buffer, DWORD size) {
      return GetFinalPathNameByHandleW(handle, buffer, size,
                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    });
    CloseHandle(handle);
  }
  if (path.empty())
    path = Filled([&](wchar_t* buffer, DWORD size) {
      return GetFullPathNameW(folder.c_str(), size, buffer, nullptr);
    });
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) {
    path = L"\\\\" + path.substr(8);
  } else if (path.rfind(L"\\\\?\\", 0) == 0) {
    path = path.substr(4);
  }
  while (!path.empty() && path.back() == L'\\') path.pop_back();
  return path;
}

// Whether path is folder or below it: compared regardless of case, as the
// file system compares names, and by whole names.
bool IsWithin(const std::wstring& path, const std::wstring& folder) {
  if (folder.empty() || path.size() < folder.size()) return false;
  if (path.size() > folder.size() && path[folder.size()] != L'\\') return false;
  return CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                              static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL;
}

// A program in one of the system's folders (see the top of this file).
bool InSystemFolder(const std::string& exeName) {
  std::string folder = ExtractFilePath(exeName);
  if (folder.empty()) folder = ".\\";
  const std::wstring resolved = ResolvedFolder(Utf8ToWide(folder));
  for (REFKNOWNFOLDERID system :
       {FOLDERID_ProgramFiles, FOLDERID_ProgramFilesX86, FOLDERID_Windows})
    if (IsWithin(resolved, ResolvedFolder(KnownFolder(system)))) return true;
  return false;
}

}  // namespace

std::string ConfigurationPath(const std::string& exeName) {
  const std::string beside = ChangeFileExt(exeName, ".ini");
  const std::string appData = RoamingAppData();
  const std::string inAppData =
      appData.empty() ? std::string()
                      : appData + "\\Tolvane\\" + beside.substr(ExtractFilePath(beside).size());
  // Without a folder of the user's (never so for a user who logged on) no
  // file at all, rather than the one every user would read: the write shows
  // the error, and tolvane-check finds no INI.
  if (InSystemFolder(exeName)) return inAppData;
  if (FileExists(beside)) return beside;
  std::string folder = ExtractFilePath(exeName);
  if (folder.empty()) folder = ".\\";
  if (CanWriteIn(folder)) return beside;
  if (inAppData.empty()) return beside;  // the write shows the error
  return inAppData;
}

bool ForceDirectories(const std::string& dir) {
  std::string path = dir;
  while (path.size() > 3 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  if (path.empty()) return true;
  const std::wstring wide = Utf8ToWide(path);
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  const std::string parent = ExtractFilePath(path);
  if (!parent.empty() && parent.size() < path.size() && !ForceDirectories(parent)) return false;
  return CreateDirectoryW(wide.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}
