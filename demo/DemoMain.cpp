// The demo behind `bash scripts/run --demo`: real local servers and the window
// pointed at them, so that a newcomer's first Start fills the report. It runs
// inside a network namespace of its own (support/servers/Isolation.h; scripts/run
// starts it through scripts/in-netns too), so the servers are reachable by
// nothing else; the servers are the tests' own launchers
// (support/servers/TestServers.h). The window gets an INI of its own in a temporary
// folder, never the user's, and runs without CAP_SYS_TIME; chronyd runs with
// -x. When the window is closed (or the demo is interrupted, or killed: the
// launchers' servers die with their parent) every server is stopped.
//
// Its files (the servers' folders, the window and its INI) live on a tmpfs
// in a mount namespace of the demo's own, which goes with its last process:
// not even a demo killed with SIGKILL leaves a folder behind, and nothing
// outside the demo sees them.

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "app/uMain.h"
#include "support/program/ProgramHarness.h"
#include "support/program/ProgramZones.h"
#include "support/servers/ChildProcess.h"
#include "support/servers/Isolation.h"
#include "support/servers/TestServers.h"

namespace {

namespace fs = std::filesystem;

std::atomic<bool> gStop{false};
void OnSignal(int) { gStop = true; }

// The service host name with a record of every kind the report lists in a
// block of its own, and an AAAA record, which it lists raw under "?:". (Not
// MD and MF: named refuses to load those obsolete kinds.)
std::string DemoZone(const std::string& s) {
  return ZoneFile(
      s, "ns1", "127.0.0.13", 2026121601,
      {"@ IN A 192.0.2.10", "@ IN MX 10 mail." + s + ".",
       "@ IN TXT \"Tolvane demo\" \"a second text\"", "@ IN HINFO \"PC\" \"Linux\"",
       "@ IN MINFO admin." + s + ". errors." + s + ".", "@ IN WKS 192.0.2.10 6 25 80",
       "@ IN PTR host." + s + ".", "@ IN MB mail." + s + ".", "@ IN MG admin." + s + ".",
       "@ IN MR admin." + s + ".", "@ IN AAAA 2001:db8::10", "mail IN A 192.0.2.25"});
}

// The zone above it, on a second server, where the service host name is an
// alias: the report's NAME: block.
std::string ParentZone(const std::string& parent, const std::string& service) {
  const std::string label = service.substr(0, service.size() - parent.size() - 1);
  return ZoneFile(parent, "ns2", "127.0.0.14", 2026121601,
                  {label + " IN CNAME voice." + parent + ".", "voice IN A 192.0.2.20"});
}

std::string TestFile() {
  std::string text;
  for (int i = 1; i <= 20; ++i)
    text += "line " + std::to_string(i) + " of the operator's small test file\n";
  return text;
}

// Puts the temporary folders (TMPDIR, which MakeTempDir follows) on a fresh
// tmpfs at dir, mounted in a mount namespace of this process's own. Must run
// before the process starts any thread.
void KeepFilesPrivate(const std::string& dir) {
  const auto fail = [](const std::string& what) {
    throw std::runtime_error(what + ": " + std::strerror(errno));
  };
  fs::create_directories(dir);
  if (::unshare(CLONE_NEWNS) != 0) fail("unshare(CLONE_NEWNS)");
  // Else the mount below would show in the machine's namespace too (shared
  // mounts pass new mounts on to their peers).
  if (::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
    fail("cannot make the demo's mounts private");
  if (::mount("tolvane-demo", dir.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=0755") != 0)
    fail("cannot mount a tmpfs on " + dir);
  ::setenv("TMPDIR", dir.c_str(), 1);
}

}  // namespace

int main() {
  std::signal(SIGINT, OnSignal);
  std::signal(SIGTERM, OnSignal);
  std::signal(SIGHUP, OnSignal);
  try {
    // A namespace of the demo's own, even when started from one: the
    // launchers add addresses only to an isolated loopback.
    IsolateNetwork();
    KeepFilesPrivate(TOLVANE_DEMO_FILES);
    const std::string service = ServiceHostName;
    const std::string parent = service.substr(service.find('.') + 1);

    std::cout << "Starting the demo servers in a network namespace of their own...\n";
    TftpdProcess tftp(SiteFor("tftpd", "127.0.0.11", 69),
                      {{"test/ngn/zk/test_centrex.txt", TestFile()}});
    ChronydProcess ntp(SiteFor("chronyd", "127.0.0.12", 123));
    NamedProcess dns(SiteFor("named", "127.0.0.13", 53), {{service, DemoZone(service)}}, false);
    NamedProcess alias(SiteFor("named", "127.0.0.14", 53), {{parent, ParentZone(parent, service)}},
                       false);
    SilentServer silentNtp("127.0.0.17", 123);
    SilentServer silentDns("127.0.0.17", 53);

    // The window in a folder of its own, with its own INI beside it.
    const std::string dir = MakeTempDir("tolvane-demo");
    struct Cleanup {
      std::string Dir;
      ~Cleanup() { RemoveTree(Dir); }
    } cleanup{dir};
    const std::string program = dir + "/Tolvane";
    fs::copy_file(TOLVANE_PROGRAM, program);
    // centrex: everything answers but one silent DNS server. connect: the
    // TFTP server lacks the file and the NTP server is silent. (A profile has
    // one TFTP check, so the missing file needs the second profile.)
    WriteFile(dir + "/Tolvane.ini",
              Crlf({"[centrex]", "tftp=127.0.0.11", "tftpfile=test/ngn/zk/test_centrex.txt",
                    "ntp=127.0.0.12", "dns=127.0.0.13;127.0.0.14;127.0.0.17", "[connect]",
                    "tftp=127.0.0.11", "tftpfile=tst/test_file_connect.txt", "ntp=127.0.0.17",
                    "dns=127.0.0.13"}));
    std::cout << "Servers: TFTP 127.0.0.11, NTP 127.0.0.12 (chronyd -x: it never sets the clock),\n"
                 "DNS 127.0.0.13 and 127.0.0.14 (named), silent 127.0.0.17.\n"
                 "The window's INI: "
              << dir
              << "/Tolvane.ini (your own INI is not used).\n"
                 "Press Start for centrex; choose connect and press Start for a missing file and\n"
                 "a silent NTP server. Close the window to stop the servers.\n"
              << std::flush;

    // Without CAP_SYS_TIME, and with a system bus that cannot exist
    // (IsolateNetwork), so no systemd-timedated: the NTP check cannot set
    // this machine's clock.
    ChildProcess window({"capsh", "--drop=cap_sys_time", "--", "-c", "exec \"$0\"", program},
                        OutputDir() + "/window.log");
    while (window.Running() && !gStop) std::this_thread::sleep_for(std::chrono::milliseconds(200));
    if (window.Running()) window.Stop();
    std::cout << "The window is closed; stopping the servers.\n";
  } catch (const std::exception& e) {
    std::cerr << "demo: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
