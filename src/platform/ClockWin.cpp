// The system's clock on Windows: GetLocalTime, GetTimeZoneInformation, and
// SetLocalTime with the system-time privilege enabled only around the call.
#include <windows.h>

#include "Clock.h"
#include "Exception.h"
#include "SysError.h"

namespace {

// Enables SE_SYSTEMTIME_NAME in the process token for its lifetime and puts
// the token's previous state back on every path out. An account that does not
// hold the privilege gets a token whose adjustment "succeeds" without
// assigning it; SetLocalTime then fails on its own, which is the answer.
class SystemTimePrivilege {
 public:
  SystemTimePrivilege() {
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                            &FToken)) {
      FToken = nullptr;
      return;
    }
    TOKEN_PRIVILEGES enable{};
    if (!::LookupPrivilegeValueW(nullptr, SE_SYSTEMTIME_NAME, &enable.Privileges[0].Luid)) return;
    enable.PrivilegeCount = 1;
    enable.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    DWORD previousLength = 0;
    if (!::AdjustTokenPrivileges(FToken, FALSE, &enable, sizeof FPrevious, &FPrevious,
                                 &previousLength))
      return;
    FEnabled = true;
  }
  ~SystemTimePrivilege() {
    if (FEnabled) ::AdjustTokenPrivileges(FToken, FALSE, &FPrevious, 0, nullptr, nullptr);
    if (FToken != nullptr) ::CloseHandle(FToken);
  }
  SystemTimePrivilege(const SystemTimePrivilege&) = delete;
  SystemTimePrivilege& operator=(const SystemTimePrivilege&) = delete;
  // The token is open and the privilege asked for; false: leave the clock.
  bool Enabled() const { return FEnabled; }

 private:
  HANDLE FToken = nullptr;
  TOKEN_PRIVILEGES FPrevious{};
  bool FEnabled = false;
};

}  // namespace

TDateTime TSystemClock::Now() {
  SYSTEMTIME st{};
  ::GetLocalTime(&st);
  return EncodeDateTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond,
                        st.wMilliseconds);
}

TClockReading TSystemClock::Read() {
  // Two readings a few microseconds apart: the local one only ever names
  // the millisecond, the precise one is what is measured with.
  TClockReading reading;
  reading.Local = Now();
  FILETIME ft{};
  ::GetSystemTimePreciseAsFileTime(&ft);
  // 100 ns units since 1601-01-01; 1970 is 11644473600 s later.
  const std::int64_t ticks =
      static_cast<std::int64_t>((std::uint64_t{ft.dwHighDateTime} << 32) | ft.dwLowDateTime);
  reading.UtcNanoseconds = (ticks - std::int64_t{116444736000000000}) * 100;
  return reading;
}

std::int64_t TSystemClock::ResolutionNanoseconds() { return 100; }

int TSystemClock::TimeZoneBias() {
  TIME_ZONE_INFORMATION tz{};
  switch (::GetTimeZoneInformation(&tz)) {
    case TIME_ZONE_ID_UNKNOWN:
      return static_cast<int>(tz.Bias);
    case TIME_ZONE_ID_STANDARD:
      return static_cast<int>(tz.Bias + tz.StandardBias);
    case TIME_ZONE_ID_DAYLIGHT:
      return static_cast<int>(tz.Bias + tz.DaylightBias);
    default:
      throw EIdException(SysErrorText(static_cast<int>(::GetLastError())));
  }
}

TClockSetting TSystemClock::SetLocalTime(const TSystemTime& value) {
  SYSTEMTIME st{};
  st.wYear = static_cast<WORD>(value.Year);
  st.wMonth = static_cast<WORD>(value.Month);
  st.wDayOfWeek = static_cast<WORD>(value.DayOfWeek);
  st.wDay = static_cast<WORD>(value.Day);
  st.wHour = static_cast<WORD>(value.Hour);
  st.wMinute = static_cast<WORD>(value.Minute);
  st.wSecond = static_cast<WORD>(value.Second);
  st.wMilliseconds = static_cast<WORD>(value.Millisecond);
  // A year SYSTEMTIME cannot hold is refused here rather than wrapped.
  if (value.Year < 1601 || value.Year > 30827) return {false, ClockReason::OutOfRange, "", ""};
  SystemTimePrivilege privilege;
  if (!privilege.Enabled() || ::SetLocalTime(&st) == 0)
    return {false, ClockReason::SystemRefused, "",
            SysErrorText(static_cast<int>(::GetLastError()))};
  return {true, "", "", ""};
}
