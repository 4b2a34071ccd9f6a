// A form in a temporary folder of its own, for the window's tests.
//
// RecordingForm stands in for the three checks: it records each call the
// profile walk makes and, when asked, runs the real check too or raises. The
// program path lies in the temp folder, so start-up writes its configuration
// there; the working directory that FormCreate changes is put back.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "app/uMain.h"
#include "support/gtest/ScopedEnv.h"
#include "support/servers/ChildProcess.h"

class RecordingForm final : public TForm1 {
 public:
  using TForm1::TForm1;

  std::vector<std::string> Calls;
  // Run before a check is recorded as done; may raise to end the run.
  std::function<void(const std::string& call)> OnCall;
  // Also run the form's own check after recording the call.
  bool RunRealChecks = false;

  void checkTFTP(const std::string& host, const std::string& fileName) override {
    Record("tftp " + host + " " + fileName);
    if (RunRealChecks) TForm1::checkTFTP(host, fileName);
  }
  void checkNTP(const std::string& host) override {
    Record("ntp " + host);
    if (RunRealChecks) TForm1::checkNTP(host);
  }
  void checkDNSprepare(const std::string& serverList, const std::string& queryName) override {
    Record("dns " + serverList + " " + queryName);
    if (RunRealChecks) TForm1::checkDNSprepare(serverList, queryName);
  }

 private:
  void Record(const std::string& call) {
    if (OnCall) OnCall(call);
    Calls.push_back(call);
  }
};

// The user's configuration folder lies inside it too, so that a program
// folder that cannot be written never sends a test's INI to the real one.
class TempProgramFolder {
 public:
  TempProgramFolder()
      : FSavedDir(std::filesystem::current_path()),
        Dir(MakeTempDir("tolvane-app")),
        FConfigHome("XDG_CONFIG_HOME", (Dir + "/.config").c_str()) {}
  ~TempProgramFolder() {
    std::error_code ignored;
    std::filesystem::current_path(FSavedDir, ignored);
    std::filesystem::permissions(Dir, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    RemoveTree(Dir);
  }
  TempProgramFolder(const TempProgramFolder&) = delete;
  TempProgramFolder& operator=(const TempProgramFolder&) = delete;

  std::string Program(const std::string& name = "Tolvane") const { return Dir + "/" + name; }
  std::string Ini(const std::string& name = "Tolvane") const { return Dir + "/" + name + ".ini"; }
  // Where the INI goes when the folder holds none and cannot be written.
  std::string ConfigIni(const std::string& name = "Tolvane") const {
    return Dir + "/.config/tolvane/" + name + ".ini";
  }

 private:
  std::filesystem::path FSavedDir;

 public:
  const std::string Dir;

 private:
  ScopedEnv FConfigHome;
};
