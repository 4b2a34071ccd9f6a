#include <gtest/gtest.h>

#include <filesystem>

#include "app/CheckRun.h"
#include "app/FormFixture.h"
#ifndef _WIN32
#include <sys/stat.h>

#include "app/NoWriteOverride.h"
#endif
#include "net/IdException.h"
#include "platform/IniFiles.h"
#include "platform/SysUtils.h"
#include "support/form/ExpectedHelp.h"
#include "support/form/RecordingScreen.h"
#include "support/gtest/ScopedEnv.h"

namespace {

class FormTest : public ::testing::Test {
 protected:
  // A form whose configuration file holds Ini; FormCreate has run.
  RecordingForm& StartWith(const std::string& ini) {
    WriteFile(Folder.Ini(), ini);
    Form = std::make_unique<RecordingForm>(Screen, Folder.Program());
    Screen.Form = Form.get();
    HandleEvent(Screen, [this] { Form->FormCreate(); });
    return *Form;
  }
  void Start() {
    HandleEvent(Screen, [this] { Form->Button1Click(); });
  }

  TempProgramFolder Folder;
  RecordingScreen Screen;
  std::unique_ptr<RecordingForm> Form;
};

// ---- start-up and the configuration file

TEST_F(FormTest, FirstStartWritesTheDefaultsAndShowsTheHelp) {
  TForm1 form(Screen, Folder.Program());
  HandleEvent(Screen, [&] { form.FormCreate(); });
  EXPECT_TRUE(Screen.Errors.empty());
  EXPECT_EQ(ReadFile(Folder.Ini()),
            "[centrex]\r\n"
            "tftp=tftp.centrex.brisca.example.net\r\n"
            "tftpfile=test/ngn/zk/test_centrex.txt\r\n"
            "ntp=ntp.centrex.brisca.example.net\r\n"
            "dns=198.51.100.53;198.51.100.54\r\n"
            "[connect]\r\n"
            "tftp=tftp.connect.brisca.example.net\r\n"
            "tftpfile=tst/test_file_connect.txt\r\n"
            "ntp=ntp.connect.brisca.example.net\r\n"
            "dns=203.0.113.53;203.0.113.54\r\n");
  EXPECT_EQ(form.RichEdit1.Lines(), kHelp);
  // The working directory is the program's folder.
  EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::current_path(), Folder.Dir));
}

TEST_F(FormTest, TheDefaultsNameNoRealServer) {
  // A stray Start on the defaults must reach nobody: reserved names and
  // documentation addresses only.
  TForm1 form(Screen, Folder.Program());
  form.FormCreate();
  TIniFile ini(Folder.Ini());
  for (const char* section : {"centrex", "connect"}) {
    for (const char* key : {"tftp", "ntp"}) {
      const std::string host = ini.ReadString(section, key, "");
      EXPECT_TRUE(host.ends_with(".example.net")) << host;
    }
    const std::string dns = ini.ReadString(section, "dns", "");
    EXPECT_TRUE(dns.starts_with("198.51.100.") || dns.starts_with("203.0.113.")) << dns;
  }
  EXPECT_TRUE(std::string(ServiceHostName).ends_with(".example.net"));
  EXPECT_NE(ini.ReadString("centrex", "tftp", ""), ini.ReadString("connect", "tftp", ""));
  EXPECT_NE(ini.ReadString("centrex", "dns", ""), ini.ReadString("connect", "dns", ""));
}

TEST_F(FormTest, AnExistingFileIsNeverWritten) {
  // Partial, oddly written, with keys in capitals: left byte for byte.
  const std::string mine = "[centrex]\nTFTP = 127.0.0.1 \n; no ntp here\n";
  StartWith(mine);
  EXPECT_TRUE(Screen.Errors.empty());
  EXPECT_EQ(ReadFile(Folder.Ini()), mine);
  EXPECT_EQ(Form->RichEdit1.Lines(), kHelp);
}

