// The Windows platform layer against the system itself (under Wine in CI).
// The clock setter is never called: it would set this machine's clock.
#include <gtest/gtest.h>
// clang-format off
#include <windows.h>  // before every other Windows header
#include <knownfolders.h>
#include <objbase.h>
#include <shlobj.h>
// clang-format on

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ConfigPath.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"
#include "platform/LocalePicture.h"
#include "platform/SysError.h"
#include "platform/SysUtils.h"
#include "platform/WideText.h"
#include "support/servers/ChildProcess.h"

namespace {

TDateTime UtcNow() {
  SYSTEMTIME st{};
  ::GetSystemTime(&st);
  return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                        st.wMilliseconds);
}

TEST(SystemClockWin, LocalTimePlusBiasIsUtc) {
  TSystemClock clock;
  const TDateTime utc = UtcNow();
  const TDateTime local = clock.Now();
  EXPECT_NEAR(local + clock.TimeZoneBias() / 1440.0, utc, 2.0 / 86400.0);
}

TEST(SysErrorTextWin, IsTheSystemsTextWithoutTheEnd) {
  for (const int code : std::initializer_list<int>{ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED,
                                                   10054 /* WSAECONNRESET */}) {
    const std::string text = SysErrorText(code);
    ASSERT_FALSE(text.empty()) << code;
    EXPECT_NE(text.back(), '.') << code;
    EXPECT_GT(static_cast<unsigned char>(text.back()), ' ') << code;
  }
}

// The user's formats are the locale's pictures as strftime formats.
TEST(UserFormatsWin, AreTheLocalesPicturesAsStrftimeFormats) {
  wchar_t date[80] = {};
  wchar_t time[80] = {};
  ASSERT_GT(::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_SSHORTDATE, date, 80), 0);
  ASSERT_GT(::GetLocaleInfoEx(LOCALE_NAME_USER_DEFAULT, LOCALE_STIMEFORMAT, time, 80), 0);
  std::string d;
  std::string t;
  for (const wchar_t* p = date; *p != 0; ++p) d += static_cast<char>(*p);
  for (const wchar_t* p = time; *p != 0; ++p) t += static_cast<char>(*p);
  EXPECT_EQ(UserFormatSettings().ShortDateFormat, LocalePictureToStrftime(d)) << d;
  EXPECT_EQ(UserFormatSettings().LongTimeFormat, LocalePictureToStrftime(t)) << t;
}

// A folder name with letters outside ASCII and outside the ANSI code page:
// the INI file, the existence check and the working folder all reach it.
TEST(FileSystemWin, PathsWithLettersOutsideAsciiWork) {
  const std::string base = MakeTempDir("tolvane-paths");
  const std::string dir = base + "/P\xC5\x99\xC3\xADli\xC5\xA1 \xCE\xB1\xCE\xB2 \xE6\x97\xA5";
  ASSERT_TRUE(std::filesystem::create_directory(std::filesystem::u8path(dir)));
  const std::string ini = dir + "/Tolvane.ini";
  EXPECT_FALSE(FileExists(ini));
  TIniFile file(ini);
  file.WriteString("centrex", "ntp", "127.0.0.1");
  EXPECT_TRUE(FileExists(ini));
  EXPECT_FALSE(FileExists(dir));  // a folder is no file
  EXPECT_EQ(TIniFile(ini).ReadString("centrex", "NTP", ""), "127.0.0.1");
  EXPECT_EQ(ReadFile(ini), "[centrex]\r\nntp=127.0.0.1\r\n");

  wchar_t before[MAX_PATH] = {};
  ::GetCurrentDirectoryW(MAX_PATH, before);
  ASSERT_TRUE(SetCurrentDir(dir + "/"));
  EXPECT_TRUE(FileExists("Tolvane.ini"));
  ::SetCurrentDirectoryW(before);
  EXPECT_FALSE(SetCurrentDir(dir + "/missing"));
  RemoveTree(base);
}

TEST(FileSystemWin, PathsSplitAtEitherSlashAndTheDrive) {
  EXPECT_EQ(ExtractFilePath("C:\\Program Files\\Tolvane\\Tolvane.exe"),
            "C:\\Program Files\\Tolvane\\");
  EXPECT_EQ(ExtractFilePath("C:/x/Tolvane.exe"), "C:/x/");
  EXPECT_EQ(ExtractFilePath("C:Tolvane.exe"), "C:");
  EXPECT_EQ(ChangeFileExt("C:\\a.b\\Tolvane", ".ini"), "C:\\a.b\\Tolvane.ini");
  EXPECT_EQ(ChangeFileExt("C:\\x\\Tolvane.exe", ".ini"), "C:\\x\\Tolvane.ini");
}

