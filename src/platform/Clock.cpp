#include "Clock.h"

#include <dlfcn.h>
#include <sys/capability.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "ClockLinux.h"
#include "Exception.h"
#include "SysError.h"

namespace {

// libcap is loaded when the clock is first set, not linked: most runs never
// set it. Without the library, or without one of these functions, the process
// reads as not holding the capability, and the clock goes through timedated.
struct TLibCap {
  decltype(&cap_get_proc) GetProc = nullptr;
  decltype(&cap_get_flag) GetFlag = nullptr;
  decltype(&cap_set_flag) SetFlag = nullptr;
  decltype(&cap_set_proc) SetProc = nullptr;
  decltype(&cap_free) Free = nullptr;
  bool Loaded() const {
    return GetProc != nullptr && GetFlag != nullptr && SetFlag != nullptr && SetProc != nullptr &&
           Free != nullptr;
  }
};

template <typename F>
void Bind(void* library, const char* name, F& function) {
  function = reinterpret_cast<F>(dlsym(library, name));
}

TLibCap LoadLibCap() {
  TLibCap cap;
  // Kept loaded for the process's lifetime: the next setting needs it again.
  void* library = dlopen("libcap.so.2", RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return cap;
  Bind(library, "cap_get_proc", cap.GetProc);
  Bind(library, "cap_get_flag", cap.GetFlag);
  Bind(library, "cap_set_flag", cap.SetFlag);
  Bind(library, "cap_set_proc", cap.SetProc);
  Bind(library, "cap_free", cap.Free);
  return cap;
}

// Loaded once, by whichever thread sets the clock first.
const TLibCap& LibCap() {
  static const TLibCap cap = LoadLibCap();
  return cap;
}

// Holds CAP_SYS_TIME in the effective set for its lifetime and puts the
// effective set back as it was on every path out.
class SysTimeCapability {
 public:
  SysTimeCapability() {
    if (!lib_.Loaded()) return;
    caps_ = lib_.GetProc();
    if (caps_ == nullptr) return;
    cap_flag_value_t permitted = CAP_CLEAR;
    if (lib_.GetFlag(caps_, CAP_SYS_TIME, CAP_PERMITTED, &permitted) != 0 || permitted != CAP_SET)
      return;
    lib_.GetFlag(caps_, CAP_SYS_TIME, CAP_EFFECTIVE, &previous_);
    if (previous_ == CAP_SET) {
      held_ = true;
      return;
    }
    const cap_value_t value = CAP_SYS_TIME;
    if (lib_.SetFlag(caps_, CAP_EFFECTIVE, 1, &value, CAP_SET) != 0) return;
    if (lib_.SetProc(caps_) != 0) return;
    raised_ = true;
    held_ = true;
  }
  ~SysTimeCapability() {
    if (raised_) {
      const cap_value_t value = CAP_SYS_TIME;
      lib_.SetFlag(caps_, CAP_EFFECTIVE, 1, &value, CAP_CLEAR);
      lib_.SetProc(caps_);
    }
    if (caps_ != nullptr) lib_.Free(caps_);
  }
  SysTimeCapability(const SysTimeCapability&) = delete;
  SysTimeCapability& operator=(const SysTimeCapability&) = delete;
  bool Held() const { return held_; }

 private:
  const TLibCap& lib_ = LibCap();
  cap_t caps_ = nullptr;
  cap_flag_value_t previous_ = CAP_CLEAR;
  bool raised_ = false;
  bool held_ = false;
};

TCapabilitySetter& InstalledCapabilitySetter() {
  static TCapabilitySetter setter;
  return setter;
}

}  // namespace

TCapabilitySetter SetCapabilitySetter(TCapabilitySetter setter) {
  return std::exchange(InstalledCapabilitySetter(), std::move(setter));
}

std::optional<TClockSetting> SetClockWithCapability(const timespec& ts) {
  SysTimeCapability capability;
  if (!capability.Held()) return std::nullopt;
  TClockSetting setting;
  if (clock_settime(CLOCK_REALTIME, &ts) == 0) {
    setting.Set = true;
  } else {
    setting.Reason = ClockReason::SystemRefused;
    // errno is read while capability is still alive, because its destructor makes calls that may
    // overwrite it.
    setting.ErrorMessage = SysErrorText(errno);
  }
  return setting;
}

namespace {

TDateTime LocalDateTime(const timespec& ts) {
  std::tm tm{};
  localtime_r(&ts.tv_sec, &tm);
  return EncodeDateTime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                        tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
}

}  // namespace

TDateTime TSystemClock::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return LocalDateTime(ts);
}

TClockReading TSystemClock::Read() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return {LocalDateTime(ts), std::int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec};
}

std::int64_t TSystemClock::ResolutionNanoseconds() {
  timespec res{};
  if (clock_getres(CLOCK_REALTIME, &res) != 0) return 1000000;
  const std::int64_t ns = std::int64_t{res.tv_sec} * 1000000000 + res.tv_nsec;
  return ns > 0 ? ns : 1;
}

int TSystemClock::TimeZoneBias() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  errno = 0;
  if (localtime_r(&now, &tm) == nullptr)
    throw EIdException(SysErrorText(errno != 0 ? errno : EINVAL));
  return static_cast<int>(-tm.tm_gmtoff / 60);
}

bool LocalTimeToTimespec(const TSystemTime& value, timespec& ts) {
  const std::time_t now = std::time(nullptr);
  std::tm current{};
  if (localtime_r(&now, &current) == nullptr) return false;
  std::tm tm{};
  tm.tm_year = value.Year - 1900;
  tm.tm_mon = value.Month - 1;
  tm.tm_mday = value.Day;
  tm.tm_hour = value.Hour;
  tm.tm_min = value.Minute;
  tm.tm_sec = value.Second;
  // The wall-clock fields read as if they were UTC, then moved by the offset
  // in force now.
  errno = 0;
  const std::time_t asUtc = timegm(&tm);
  // -1 is also the valid instant one second before the epoch, so only errno, cleared above, tells
  // a failure from it.
  if (asUtc == static_cast<std::time_t>(-1) && errno != 0) return false;
  // With an offset of 7200, 12:00 local was read as 12:00 UTC and becomes 10:00 UTC.
  ts.tv_sec = asUtc - current.tm_gmtoff;
  ts.tv_nsec = static_cast<long>(value.Millisecond) * 1000000L;
  return true;
}

TClockSetting TSystemClock::SetLocalTime(const TSystemTime& value) {
  timespec ts{};
  if (!LocalTimeToTimespec(value, ts)) return {false, ClockReason::OutOfRange, "", ""};
  const TCapabilitySetter& installed = InstalledCapabilitySetter();
  if (const std::optional<TClockSetting> setting =
          installed ? installed(ts) : SetClockWithCapability(ts))
    return *setting;
  // timedated is asked for the distance from now, which it applies when it
  // may (ClockLinux.h).
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const auto usec = [](const timespec& t) {
    return std::int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
  };
  // A negative distance moves the clock back. A target 5.25 s ahead of now is passed as 5250000.
  return SetClockThroughTimedated(usec(ts) - usec(now));
}
