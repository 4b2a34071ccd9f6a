// The Windows platform layer against the system itself (under Wine in CI).
// The clock setter is never called: it would set this machine's clock.
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>

#include "platform/Clock.h"
#include "platform/DateTime.h"
#include "platform/IniFiles.h"
#include "platform/LocalePicture.h"
#include "platform/SysError.h"
#include "platform/SysUtils.h"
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

TEST(FileSystemWin, ModuleFileNameIsThisExe) {
  const std::string self = ModuleFileName();
  ASSERT_GT(self.size(), 4u);
  EXPECT_TRUE(SameText(self.substr(self.size() - 4), ".exe")) << self;
  EXPECT_TRUE(FileExists(self)) << self;
}

}  // namespace
