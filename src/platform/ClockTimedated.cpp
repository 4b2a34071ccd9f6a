// Setting the clock through systemd-timedated, for a process without
// CAP_SYS_TIME. sd-bus speaks D-Bus; this file only says what to ask and
// bounds the wait.
//
// One connection per setting, opened and closed here: the clock is set once
// per NTP check, and a connection kept open would remember a bus that has
// gone since. Everything is driven by one loop with one deadline, because
// sd-bus's own waits are longer than the window may hang: a call's reply
// time-out only starts once the connection is up, and until then sd-bus
// waits for the bus to answer its authentication for up to 90 s.
//
// libsystemd is loaded here, when the clock is first set this way, and not
// linked: a program that never sets the clock (tolvane-check, started anew
// for every check) should not load it and the five libraries under it. The
// header gives only the types and the error names.
#include <dlfcn.h>
#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>

#include "ClockLinux.h"
#include "SysError.h"

namespace {

constexpr char kTimedated[] = "org.freedesktop.timedate1";
constexpr char kTimedatedPath[] = "/org/freedesktop/timedate1";

// The sd-bus functions this file calls, bound by name from libsystemd.so.0
// (the soname, so that no development package is needed to run).
struct TSdBus {
  decltype(&sd_bus_open_system) OpenSystem = nullptr;
  decltype(&sd_bus_close_unref) CloseUnref = nullptr;
  decltype(&sd_bus_message_new_method_call) NewMethodCall = nullptr;
  decltype(&sd_bus_message_append) Append = nullptr;
  decltype(&sd_bus_message_set_allow_interactive_authorization) AllowInteractive = nullptr;
  decltype(&sd_bus_message_unref) MessageUnref = nullptr;
  decltype(&sd_bus_message_get_error) GetError = nullptr;
  decltype(&sd_bus_call_async) CallAsync = nullptr;
  decltype(&sd_bus_slot_unref) SlotUnref = nullptr;
  decltype(&sd_bus_process) Process = nullptr;
  decltype(&sd_bus_wait) Wait = nullptr;
  // Empty when every function is bound, else why not.
  std::string Missing;
};

template <typename F>
void Bind(void* library, const char* name, F& function, std::string& missing) {
  function = reinterpret_cast<F>(dlsym(library, name));
  if (function == nullptr && missing.empty())
    missing = std::string("libsystemd.so.0 has no ") + name;
}

TSdBus LoadSdBus() {
  TSdBus bus;
  // Kept loaded for the process's lifetime: the next setting needs it again,
  // and unloading a library that may have started threads is not safe.
  void* library = dlopen("libsystemd.so.0", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = dlerror();
    bus.Missing = why != nullptr ? why : "libsystemd.so.0 cannot be loaded";
    return bus;
  }
  std::string& m = bus.Missing;
  Bind(library, "sd_bus_open_system", bus.OpenSystem, m);
  Bind(library, "sd_bus_close_unref", bus.CloseUnref, m);
  Bind(library, "sd_bus_message_new_method_call", bus.NewMethodCall, m);
  Bind(library, "sd_bus_message_append", bus.Append, m);
  Bind(library, "sd_bus_message_set_allow_interactive_authorization", bus.AllowInteractive, m);
  Bind(library, "sd_bus_message_unref", bus.MessageUnref, m);
  Bind(library, "sd_bus_message_get_error", bus.GetError, m);
  Bind(library, "sd_bus_call_async", bus.CallAsync, m);
  Bind(library, "sd_bus_slot_unref", bus.SlotUnref, m);
  Bind(library, "sd_bus_process", bus.Process, m);
  Bind(library, "sd_bus_wait", bus.Wait, m);
  return bus;
}

// Loaded once, by whichever thread sets the clock first.
const TSdBus& SdBus() {
  static const TSdBus bus = LoadSdBus();
  return bus;
}

struct TCallState {
  bool Done = false;
  TClockSetting Setting;
};

bool IsOneOf(const char* name, std::initializer_list<const char*> names) {
  for (const char* n : names)
    if (std::strcmp(name, n) == 0) return true;
  return false;
}

// The reply, or the error sd-bus makes up when the reply cannot come.
int OnReply(sd_bus_message* reply, void* userdata, sd_bus_error*) {
  auto& state = *static_cast<TCallState*>(userdata);
  state.Done = true;
  const sd_bus_error* error = SdBus().GetError(reply);
  if (error == nullptr) {
    state.Setting.Set = true;
    return 0;
  }
  const char* name = error->name != nullptr ? error->name : "";
  state.Setting.ErrorName = name;
  state.Setting.ErrorMessage = error->message != nullptr ? error->message : "";
  if (IsOneOf(name, {SD_BUS_ERROR_SERVICE_UNKNOWN, SD_BUS_ERROR_NAME_HAS_NO_OWNER}))
    state.Setting.Reason = ClockReason::NoTimedated;
  else if (IsOneOf(name, {SD_BUS_ERROR_NO_REPLY, SD_BUS_ERROR_TIMEOUT}))
    state.Setting.Reason = ClockReason::TimedatedSilent;
  else
    state.Setting.Reason = ClockReason::TimedatedRefused;
  return 0;
}

TClockSetting NoBus(int negativeErrno) {
  return {false, ClockReason::NoSystemBus, "", SysErrorText(-negativeErrno)};
}

}  // namespace

TClockSetting SetClockThroughTimedated(std::int64_t usecAhead, std::chrono::milliseconds timeout) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point deadline = Clock::now() + timeout;

  const TSdBus& sd = SdBus();
  if (!sd.Missing.empty()) return {false, ClockReason::NoSystemBus, "", sd.Missing};

  // sd_bus_open_system takes DBUS_SYSTEM_BUS_ADDRESS when it is set: tests
  // point it at a bus of their own, or at none.
  sd_bus* bus = nullptr;
  if (const int r = sd.OpenSystem(&bus); r < 0) return NoBus(r);
  sd_bus_message* call = nullptr;
  sd_bus_slot* slot = nullptr;
  TCallState state;
  // Closed, not flushed: a bus that does not read must not hold us here.
  struct TRelease {
    const TSdBus& Sd;
    sd_bus*& Bus;
    sd_bus_message*& Call;
    sd_bus_slot*& Slot;
    ~TRelease() {
      Sd.SlotUnref(Slot);
      Sd.MessageUnref(Call);
      Sd.CloseUnref(Bus);
    }
  } release{sd, bus, call, slot};

  int r = sd.NewMethodCall(bus, &call, kTimedated, kTimedatedPath, kTimedated, "SetTime");
  // Relative (see ClockLinux.h), and interactive: polkit may ask the user
  // for an administrator's password. The message's own flag says the same to
  // the bus.
  if (r >= 0) r = sd.Append(call, "xbb", usecAhead, 1, 1);
  if (r >= 0) r = sd.AllowInteractive(call, 1);
  if (r < 0) return NoBus(r);
  const auto timeoutUsec = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(timeout).count());
  if (r = sd.CallAsync(bus, &slot, call, OnReply, &state, timeoutUsec); r < 0) return NoBus(r);

  while (!state.Done) {
    r = sd.Process(bus, nullptr);
    if (state.Done) break;
    if (r < 0) return NoBus(r);
    if (r > 0) continue;
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {false, ClockReason::TimedatedSilent, "", ""};
    r = sd.Wait(bus, static_cast<std::uint64_t>(left.count()));
    if (r < 0 && r != -EINTR) return NoBus(r);
  }
  return state.Setting;
}
