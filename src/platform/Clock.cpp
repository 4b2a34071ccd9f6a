#include "Clock.h"

#include <sys/capability.h>

#include <cerrno>
#include <ctime>
#include <utility>

#include "ClockLinux.h"
#include "Exception.h"
#include "SysError.h"

namespace {

// Holds CAP_SYS_TIME in the effective set for its lifetime and puts the
// effective set back as it was on every path out.
class SysTimeCapability {
 public:
  SysTimeCapability() {
    caps_ = cap_get_proc();
    if (caps_ == nullptr) return;
    cap_flag_value_t permitted = CAP_CLEAR;
    if (cap_get_flag(caps_, CAP_SYS_TIME, CAP_PERMITTED, &permitted) != 0 || permitted != CAP_SET)
      return;
    cap_get_flag(caps_, CAP_SYS_TIME, CAP_EFFECTIVE, &previous_);
    if (previous_ == CAP_SET) {
      held_ = true;
      return;
    }
    const cap_value_t value = CAP_SYS_TIME;
    if (cap_set_flag(caps_, CAP_EFFECTIVE, 1, &value, CAP_SET) != 0) return;
    if (cap_set_proc(caps_) != 0) return;
    raised_ = true;
    held_ = true;
  }
  ~SysTimeCapability() {
    if (raised_) {
      const cap_value_t value = CAP_SYS_TIME;
      cap_set_flag(caps_, CAP_EFFECTIVE, 1, &value, CAP_CLEAR);
      cap_set_proc(caps_);
    }
    if (caps_ != nullptr) cap_free(caps_);
  }
  SysTimeCapability(const SysTimeCapability&) = delete;
  SysTimeCapability& operator=(const SysTimeCapability&) = delete;
  bool Held() const { return held_; }

 private:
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
  if (asUtc == static_cast<std::time_t>(-1) && errno != 0) return false;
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
  return SetClockThroughTimedated(usec(ts) - usec(now));
}
