// The two ways Linux sets the clock, in the order TSystemClock::SetLocalTime
// tries them, and the seam that lets a test stand in for the first.
//
// A process that holds CAP_SYS_TIME may set the clock itself. Any other asks
// systemd-timedated on the system bus, which lets polkit decide: on a desktop
// it asks for an administrator's password, as Windows asks a standard user
// for one. The program file carries no capability: a user's own INI names the
// NTP server, and a capable process would load whatever Qt plugins that user
// points it at.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>

#include "Clock.h"

// clock_settime with CAP_SYS_TIME raised in the effective set only around the
// call, when the process holds it in its permitted set; nullopt when it does
// not (the clock then goes through timedated).
std::optional<TClockSetting> SetClockWithCapability(const timespec& ts);

// How long the program waits for timedated: the time-out sd-bus gives a call
// by default, so what timedatectl waits for the same answer. Long enough for
// an administrator to type a password into polkit's dialog, and no longer,
// since a stop cannot break off this wait and a timedated that hangs must
// not hold the run.
inline constexpr std::chrono::milliseconds kTimedatedTimeout = std::chrono::seconds(25);

// Asks systemd-timedated (org.freedesktop.timedate1 on the system bus, which
// DBUS_SYSTEM_BUS_ADDRESS may name) to move the clock by usecAhead
// microseconds: SetTime(usecAhead, relative true, interactive true). Relative,
// because timedated applies it when polkit has said yes, which may be many
// seconds after we asked: an absolute time would be set late by however long
// the administrator took to type the password. The whole exchange,
// connecting included, ends within timeout.
TClockSetting SetClockThroughTimedated(std::int64_t usecAhead,
                                       std::chrono::milliseconds timeout = kTimedatedTimeout);

// What TSystemClock::SetLocalTime tries first. Tests put a recorder here so
// that the capability path is seen without calling clock_settime. An empty
// function: SetClockWithCapability again. Returns the previous one.
using TCapabilitySetter = std::function<std::optional<TClockSetting>(const timespec&)>;
TCapabilitySetter SetCapabilitySetter(TCapabilitySetter setter);
