// The Linux clock without CAP_SYS_TIME: what the program asks systemd-timedated
// on the system bus, and what it makes of the answers. The bus is one of the
// test's own (dbus-daemon with a configuration that lists no services, in a
// temporary folder) and timedated is python3-dbusmock's timedated template on
// it; the machine's bus and the machine's clock are never reached.
//
// This program runs as root, so before any test it drops CAP_SYS_TIME from
// every set it has, bounding set included: whatever goes wrong here, no
// clock_settime can succeed. The one test of the capability path puts a
// recorder in its place.
#include <gtest/gtest.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Clock.h"
#include "platform/ClockLinux.h"
#include "sntp/IdSNTP.h"
#include "support/gtest/ScopedEnv.h"
#include "support/servers/ChildProcess.h"

namespace {

// ------------------------------------------------------------ CAP_SYS_TIME

bool HoldsSysTimeAnywhere() {
  if (::prctl(PR_CAPBSET_READ, CAP_SYS_TIME) != 0) return true;
  if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_IS_SET, CAP_SYS_TIME, 0, 0) != 0) return true;
  cap_t caps = cap_get_proc();
  if (caps == nullptr) return true;
  bool held = false;
  for (const cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE}) {
    cap_flag_value_t value = CAP_SET;
    if (cap_get_flag(caps, CAP_SYS_TIME, set, &value) != 0 || value == CAP_SET) held = true;
  }
  cap_free(caps);
  return held;
}

// Gone from the bounding, permitted, effective, inheritable and ambient sets,
// for this process and all it starts; the program ends at once when that
// cannot be done.
class WithoutSysTime : public ::testing::Environment {
 public:
  void SetUp() override {
    ::prctl(PR_CAPBSET_DROP, CAP_SYS_TIME, 0, 0, 0);
    ::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
    if (cap_t caps = cap_get_proc()) {
      const cap_value_t value = CAP_SYS_TIME;
      for (const cap_flag_t set : {CAP_EFFECTIVE, CAP_PERMITTED, CAP_INHERITABLE})
        cap_set_flag(caps, set, 1, &value, CAP_CLEAR);
      cap_set_proc(caps);
      cap_free(caps);
    }
    if (HoldsSysTimeAnywhere()) {
      std::fputs("could not drop CAP_SYS_TIME: no clock test may run\n", stderr);
      std::abort();
    }
  }
};
const auto* const kWithoutSysTime = ::testing::AddGlobalTestEnvironment(new WithoutSysTime);

// ------------------------------------------------------------ a bus of our own

// Debian's interpreter, which has python3-dbusmock: the python3 first on PATH
// may be another one (a pyenv shim) that does not.
constexpr char kPython[] = "/usr/bin/python3";
constexpr char kTimedated[] = "org.freedesktop.timedate1";
constexpr char kTimedatedPath[] = "/org/freedesktop/timedate1";
constexpr char kMock[] = "org.freedesktop.DBus.Mock";

