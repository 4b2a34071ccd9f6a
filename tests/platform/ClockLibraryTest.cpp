// Setting the clock loads libsystemd when it is first needed. Without it the
// setting must read as no system bus, with the loader's reason, and not end
// the program. This test program does not link libsystemd, so hiding the
// file is enough.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/ClockLinux.h"

namespace {

// Where the loader may find the library on this machine, symbolic links
// resolved (a bind mount covers the file a link names).
std::vector<std::string> LibsystemdFiles() {
  std::vector<std::string> files;
  for (const char* dir : {"/lib/x86_64-linux-gnu", "/usr/lib/x86_64-linux-gnu", "/lib64",
                          "/usr/lib64", "/lib", "/usr/lib"}) {
    std::error_code ec;
    const auto file = std::filesystem::canonical(std::string(dir) + "/libsystemd.so.0", ec);
    if (!ec) files.push_back(file.string());
  }
  return files;
}

TEST(TimedatedLibrary, MissingLibraryReadsAsNoSystemBus) {
  const std::vector<std::string> files = LibsystemdFiles();
  if (files.empty()) GTEST_SKIP() << "no libsystemd.so.0 to hide";
  char empty[] = "/tmp/tolvane-no-libsystemd.XXXXXX";
  const int fd = mkstemp(empty);
  ASSERT_GE(fd, 0);
  close(fd);
  int out[2];
  ASSERT_EQ(pipe(out), 0);

  // A child of its own, in a mount namespace of its own whose mounts reach
  // nobody else, where the library is an empty file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(out[0]);
    // Never this machine's bus, should the library be found after all.
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/dev/null/no-system-bus", 1);
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      _exit(77);
    for (const std::string& file : files)
      if (mount(empty, file.c_str(), nullptr, MS_BIND, nullptr) != 0) _exit(77);
    const TClockSetting s = SetClockThroughTimedated(0, std::chrono::milliseconds(500));
    const std::string said = std::string(s.Set ? "set" : "not set") + "|" + s.Reason + "|" +
                             s.ErrorName + "|" + s.ErrorMessage;
    if (write(out[1], said.data(), said.size()) != static_cast<ssize_t>(said.size())) _exit(1);
    _exit(0);
  }
  close(out[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  close(out[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  unlink(empty);
  ASSERT_TRUE(WIFEXITED(status)) << "the child ended by signal " << WTERMSIG(status);
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace to hide the library in";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  // The loader's own words name the file it could not load.
  const std::string expected = std::string("not set|") + ClockReason::NoSystemBus + "||";
  EXPECT_EQ(said.substr(0, expected.size()), expected) << said;
  EXPECT_NE(said.find("libsystemd.so.0", expected.size()), std::string::npos) << said;
}

}  // namespace
