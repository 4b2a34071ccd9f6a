#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "app/NoWriteOverride.h"
#include "platform/ConfigPath.h"
#include "support/gtest/ScopedEnv.h"
#include "support/servers/ChildProcess.h"

namespace {

// Where the INI of a program lives: beside it as always, unless its folder has
// none and cannot be written (an installed program); then in the user's
// configuration folder.
TEST(ConfigurationPath, BesideTheProgramUnlessItsFolderCannotBeWritten) {
  const std::string dir = MakeTempDir("tolvane-config");
  const std::string bin = dir + "/bin";
  std::filesystem::create_directories(bin);
  const std::string home = dir + "/home";
  ScopedEnv homeEnv("HOME", home.c_str());
  NoWriteOverride asUser;  // root writes to read-only folders; a user does not

  {
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    // A writable folder: beside the program, named after it, file or not.
    EXPECT_EQ(ConfigurationPath(bin + "/Tolvane"), bin + "/Tolvane.ini");
    EXPECT_EQ(ConfigurationPath(bin + "/Other"), bin + "/Other.ini");

    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    // Read-only and empty: the user's folder, ~/.config without XDG_CONFIG_HOME.
    EXPECT_EQ(ConfigurationPath(bin + "/Tolvane"), home + "/.config/tolvane/Tolvane.ini");
    ::chmod(bin.c_str(), 0755);
    // Read-only but holding the file: that file, as always.
    WriteFile(bin + "/Tolvane.ini", "[centrex]\r\n");
    ASSERT_EQ(::chmod(bin.c_str(), 0555), 0);
    EXPECT_EQ(ConfigurationPath(bin + "/Tolvane"), bin + "/Tolvane.ini");
    EXPECT_EQ(ConfigurationPath(bin + "/Other"), home + "/.config/tolvane/Other.ini");
  }
  {
    ScopedEnv xdg("XDG_CONFIG_HOME", (dir + "/xdg").c_str());
    EXPECT_EQ(ConfigurationPath(bin + "/Other"), dir + "/xdg/tolvane/Other.ini");
  }
  {
    // A relative XDG_CONFIG_HOME is to be ignored.
    ScopedEnv xdg("XDG_CONFIG_HOME", "relative/xdg");
    EXPECT_EQ(ConfigurationPath(bin + "/Other"), home + "/.config/tolvane/Other.ini");
  }
  {
    // So is a relative HOME, which would put the INI below whatever folder
    // the program was started from: the password database names the home.
    ScopedEnv xdg("XDG_CONFIG_HOME", nullptr);
    ScopedEnv relativeHome("HOME", "relative/home");
    const passwd* pw = ::getpwuid(::getuid());
    ASSERT_NE(pw, nullptr);
    EXPECT_EQ(ConfigurationPath(bin + "/Other"),
              (std::filesystem::path(pw->pw_dir) / ".config/tolvane/Other.ini").string());
  }
  ::chmod(bin.c_str(), 0755);

  // The folder is made when it is first needed, readable by the user only.
  const std::string made = home + "/.config/tolvane";
  EXPECT_TRUE(ForceDirectories(made + "/"));
  EXPECT_TRUE(std::filesystem::is_directory(made));
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(ForceDirectories(made));  // there already
  WriteFile(dir + "/file", "");
  EXPECT_FALSE(ForceDirectories(dir + "/file/below"));
  RemoveTree(dir);
}

// A program in a system folder keeps no INI beside itself, whoever runs it:
// root can write /usr/bin, and a file there would be read by every user's
// window and tolvane-check. A folder of the user's own that merely ends like
// one keeps the rule of a copy.
TEST(ConfigurationPath, AProgramInASystemFolderAlwaysUsesTheUsersFolder) {
  const std::string dir = MakeTempDir("tolvane-config");
  ScopedEnv xdg("XDG_CONFIG_HOME", (dir + "/xdg").c_str());
  const std::string mine = dir + "/xdg/tolvane/";
  std::filesystem::create_directories(dir + "/usr/bin");
  std::filesystem::create_directories(dir + "/bin");
  const struct {
    std::string program;
    std::string ini;
  } cases[] = {
      {"/usr/bin/Tolvane", mine + "Tolvane.ini"},  // the package's
      {"/usr/local/bin/Other", mine + "Other.ini"},
      {"/usr/lib/tolvane/Tolvane", mine + "Tolvane.ini"},
      {"/bin/Tolvane", mine + "Tolvane.ini"},
      {"/sbin/Tolvane", mine + "Tolvane.ini"},
      {std::string(TOLVANE_INSTALL_BINDIR) + "/Tolvane", mine + "Tolvane.ini"},  // this build's
      {dir + "/usr/bin/Tolvane", dir + "/usr/bin/Tolvane.ini"},
      {dir + "/bin/Tolvane", dir + "/bin/Tolvane.ini"},
  };
  for (const auto& c : cases) EXPECT_EQ(ConfigurationPath(c.program), c.ini) << c.program;
  RemoveTree(dir);
}

}  // namespace
