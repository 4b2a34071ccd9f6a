// Every test and benchmark program runs in a network namespace of its own,
// entered at its start (TestMain.cpp, the benchmarks' main). Inside there is
// only a loopback interface, so:
//   - nothing a test adds to lo or binds is seen by any other program;
//   - no datagram or name query can leave: there is no route beyond lo;
//   - whatever a test leaves behind goes with the namespace, which goes with
//     its last process (and ChildProcess ends every server with the test
//     process that started it, even one killed with SIGKILL).
// Root enters a namespace of its own directly; any other user does so inside a
// user namespace where it is root, when the kernel allows that (there,
// in.tftpd cannot drop its groups and so does not serve: the TFTP tests with
// the real server need root).
#pragma once

#include <string>

// The system bus address every test and benchmark program, and all it
// starts, sees: a path that cannot exist (/dev/null is no folder), so no
// listener. A program that may not set the clock itself asks
// systemd-timedated on the system bus, and a whole-program run (no
// CAP_SYS_TIME, maybe root, whom polkit lets) would set this machine's clock
// there. The system bus sits on a file system path, which a network namespace
// does not hide. A test of that path starts a bus of its own and names it.
inline constexpr char kNoSystemBus[] = "unix:path=/dev/null/no-system-bus";

// The IPv6 addresses besides ::1 that lo of the namespace holds: a unique
// local network (fd00::/8) of the tests' own. Only ever used inside the
// namespace: outside it, such an address may be on the machine's network.
inline constexpr const char* kIsolatedIPv6[] = {"fd00:7e57::1", "fd00:7e57::2"};

// Moves this process into a fresh network namespace with lo up, holding
// 127.0.0.1, 127.0.0.2, ::1 and kIsolatedIPv6, and points
// DBUS_SYSTEM_BUS_ADDRESS at
// kNoSystemBus. Must run before the process starts any thread. Raises
// std::runtime_error when the namespace cannot be made; a test must then not
// run at all.
void IsolateNetwork();

// True once IsolateNetwork() has succeeded in this process.
bool NetworkIsolated();

// Adds address (a 127.x.y.z address, or one of fd00::/8) to lo of this
// process's own namespace, unless lo has it already. named listens only on
// addresses that an interface holds, while the rest of 127.0.0.0/8 is routed
// to lo without being listed (and no IPv6 address is but those added).
// Raises unless the process is isolated: the machine's own lo is never
// touched.
void AddLoopbackAddress(const std::string& address);
