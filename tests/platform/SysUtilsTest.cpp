/*
 * Checks the path and text helpers against exact results; the first three tests only compare
 * strings, the last needs a real temporary directory.
 */
#include <gtest/gtest.h>

#include "platform/SysUtils.h"
#include "support/servers/ChildProcess.h"

namespace {

// Just the last dot behind the last slash starts an extension: "Tolvane.x.y" becomes
// "Tolvane.x.ini", a trailing dot is replaced, and without a dot ".ini" is appended.
TEST(SysUtils, ChangeFileExtLooksOnlyAtTheFileName) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/opt/tolvane/Tolvane", "/opt/tolvane/Tolvane.ini"},
      {"/opt/tolvane/Tolvane.exe", "/opt/tolvane/Tolvane.ini"},
      {"/opt/tolvane/Other", "/opt/tolvane/Other.ini"},
      {"/opt/tolvane.d/Tolvane", "/opt/tolvane.d/Tolvane.ini"},  // a dot in a folder name
      {"/opt/a.b/Tolvane.x.y", "/opt/a.b/Tolvane.x.ini"},
      {"Tolvane", "Tolvane.ini"},
      {"/opt/tolvane/Tolvane.", "/opt/tolvane/Tolvane.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(ChangeFileExt(c.in, ".ini"), c.out) << c.in;
}

TEST(SysUtils, ExtractFilePathKeepsTheSeparator) {
  EXPECT_EQ(ExtractFilePath("/opt/tolvane/Tolvane"), "/opt/tolvane/");
  EXPECT_EQ(ExtractFilePath("/Tolvane"), "/");
  // Without a slash the path is empty, not "." or "/".
  EXPECT_EQ(ExtractFilePath("Tolvane"), "");
}

TEST(SysUtils, SameTextFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(SameText("tftpFile", "TFTPFILE"));
  EXPECT_TRUE(SameText("", ""));
  EXPECT_FALSE(SameText("dns", "dns "));
  EXPECT_FALSE(SameText("[", "{"));                // differ by 0x20 but are no letters
  // 0xC1 and 0xE1 also differ by 0x20, so folding by that bit without checking for A to Z would
  // match them.
  EXPECT_FALSE(SameText("\xC1", "\xE1"));          // Latin-1 A acute, both cases
  EXPECT_FALSE(SameText("\xC5\xA0", "\xC5\xA1"));  // UTF-8 S caron, both cases
}

TEST(SysUtils, FileExistsIgnoresDirectories) {
  const std::string dir = MakeTempDir("tolvane-sysutils");
  EXPECT_FALSE(FileExists(dir));
  EXPECT_FALSE(FileExists(dir + "/none"));
  // Zero bytes long: existence must not depend on size.
  WriteFile(dir + "/file", "");
  EXPECT_TRUE(FileExists(dir + "/file"));
  // Reached even after a failed check above, since EXPECT does not leave the test.
  RemoveTree(dir);
}

}  // namespace