struct BusCloser {
  void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using Bus = std::unique_ptr<sd_bus, BusCloser>;
struct MessageUnref {
  void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using Message = std::unique_ptr<sd_bus_message, MessageUnref>;

// A connection to whatever DBUS_SYSTEM_BUS_ADDRESS names; null when none.
Bus OpenSystemBus() {
  sd_bus* bus = nullptr;
  if (sd_bus_open_system(&bus) < 0) return nullptr;
  return Bus(bus);
}

bool HasOwner(const char* name) {
  Bus bus = OpenSystemBus();
  if (!bus) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int r =
      sd_bus_call_method(bus.get(), "org.freedesktop.DBus", "/org/freedesktop/DBus",
                         "org.freedesktop.DBus", "NameHasOwner", &error, &reply, "s", name);
  sd_bus_error_free(&error);
  Message owned(reply);
  int has = 0;
  return r >= 0 && sd_bus_message_read(reply, "b", &has) >= 0 && has != 0;
}

// dbus-daemon listening on a socket in a temporary folder, named to this
// process (and what it starts) as the system bus; with timedated's mock on it
// when asked for.
class PrivateSystemBus {
 public:
  explicit PrivateSystemBus(bool withTimedated)
      : FDir(MakeTempDir("tolvane-bus")),
        FAddress("unix:path=" + FDir + "/system_bus_socket"),
        FEnv("DBUS_SYSTEM_BUS_ADDRESS", FAddress.c_str()) {
    // No <servicedir>: the bus starts nothing of its own. No <user>, <fork>,
    // <pidfile> or <syslog>: it stays a child of the test.
    WriteFile(FDir + "/bus.conf",
              "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
              " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
              "<busconfig>\n"
              "  <listen>" +
                  FAddress +
                  "</listen>\n"
                  "  <auth>EXTERNAL</auth>\n"
                  "  <policy context=\"default\">\n"
                  "    <allow user=\"*\"/>\n"
                  "    <allow own=\"*\"/>\n"
                  "    <allow send_destination=\"*\"/>\n"
                  "    <allow receive_sender=\"*\"/>\n"
                  "  </policy>\n"
                  "</busconfig>\n");
    FDaemon = std::make_unique<ChildProcess>(
        std::vector<std::string>{"dbus-daemon", "--config-file=" + FDir + "/bus.conf", "--nofork",
                                 "--nosyslog"},
        FDir + "/bus.log");
    if (!WaitUntil([] { return HasOwner("org.freedesktop.DBus"); }))
      throw std::runtime_error("dbus-daemon did not come up: " + ReadFile(FDir + "/bus.log"));
    if (!withTimedated) return;
    FMock = std::make_unique<ChildProcess>(
        std::vector<std::string>{kPython, "-m", "dbusmock", "--template", "timedated"},
        FDir + "/mock.log");
    if (!WaitUntil([] { return HasOwner(kTimedated); }))
      throw std::runtime_error("the timedated mock did not come up: " +
                               ReadFile(FDir + "/mock.log"));
  }
  ~PrivateSystemBus() {
    FMock.reset();
    FDaemon.reset();
    RemoveTree(FDir);
  }
  PrivateSystemBus(const PrivateSystemBus&) = delete;
  PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

