// Where the configuration file lives on Windows: beside the program as it
// always was, unless the program sits where the user cannot write (installed
// into Program Files) and no file is there; then in the user's roaming
// application data, %APPDATA%\Tolvane.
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

// The user's roaming application data folder, without a trailing backslash;
// empty when the system names none.
std::string RoamingAppData() {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = WideToUtf8(path);
  CoTaskMemFree(path);
  return folder;
}

}  // namespace

std::string ConfigurationPath(const std::string& exeName) {
  const std::string beside = ChangeFileExt(exeName, ".ini");
  if (FileExists(beside)) return beside;
  std::string folder = ExtractFilePath(exeName);
  if (folder.empty()) folder = ".\\";
  if (CanWriteIn(folder)) return beside;
  const std::string appData = RoamingAppData();
  if (appData.empty()) return beside;  // the write shows the error
  return appData + "\\Tolvane\\" + beside.substr(ExtractFilePath(beside).size());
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