std::string KnownFolderPath(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::string folder;
  if (SUCCEEDED(SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &path)))
    folder = WideToUtf8(path);
  CoTaskMemFree(path);
  return folder;
}

std::string ShortPath(const std::string& path) {
  wchar_t buffer[MAX_PATH] = {};
  const DWORD n = GetShortPathNameW(Utf8ToWide(path).c_str(), buffer, MAX_PATH);
  return n > 0 && n < MAX_PATH ? WideToUtf8(buffer, n) : path;
}

// A program in one of the system's folders keeps no INI beside itself,
// whoever runs it, though the folder holds one and can be written (by an
// elevated administrator, and here by root): every user's program would read
// that file first. However the folder is named. A folder that only begins or
// ends like one is a folder of the user's: beside the program, as always.
TEST(ConfigurationPathWin, AProgramInASystemFolderAlwaysUsesAppData) {
  const std::string appData = KnownFolderPath(FOLDERID_RoamingAppData) + "\\Tolvane\\";
  const std::string programFiles = KnownFolderPath(FOLDERID_ProgramFiles);
  const std::string x86 = KnownFolderPath(FOLDERID_ProgramFilesX86);
  const std::string windows = KnownFolderPath(FOLDERID_Windows);
  ASSERT_GT(appData.size(), 9u);
  ASSERT_FALSE(programFiles.empty());
  ASSERT_FALSE(x86.empty());
  ASSERT_FALSE(windows.empty());
  // Each folder made here holds an INI beside the program.
  const std::string name = "Tolvane test " + std::to_string(GetCurrentProcessId());
  std::vector<std::string> made;
  const auto withIni = [&](const std::string& folder) {
    std::filesystem::create_directories(std::filesystem::u8path(folder));
    WriteFile(folder + "\\Tolvane.ini", "[centrex]\r\n");
    WriteFile(folder + "\\Other.ini", "[centrex]\r\n");
    made.push_back(folder);
    return folder;
  };
  const std::string installed = withIni(programFiles + "\\" + name);
  const bool hadSibling = std::filesystem::exists(std::filesystem::u8path(programFiles + "X"));
  const std::string sibling = withIni(programFiles + "X\\" + name);
  const std::string temp = MakeTempDir("tolvane-config");
  const std::string mine = withIni(temp + "/Program Files");
  std::string upper = installed;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; });
  std::string slashes = installed;
  std::replace(slashes.begin(), slashes.end(), '\\', '/');
  const std::string programFilesName = programFiles.substr(programFiles.rfind('\\') + 1);

  const struct {
    std::string program;
    std::string ini;
  } cases[] = {
      {installed + "\\Tolvane.exe", appData + "Tolvane.ini"},
      {installed + "\\Other.exe", appData + "Other.ini"},
      {withIni(x86 + "\\" + name) + "\\Tolvane.exe", appData + "Tolvane.ini"},
      {withIni(windows + "\\" + name) + "\\Tolvane.exe", appData + "Tolvane.ini"},
      {programFiles + "\\Tolvane.exe", appData + "Tolvane.ini"},  // the folder itself
      {upper + "\\Tolvane.exe", appData + "Tolvane.ini"},
      {slashes + "/Tolvane.exe", appData + "Tolvane.ini"},
      {ShortPath(installed) + "\\Tolvane.exe", appData + "Tolvane.ini"},
      {programFiles + "\\..\\" + programFilesName + "\\" + name + "\\Tolvane.exe",
       appData + "Tolvane.ini"},
      // Folders of the user's.
      {sibling + "\\Tolvane.exe", sibling + "\\Tolvane.ini"},
      {programFiles + "\\..\\" + programFilesName + "X\\" + name + "\\Tolvane.exe",
       programFiles + "\\..\\" + programFilesName + "X\\" + name + "\\Tolvane.ini"},
      {mine + "/Tolvane.exe", mine + "/Tolvane.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigurationPath(c.program), c.ini) << c.program;
  for (const std::string& folder : made) RemoveTree(folder);
  if (!hadSibling) RemoveTree(programFiles + "X");
  RemoveTree(temp);
}

TEST(FileSystemWin, ModuleFileNameIsThisExe) {
  const std::string self = ModuleFileName();
  ASSERT_GT(self.size(), 4u);
  EXPECT_TRUE(SameText(self.substr(self.size() - 4), ".exe")) << self;
  EXPECT_TRUE(FileExists(self)) << self;
}

}  // namespace