  // Gives the mock's SetTime this Python body (dbusmock's AddMethod).
  void SetTimeDoes(const std::string& code) {
    Bus bus = OpenSystemBus();
    ASSERT_TRUE(bus);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int r =
        sd_bus_call_method(bus.get(), kTimedated, kTimedatedPath, kMock, "AddMethod", &error,
                           nullptr, "sssss", "", "SetTime", "xbb", "", code.c_str());
    EXPECT_GE(r, 0) << (error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
  }

  struct SetTimeCall {
    std::int64_t Usec = 0;
    bool Relative = false;
    bool Interactive = false;
  };
  // Every SetTime the mock took, with its arguments.
  std::vector<SetTimeCall> SetTimeCalls() {
    std::vector<SetTimeCall> calls;
    Bus bus = OpenSystemBus();
    EXPECT_TRUE(bus);
    if (!bus) return calls;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* raw = nullptr;
    const int r = sd_bus_call_method(bus.get(), kTimedated, kTimedatedPath, kMock, "GetMethodCalls",
                                     &error, &raw, "s", "SetTime");
    Message reply(raw);
    EXPECT_GE(r, 0) << (error.message != nullptr ? error.message : "");
    sd_bus_error_free(&error);
    if (r < 0) return calls;
    EXPECT_GT(sd_bus_message_enter_container(raw, 'a', "(tav)"), 0);
    while (sd_bus_message_enter_container(raw, 'r', "tav") > 0) {
      std::uint64_t when = 0;
      SetTimeCall call;
      int relative = 0, interactive = 0;
      EXPECT_GE(sd_bus_message_read(raw, "t", &when), 0);
      EXPECT_GE(sd_bus_message_enter_container(raw, 'a', "v"), 0);
      EXPECT_GE(sd_bus_message_read(raw, "v", "x", &call.Usec), 0);
      EXPECT_GE(sd_bus_message_read(raw, "v", "b", &relative), 0);
      EXPECT_GE(sd_bus_message_read(raw, "v", "b", &interactive), 0);
      EXPECT_GE(sd_bus_message_exit_container(raw), 0);
      EXPECT_GE(sd_bus_message_exit_container(raw), 0);
      call.Relative = relative != 0;
      call.Interactive = interactive != 0;
      calls.push_back(call);
    }
    return calls;
  }

 private:
  std::string FDir;
  std::string FAddress;
  ScopedEnv FEnv;
  std::unique_ptr<ChildProcess> FDaemon;
  std::unique_ptr<ChildProcess> FMock;
};

const TSystemTime kTime{2026, 3, 14, 6, 15, 9, 26, 535};

std::int64_t UsecOf(const TSystemTime& value) {
  timespec ts{};
  EXPECT_TRUE(LocalTimeToTimespec(value, ts));
  return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t RealtimeUsec() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return std::int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
}

class TimedatedClock : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(HoldsSysTimeAnywhere()); }
};

// ------------------------------------------------------------ the tests

// Relative: timedated moves the clock by the distance from the moment we
// asked, whenever polkit lets it.
TEST_F(TimedatedClock, AsksTimedatedToMoveTheClockInteractively) {
  PrivateSystemBus bus(true);
  const std::int64_t before = RealtimeUsec();
  const TClockSetting setting = TSystemClock().SetLocalTime(kTime);
  const std::int64_t after = RealtimeUsec();
  EXPECT_TRUE(setting.Set) << setting.Reason << ": " << setting.ErrorName << " "
                           << setting.ErrorMessage;
  const auto calls = bus.SetTimeCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_GE(calls[0].Usec, UsecOf(kTime) - after);
  EXPECT_LE(calls[0].Usec, UsecOf(kTime) - before);
  EXPECT_TRUE(calls[0].Relative);
  EXPECT_TRUE(calls[0].Interactive);
}

// What timedated answers when it will not: the clock stays as it is, and the
// refusal comes back in timedated's words. SetLocalClock's bool says only no.
TEST_F(TimedatedClock, ARefusalLeavesTheClockAndSaysWhy) {
  PrivateSystemBus bus(true);
  const struct {
    const char* Name;
    const char* Message;
  } refusals[] = {
      {"org.freedesktop.timedate1.AutomaticTimeSyncEnabled",
       "Automatic time synchronization is enabled"},
      {"org.freedesktop.DBus.Error.AccessDenied", "Permission denied"},
      {"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired",
       "Interactive authentication required."},
  };
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(refusal.Name);
    bus.SetTimeDoes(std::string("raise dbus.exceptions.DBusException('") + refusal.Message +
                    "', name='" + refusal.Name + "')");
    const TClockSetting setting = TSystemClock().SetLocalTime(kTime);
    EXPECT_FALSE(setting.Set);
    EXPECT_EQ(setting.Reason, ClockReason::TimedatedRefused);
    EXPECT_EQ(setting.ErrorName, refusal.Name);
    EXPECT_EQ(setting.ErrorMessage, refusal.Message);
    EXPECT_FALSE(SetLocalDateTime(SystemTimeToDateTime(kTime)));
  }
  EXPECT_EQ(bus.SetTimeCalls().size(), 2 * std::size(refusals));
}

