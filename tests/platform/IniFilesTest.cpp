#include <fcntl.h>
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "app/NoWriteOverride.h"
#endif
#include "platform/IniFiles.h"
#include "support/servers/ChildProcess.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override { FDir = MakeTempDir("tolvane-ini"); }
  void TearDown() override { RemoveTree(FDir); }
  std::string Path() const { return FDir + "/Tolvane.ini"; }

  std::string FDir;
};

// A file as a user might leave it after editing it by hand.
const char kHandEdited[] =
    "\xEF\xBB\xBF"  // an editor's byte order mark
    "stray=before any section\n"
    "; the operator's servers\r\n"
    "[ Centrex ]\r\n"
    "  TFTP  =  tftp.example.net  \r\n"
    "tftpfile\t=\ttest/file.txt\r\n"
    "# ntp=old.example.net\r\n"
    "ntp=\r\n"
    "dns=\"198.51.100.1\";\"198.51.100.2\"\r\n"
    "quoted=\"  padded  \"\r"
    "single='x'\n"
    "half=\"open\n"
    "a line without an equals sign\n"
    "=no name\n"
    "tftp=second.example.net\n"
    "\n"
    "[connect]\n"
    "[other]\n"
    "key=value\n"
    "[centrex]\n"
    "late=ignored\n";