TEST_F(FormTest, AProgramUnderAnotherNameUsesItsOwnFile) {
  WriteFile(Folder.Ini("Tolvane"), "[centrex]\r\nntp=127.0.0.1\r\n");
  RecordingForm form(Screen, Folder.Program("Other"));
  form.FormCreate();
  EXPECT_TRUE(FileExists(Folder.Ini("Other")));
  EXPECT_EQ(ReadFile(Folder.Ini("Tolvane")), "[centrex]\r\nntp=127.0.0.1\r\n");
}

#ifndef _WIN32  // a read-only folder stops no write of root under Wine
// An installed program cannot write beside itself: its INI goes into the
// user's configuration folder, which is made for it.
TEST_F(FormTest, AProgramInAFolderItCannotWriteKeepsItsIniInTheUsersFolder) {
  const std::string config = MakeTempDir("tolvane-config");
  ScopedEnv configHome("XDG_CONFIG_HOME", (config + "/xdg").c_str());
  {
    NoWriteOverride asUser;
    const mode_t umask = ::umask(022);  // the usual one, which lets others read
    ASSERT_EQ(::chmod(Folder.Dir.c_str(), 0555), 0);
    TForm1 form(Screen, Folder.Program());
    HandleEvent(Screen, [&] { form.FormCreate(); });
    EXPECT_TRUE(Screen.Errors.empty());
    EXPECT_EQ(form.RichEdit1.Lines(), kHelp);
    const std::string ini = config + "/xdg/tolvane/Tolvane.ini";
    EXPECT_EQ(ReadFile(ini).rfind("[centrex]\r\ntftp=tftp.centrex.brisca.example.net\r\n", 0), 0u);
    // It names the user's servers: the user's alone, whatever the umask
    // would let others read, as is the folder made for it.
    struct stat st {};
    ASSERT_EQ(::stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((config + "/xdg/tolvane").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // The next start reads it and leaves it as the user edited it.
    WriteFile(ini, "[centrex]\r\nntp=\r\n");
    TForm1 again(Screen, Folder.Program());
    again.FormCreate();
    EXPECT_EQ(ReadFile(ini), "[centrex]\r\nntp=\r\n");
    ::umask(umask);
  }
  ::chmod(Folder.Dir.c_str(), 0755);
  EXPECT_FALSE(std::filesystem::exists(Folder.Ini()));
  RemoveTree(config);
}

TEST_F(FormTest, AFolderThatCannotBeWrittenShowsTheErrorAndTheWindowGoesOn) {
  {
    // Neither the program's folder nor the user's configuration folder (here
    // inside it) can be written.
    NoWriteOverride asUser;
    ASSERT_EQ(::chmod(Folder.Dir.c_str(), 0555), 0);
    RecordingForm form(Screen, Folder.Program());
    form.RichEdit1.Add("before");
    HandleEvent(Screen, [&] { form.FormCreate(); });
    EXPECT_EQ(Screen.Errors,
              std::vector<std::string>{"Unable to write to " + Folder.ConfigIni() + "."});
    // The steps after the failing one are skipped: no help.
    EXPECT_EQ(form.RichEdit1.Lines(), std::vector<std::string>{"before"});
    // Start still works and finds nothing to walk. Pressed only once it is
    // sure that the defaults, which name servers beyond this machine, are not
    // there; and the checks only record their calls anyway.
    ASSERT_FALSE(std::filesystem::exists(Folder.Ini()));
    HandleEvent(Screen, [&] { form.Button1Click(); });
    EXPECT_EQ(Screen.Errors.size(), 1u);
    EXPECT_TRUE(form.RichEdit1.Lines().empty());
    EXPECT_TRUE(form.Calls.empty());
  }
  ::chmod(Folder.Dir.c_str(), 0755);
  // A file that appeared meanwhile, however partial, is not touched later.
  WriteFile(Folder.Ini(), "[centrex]\r\n");
  TForm1 again(Screen, Folder.Program());
  again.FormCreate();
  EXPECT_EQ(ReadFile(Folder.Ini()), "[centrex]\r\n");
}
#endif

TEST_F(FormTest, ADirectoryNamedLikeTheFileIsNoFile) {
  std::filesystem::create_directory(Folder.Ini());
  TForm1 form(Screen, Folder.Program());
  HandleEvent(Screen, [&] { form.FormCreate(); });
  EXPECT_EQ(Screen.Errors, std::vector<std::string>{"Unable to write to " + Folder.Ini() + "."});
}

// ---- the test run

struct WalkCase {
  const char* name;
  bool connect;  // which radio button is checked
  const char* ini;
  std::vector<std::string> calls;
  bool finish;  // "Finish..." at the end
};

// Test names show the case's name, not its bytes.
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

const std::string kQ = ServiceHostName;

class WalkTest : public FormTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(WalkTest, RunsTheChecksOfTheChosenProfileInFileOrder) {
  const WalkCase& c = GetParam();
  RecordingForm& form = StartWith(c.ini);
  form.CheckProfile(c.connect ? form.rbtnConnect : form.rbtnCentrex);
  form.StatusPanels[0].Text = "before";
  Start();
  EXPECT_TRUE(Screen.Errors.empty());
  EXPECT_EQ(form.Calls, c.calls);
  EXPECT_TRUE(form.RichEdit1.Lines().empty());  // Start cleared the help
  EXPECT_EQ(form.StatusPanels[0].Text, c.finish ? "Finish..." : "before");
  EXPECT_EQ(form.StatusPanels[1].Text, "Brisca NGN Halvorik v1.0");
}

const char kBoth[] =
    "[centrex]\r\ntftp=127.0.0.1\r\ntftpfile=c.txt\r\nntp=127.0.0.2\r\n"
    "[connect]\r\ndns=127.0.0.3;127.0.0.4\r\ntftpfile=k.txt\r\ntftp=127.0.0.5\r\n";

INSTANTIATE_TEST_SUITE_P(
    Walk, WalkTest,
    ::testing::Values(
        WalkCase{"Centrex", false, kBoth, {"tftp 127.0.0.1 c.txt", "ntp 127.0.0.2"}, true},
        WalkCase{"Connect",
                 true,
                 kBoth,
                 {"dns 127.0.0.3;127.0.0.4 " + kQ, "tftp 127.0.0.5 k.txt"},
                 true},
        WalkCase{"KeyOrderIsCheckOrder",
                 false,
                 "[centrex]\r\ndns=127.0.0.1\r\nntp=127.0.0.2\r\ntftp=127.0.0.3\r\ntftpfile=f\r\n",
                 {"dns 127.0.0.1 " + kQ, "ntp 127.0.0.2", "tftp 127.0.0.3 f"},
                 true},
        WalkCase{"KeysInAnyAsciiCase",
                 false,
                 "[CENTREX]\r\nTFTP=127.0.0.1\r\nTftpFile=f\r\nNtp=127.0.0.2\r\nDNS=127.0.0.3\r\n",
                 {"tftp 127.0.0.1 f", "ntp 127.0.0.2", "dns 127.0.0.3 " + kQ},
                 true},
        WalkCase{"TftpFileAloneAndUnknownKeysRunNothing",
                 false,
                 "[centrex]\r\ntftpfile=f\r\nsntp=127.0.0.1\r\ndns2=127.0.0.2\r\n",
                 {},
                 true},
        WalkCase{"EmptyValuesAreStillPassedOn",
                 false,
                 "[centrex]\r\nntp=\r\ndns=\r\n",
                 {"ntp ", "dns  " + kQ},
                 true},
        WalkCase{"MissingSectionChangesNothing", true, "[centrex]\r\nntp=127.0.0.1\r\n", {}, false},
        WalkCase{"SectionWithoutKeysCountsAsMissing",
                 false,
                 "[centrex]\r\n[connect]\r\nntp=127.0.0.1\r\n",
                 {},
                 false}),
    [](const ::testing::TestParamInfo<WalkCase>& info) { return info.param.name; });

TEST_F(FormTest, TftpWithoutTftpFileRunsNoCheck) {
  RecordingForm& form = StartWith("[centrex]\r\ntftp=127.0.0.1\r\n");
  form.RunRealChecks = true;
  Start();
  // The walk hands the check an empty file name, and the check does nothing.
  EXPECT_EQ(form.Calls, std::vector<std::string>{"tftp 127.0.0.1 "});
  EXPECT_TRUE(form.RichEdit1.Lines().empty());
  EXPECT_TRUE(Screen.Repaints.empty());
  EXPECT_EQ(form.StatusPanels[0].Text, "Finish...");
}

TEST_F(FormTest, AnExceptionInACheckEndsTheRunInTheErrorBox) {
  RecordingForm& form =
      StartWith("[centrex]\r\ndns=127.0.0.1\r\nntp=127.0.0.2\r\ntftp=127.0.0.3\r\ntftpfile=f\r\n");
  form.OnCall = [&](const std::string& call) {
    if (call.starts_with("ntp")) {
      form.StatusPanels[0].Text = "Checking NTP...";
      throw EIdSocketError(Id_WSAHOST_NOT_FOUND);
    }
  };
  Start();
  EXPECT_EQ(Screen.Errors, std::vector<std::string>{"Socket Error # 11001\r\nHost not found."});
  EXPECT_EQ(form.Calls, std::vector<std::string>{"dns 127.0.0.1 " + kQ});
  EXPECT_EQ(form.StatusPanels[0].Text, "Checking NTP...");
  // The program goes on: the next Start runs again.
  form.OnCall = nullptr;
  Start();
  EXPECT_EQ(Screen.Errors.size(), 1u);
  EXPECT_EQ(form.StatusPanels[0].Text, "Finish...");
}

// A stop between two keys ends the walk there, whether or not the check
// that ran looks at the stop itself; no error box, no "Finish...".
TEST_F(FormTest, AStopBetweenKeysEndsTheWalk) {
  RecordingForm& form = StartWith("[centrex]\r\nntp=127.0.0.1\r\ndns=127.0.0.2\r\n");
  TCheckRun run(form);
  form.OnCall = [&](const std::string&) { run.Stop(); };
  form.StatusPanels[0].Text = "before";
  HandleEvent(Screen, [&] { run.Run("centrex"); });
  EXPECT_TRUE(run.Stopped());
  EXPECT_EQ(form.Calls, std::vector<std::string>{"ntp 127.0.0.1"});
  EXPECT_TRUE(Screen.Errors.empty());
  EXPECT_EQ(form.StatusPanels[0].Text, "before");
}

TEST_F(FormTest, EditsToTheFileCountAtTheNextStart) {
  RecordingForm& form = StartWith("[centrex]\r\nntp=127.0.0.1\r\n");
  Start();
  WriteFile(Folder.Ini(), "[centrex]\r\ndns=127.0.0.9\r\nntp=127.0.0.2\r\n");
  Start();
  EXPECT_EQ(form.Calls,
            (std::vector<std::string>{"ntp 127.0.0.1", "dns 127.0.0.9 " + kQ, "ntp 127.0.0.2"}));
  // A file that vanished reads as having no sections.
  std::filesystem::remove(Folder.Ini());
  form.StatusPanels[0].Text = "kept";
  Start();
  EXPECT_EQ(form.Calls.size(), 3u);
  EXPECT_EQ(form.StatusPanels[0].Text, "kept");
}

TEST_F(FormTest, StringIndexKnowsTheThreeKeysInAnyAsciiCase) {
  RecordingForm& form = StartWith("");
  const std::pair<const char*, int> cases[] = {
      {"tftp", 1},  {"TFTP", 1},  {"nTp", 2}, {"dns", 3}, {"Dns", 3},        {"tftpfile", -1},
      {" dns", -1}, {"dns ", -1}, {"", -1},   {"dn", -1}, {"d\xC5\x88s", -1}};
  for (const auto& [key, index] : cases) EXPECT_EQ(form.StringIndex(key), index) << key;
  EXPECT_EQ(form.StringIndex(std::string("ntp\0", 4)), -1);
}

// ---- the help

TEST_F(FormTest, TheHelpReplacesTheLogAndLeavesTheStatus) {
  RecordingForm& form = StartWith("[centrex]\r\nx=1\r\n");
  EXPECT_EQ(form.RichEdit1.Lines(), kHelp);
  Start();
  form.RichEdit1.Add("a result");
  HandleEvent(Screen, [&] { form.StatusBar1Click(); });
  HandleEvent(Screen, [&] { form.StatusBar1Click(); });
  EXPECT_EQ(form.RichEdit1.Lines(), kHelp);
  EXPECT_EQ(form.StatusPanels[0].Text, "Finish...");
  // 19 lines, each followed by CR LF, none with a blank at its end.
  const std::string text = form.RichEdit1.Text();
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 19);
  EXPECT_EQ(text.find(" \r\n"), std::string::npos);
}

// ---- the report log

TEST(ReportLog, AddAndSetTextSplitAtEveryKindOfLineBreak) {
  using Lines = std::vector<std::string>;
  const struct {
    const char* name;
    std::string text;
    Lines added;  // the lines one Add of the text appends
    Lines set;    // the lines after SetText of the text
  } cases[] = {
      {"empty", "", {""}, {}},
      {"plain", "a", {"a"}, {"a"}},
      {"CR LF, lone CR, lone LF", "a\r\nb\rc\nd", {"a", "b", "c", "d"}, {"a", "b", "c", "d"}},
      // A socket error whose code has no text: its message ends in the break.
      {"break at the end",
       "Error Socket Error # 10070\r\n",
       {"Error Socket Error # 10070", ""},
       {"Error Socket Error # 10070"}},
      {"lone CR at the end", "a\r", {"a", ""}, {"a"}},
      {"only a break", "\n", {"", ""}, {""}},
      {"breaks in a row", "a\n\r\r\nb", {"a", "", "", "b"}, {"a", "", "", "b"}},
      {"LF CR is two breaks", "a\n\rb", {"a", "", "b"}, {"a", "", "b"}},
      {"zero byte", std::string("a\0b", 3), {std::string("a\0b", 3)}, {std::string("a\0b", 3)}},
  };
  for (const auto& c : cases) {
    TReportLog log;
    log.Add("before");
    log.Add(c.text);
    Lines added = {"before"};
    added.insert(added.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(log.Lines(), added) << c.name;
    log.SetText(c.text);
    EXPECT_EQ(log.Lines(), c.set) << c.name;
    // The whole text is every line with CR LF, and setting it gives the same lines.
    std::string whole;
    for (const std::string& line : c.set) whole += line + "\r\n";
    EXPECT_EQ(log.Text(), whole) << c.name;
    log.SetText(log.Text());
    EXPECT_EQ(log.Lines(), c.set) << c.name;
  }
}

// ---- the error box

TEST(HandleEvent, AddsAFullStopWhenTheLastCharacterSortsAfterIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"TimedOut", "TimedOut."},
      {"Unable to write to /x/Tolvane.ini", "Unable to write to /x/Tolvane.ini."},
      {"Package Size Too Big.", "Package Size Too Big."},
      {"Socket Error # 10061\r\n", "Socket Error # 10061\r\n"},  // a code without text
      {"Ends in a comma,", "Ends in a comma,"},                  // ',' sorts before '.'
      {"Ends in a slash/", "Ends in a slash/."},                 // '/' sorts after '.'
      {"Ends in a hyphen-", "Ends in a hyphen-"},
      {"Čas", "Čas."},  // the last byte of a UTF-8 letter sorts after '.'
      {"", ""},
  };
  for (const auto& c : cases) {
    RecordingScreen screen;
    HandleEvent(screen, [&] { throw EIdDnsResolverError(c.first); });
    EXPECT_EQ(screen.Errors, std::vector<std::string>{c.second}) << c.first;
  }
}

TEST(HandleEvent, ShowsEveryKindOfEscapingException) {
  RecordingScreen screen;
  HandleEvent(screen, [] {});
  HandleEvent(screen, [] { throw std::runtime_error("runtime"); });
  HandleEvent(screen, [] { throw 42; });
  // Bytes after a zero byte are part of the message too.
  HandleEvent(screen, [] { throw Exception(std::string("a\0b", 3)); });
  EXPECT_EQ(screen.Errors,
            (std::vector<std::string>{"runtime.", "Unknown error.", std::string("a\0b.", 4)}));
}

}  // namespace