// A socket that takes a connection and never says a word: the kernel
// completes a connection to a listening socket before anyone accepts it. As a
// bus it leaves sd-bus waiting for the answer to its authentication.
class SilentBusSocket {
 public:
  SilentBusSocket() : FDir(MakeTempDir("tolvane-silentbus")), FPath(FDir + "/bus_socket") {
    FSocket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::snprintf(address.sun_path, sizeof address.sun_path, "%s", FPath.c_str());
    if (FSocket < 0 ||
        ::bind(FSocket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(FSocket, 4) != 0)
      throw std::runtime_error("no listening socket at " + FPath);
  }
  ~SilentBusSocket() {
    ::close(FSocket);
    RemoveTree(FDir);
  }
  SilentBusSocket(const SilentBusSocket&) = delete;
  SilentBusSocket& operator=(const SilentBusSocket&) = delete;

  std::string Address() const { return "unix:path=" + FPath; }

 private:
  std::string FDir;
  std::string FPath;
  int FSocket = -1;
};

// A bus without timedated, no bus at all, a timedated that does not answer,
// and a bus that never speaks: each a no, with its own reason, and soon.
TEST_F(TimedatedClock, NoTimedatedNoBusOrNoAnswerIsANoInTime) {
  using std::chrono::steady_clock;
  {
    PrivateSystemBus bus(false);
    const TClockSetting setting = TSystemClock().SetLocalTime(kTime);
    EXPECT_FALSE(setting.Set);
    EXPECT_EQ(setting.Reason, ClockReason::NoTimedated);
    EXPECT_EQ(setting.ErrorName, "org.freedesktop.DBus.Error.ServiceUnknown");
  }
  {
    const std::string dir = MakeTempDir("tolvane-nobus");
    ScopedEnv nobody("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + dir + "/no_socket").c_str());
    const auto started = steady_clock::now();
    const TClockSetting setting = TSystemClock().SetLocalTime(kTime);
    EXPECT_LT(steady_clock::now() - started, std::chrono::seconds(1));
    EXPECT_FALSE(setting.Set);
    EXPECT_EQ(setting.Reason, ClockReason::NoSystemBus);
    EXPECT_EQ(setting.ErrorName, "");
    EXPECT_EQ(setting.ErrorMessage, "No such file or directory");
    RemoveTree(dir);
  }
  {
    PrivateSystemBus bus(true);
    bus.SetTimeDoes("import time; time.sleep(1.5)");
    const auto started = steady_clock::now();
    const TClockSetting setting =
        SetClockThroughTimedated(UsecOf(kTime), std::chrono::milliseconds(300));
    const auto took = steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1200));
    EXPECT_FALSE(setting.Set);
    EXPECT_EQ(setting.Reason, ClockReason::TimedatedSilent);
  }
  {
    // No call goes out before the authentication is done, so only the
    // deadline of our own wait can end this one.
    const SilentBusSocket silent;
    ScopedEnv named("DBUS_SYSTEM_BUS_ADDRESS", silent.Address().c_str());
    const auto started = steady_clock::now();
    const TClockSetting setting =
        SetClockThroughTimedated(UsecOf(kTime), std::chrono::milliseconds(300));
    const auto took = steady_clock::now() - started;
    EXPECT_GE(took, std::chrono::milliseconds(300));
    EXPECT_LT(took, std::chrono::milliseconds(1200));
    EXPECT_FALSE(setting.Set);
    EXPECT_EQ(setting.Reason, ClockReason::TimedatedSilent);
  }
}

// A process that holds CAP_SYS_TIME sets the clock itself and asks nobody.
// The capability path here is a recorder: no test calls clock_settime.
TEST_F(TimedatedClock, AProcessWithTheCapabilitySetsTheClockItselfFirst) {
  PrivateSystemBus bus(true);
  std::vector<timespec> recorded;
  const TCapabilitySetter previous =
      SetCapabilitySetter([&recorded](const timespec& ts) -> std::optional<TClockSetting> {
        recorded.push_back(ts);
        return TClockSetting{true, "", "", ""};
      });
  const TClockSetting setting = TSystemClock().SetLocalTime(kTime);
  SetCapabilitySetter(previous);
  EXPECT_TRUE(setting.Set);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(std::int64_t{recorded[0].tv_sec} * 1000000 + recorded[0].tv_nsec / 1000, UsecOf(kTime));
  EXPECT_TRUE(bus.SetTimeCalls().empty());
}

}  // namespace