TEST_F(IniFileTest, ReadsAHandEditedFileAsItsWriterMeantIt) {
  WriteFile(Path(), kHandEdited);
  TIniFile ini(Path());
  const struct {
    const char* section;
    const char* key;
    const char* value;
  } cases[] = {
      {"centrex", "tftp", "tftp.example.net"},   // blanks around "=" and the value; first wins
      {"CENTREX", "TftpFile", "test/file.txt"},  // names in any case; tabs count as blanks
      {"centrex", "ntp", ""},                    // present but empty
      {"centrex", "dns", "\"198.51.100.1\";\"198.51.100.2\""},  // a quoted list stays whole
      {"centrex", "quoted", "  padded  "},                      // quotes keep the blanks inside
      {"centrex", "single", "x"},
      {"centrex", "half", "\"open"},   // no closing quote: kept as written
      {"centrex", "late", "<none>"},   // a second [centrex] does not count
      {"centrex", "stray", "<none>"},  // keys before any section belong to none
      {"centrex", "# ntp", "<none>"},  // comment lines are no keys
      {"other", "key", "value"},
      {"connect", "tftp", "<none>"},
      {"missing", "tftp", "<none>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ini.ReadString(c.section, c.key, "<none>"), c.value) << c.section << " " << c.key;
  }
  EXPECT_EQ(ini.ReadSection("centrex"), (std::vector<std::string>{"TFTP", "tftpfile", "ntp", "dns",
                                                                  "quoted", "single", "half"}));
  EXPECT_TRUE(ini.SectionExists("Centrex"));
  EXPECT_TRUE(ini.SectionExists("other"));
  // A section line followed directly by the next holds no key: not present.
  EXPECT_FALSE(ini.SectionExists("connect"));
  EXPECT_TRUE(ini.ReadSection("connect").empty());
  EXPECT_FALSE(ini.SectionExists("missing"));
  // Every section line names a section, with or without keys, as it first
  // stands; the second [centrex] is the first one's.
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Centrex", "connect", "other"}));
}

TEST_F(IniFileTest, AMissingOrUnreadableFileHasNoSections) {
  TIniFile missing(Path());
  EXPECT_FALSE(missing.SectionExists("centrex"));
  EXPECT_TRUE(missing.ReadSections().empty());
  EXPECT_EQ(missing.ReadString("centrex", "tftp", ""), "");
  // A directory where the file should be reads the same way.
  TIniFile directory(FDir);
  EXPECT_FALSE(directory.SectionExists("centrex"));
  EXPECT_TRUE(directory.ReadSection("centrex").empty());
}

TEST_F(IniFileTest, ValuesAreReadUpTo2047Characters) {
  const std::string value(3000, 'v');
  WriteFile(Path(), "[s]\r\nk=" + value + "\r\n");
  EXPECT_EQ(TIniFile(Path()).ReadString("s", "k", ""), value.substr(0, 2047));
}

TEST_F(IniFileTest, WritesCreateTheFileAndKeepEveryOtherLine) {
  TIniFile ini(Path());
  ini.WriteString("centrex", "tftp", "a");
  ini.WriteString("centrex", "ntp", "b");
  ini.WriteString("connect", "dns", "c");
  ini.UpdateFile();
  EXPECT_EQ(ReadFile(Path()), "[centrex]\r\ntftp=a\r\nntp=b\r\n[connect]\r\ndns=c\r\n");

  // A user's comments and blank lines stay; a replaced key keeps its place; a
  // new key goes after the section's last key, before the blank line that
  // closes it.
  WriteFile(Path(),
            "; mine\r\n[centrex]\r\ntftp=a\r\n; note\r\nntp=b\r\n\r\n[connect]\r\ndns=c\r\n");
  ini.WriteString("CENTREX", "TFTP", "z");
  ini.WriteString("centrex", "dns", "d");
  EXPECT_EQ(
      ReadFile(Path()),
      "; mine\r\n[centrex]\r\nTFTP=z\r\n; note\r\nntp=b\r\ndns=d\r\n\r\n[connect]\r\ndns=c\r\n");
  EXPECT_EQ(ini.ReadString("centrex", "tftp", ""), "z");
}

#ifndef _WIN32  // a read-only folder stops no write of root under Wine
TEST_F(IniFileTest, AWriteThatFailsNamesTheFile) {
  NoWriteOverride asUser;  // root may write anywhere; a user may not
  ASSERT_EQ(::chmod(FDir.c_str(), 0555), 0);
  TIniFile ini(Path());
  try {
    ini.WriteString("centrex", "tftp", "a");
    FAIL() << "the write went through";
  } catch (const EIniFileException& e) {
    EXPECT_EQ(e.Message(), "Unable to write to " + Path());
  }
  ::chmod(FDir.c_str(), 0755);
}
#endif

#ifndef _WIN32  // FIFOs, /dev/zero and sparse files are made with Linux's calls
// Only a regular file is read, and only its first MiB: nothing named like the
// configuration file may hang the start-up or fill the memory. An alarm ends
// the test program if a read blocks.
TEST_F(IniFileTest, OnlyTheFirstMiBOfARegularFileIsRead) {
  ::alarm(60);
  const std::string settings = "[centrex]\r\ntftp=first\r\n";

  // A FIFO without a writer: opening it for reading would wait for one.
  ASSERT_EQ(::mkfifo(Path().c_str(), 0644), 0);
  TIniFile fifo(Path());
  EXPECT_FALSE(fifo.SectionExists("centrex"));
  EXPECT_EQ(fifo.ReadString("centrex", "tftp", "<none>"), "<none>");
  // Nor does a write wait for a reader: it fails as any failed write does.
  EXPECT_THROW(fifo.WriteString("centrex", "tftp", "a"), EIniFileException);
  // A FIFO that holds settings, its writer gone: still not a configuration
  // file (a reader of ours keeps the bytes in it).
  const int reader = ::open(Path().c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  const int writer = ::open(Path().c_str(), O_WRONLY | O_NONBLOCK);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, settings.data(), settings.size()),
            static_cast<ssize_t>(settings.size()));
  ::close(writer);
  EXPECT_EQ(TIniFile(Path()).ReadString("centrex", "tftp", "<none>"), "<none>");
  ::close(reader);
  std::filesystem::remove(Path());

  // A device that never ends.
  std::filesystem::create_symlink("/dev/zero", Path());
  EXPECT_TRUE(TIniFile(Path()).ReadSection("centrex").empty());
  std::filesystem::remove(Path());

  // A huge (sparse) file: what stands in its first MiB counts, what comes
  // later is never read.
  WriteFile(Path(), settings);
  const std::string late = "\r\n[connect]\r\nntp=late\r\n";
  const int fd = ::open(Path().c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, late.data(), late.size(), 8LL << 30), static_cast<ssize_t>(late.size()));
  ::close(fd);
  TIniFile huge(Path());
  EXPECT_EQ(huge.ReadString("centrex", "tftp", ""), "first");
  EXPECT_FALSE(huge.SectionExists("connect"));

  // The bound itself, 1 MiB: a key that ends exactly at the last byte read
  // is whole, one that crosses it is cut there.
  const std::string padding((1 << 20) - settings.size() - std::string("ntp=abc").size(), ';');
  WriteFile(Path(), settings + padding.substr(0, padding.size() - 2) + "\r\nntp=abc" + "def\r\n");
  EXPECT_EQ(TIniFile(Path()).ReadString("centrex", "ntp", ""), "abc");
  ::alarm(0);
}
#endif

}  // namespace
