#!/usr/bin/env bash
# The demo of `bash scripts/run --demo`, without a display (the window
# offscreen): its servers come up, its INI makes the window's checks show
# every kind of line (seen through tolvane-check on the same INI), and closing
# the window stops the servers and removes the demo's folder. A demo killed
# with SIGKILL leaves nothing behind either: no folder, no server, no address.
#
# The demo makes a network namespace of its own for its servers, and a mount
# namespace for its files.
# usage: demo_test.sh <tolvane-demo> <tolvane-check>
set -uo pipefail
# The programs started here ask systemd-timedated to set the clock when they
# lack CAP_SYS_TIME: they get a system bus that cannot exist.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null/no-system-bus
demo=$1
check=$2
out=$(mktemp /tmp/tolvane-demo-test.XXXXXX)
fail() { echo "FAIL: $*" >&2; cat "$out" >&2; kill "$pid" 2>/dev/null; wait "$pid"; rm -f "$out"; exit 1; }

# Starts the demo: its PID in pid, its INI in ini.
start_demo() {
  : >"$out"
  QT_QPA_PLATFORM=offscreen "$demo" >"$out" 2>&1 &
  pid=$!
  for _ in $(seq 300); do grep -q "INI: " "$out" && break; kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
  ini=$(sed -n "s/^The window's INI: \(.*\) (your own INI is not used)\.$/\1/p" "$out")
  [ -n "$ini" ] || fail "the demo did not come up"
  case $ini in */tolvane-demo-*/Tolvane.ini) ;; *) fail "the demo's INI is not its own: $ini" ;; esac
}
start_demo
# The window runs without CAP_SYS_TIME.
window=$(pgrep -P "$pid" -f '/Tolvane$' | head -n 1)
[ -n "$window" ] || fail "no window"
python3 - "$window" <<'PY' || fail "the window may set the clock"
import sys
caps = [l.split()[1] for l in open(f"/proc/{sys.argv[1]}/status") if l.startswith("Cap")]
sys.exit(0 if all(int(c, 16) & (1 << 25) == 0 for c in caps) else 1)
PY

# (The raw AAAA address holds zero bytes; the shell cannot keep them.)
# tolvane-check goes into the demo's own namespaces, where its servers and its
# INI are.
run() {
  nsenter --net="/proc/$pid/ns/net" --mount="/proc/$pid/ns/mnt" capsh --drop=cap_sys_time -- -c \
    "exec env LC_ALL=C.UTF-8 '$check' --ini '$ini' $1" | tr -d '\0'
}
centrex=$(run centrex)
for line in 'Filesize=851' '^Checking date and time on NTP 127.0.0.12 .* ... OK$' \
            '^SOA:$' '^NS: ' '^A: ' '^MX:$' '^TXT:$' '^HINFO:$' '^MINFO:$' '^WKS:$' '^PTR:$' \
            '^MB:$' '^MG:$' '^MR:$' '^?:$' '^NAME:$' '^Error TimedOut$'; do
  grep -q -- "$line" <<<"$centrex" || fail "centrex shows no line like '$line':
$centrex"
done
connect=$(run connect)
grep -qx 'Checking 127.0.0.11 ... Error' <<<"$connect" || fail "connect: no missing file:
$connect"
grep -qx 'Checking date and time on NTP 127.0.0.17 ... Error' <<<"$connect" ||
  fail "connect: no silent NTP server"

# Closing the window ends the demo and its servers.
children=$(pgrep -P "$pid" | tr '\n' ' ')
kill "$window"
for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.2; done
kill -0 "$pid" 2>/dev/null && fail "the demo goes on after the window was closed"
wait "$pid"
for child in $children; do kill -0 "$child" 2>/dev/null && fail "process $child still runs"; done
[ ! -e "$(dirname "$ini")" ] || fail "the demo's folder is still there"

# Killed with SIGKILL, the demo cleans nothing up itself. Its folders (the
# window's and the servers', named on their command lines) are then in none
# of this machine's folders, neither where the demo saw them nor in /tmp.
start_demo
children=$(pgrep -P "$pid" | tr '\n' ' ')
[ -n "$children" ] || fail "the demo has no servers"
folders=$(dirname "$ini")
for child in $children; do
  folders+=" $(tr '\0' '\n' <"/proc/$child/cmdline" | grep -o '^.*/tolvane-[a-z]*-[^/]*' | sort -u | tr '\n' ' ')"
done
[ "$(wc -w <<<"$folders")" -ge 5 ] || fail "not every folder of the demo was found: $folders"
kill -KILL "$pid"
wait "$pid" 2>/dev/null
for child in $children; do
  for _ in $(seq 50); do kill -0 "$child" 2>/dev/null || break; sleep 0.1; done
  kill -0 "$child" 2>/dev/null && fail "process $child ($(cat /proc/"$child"/comm)) outlived the killed demo"
done
for folder in $folders; do
  [ ! -e "$folder" ] || fail "the killed demo left $folder behind"
  [ ! -e "/tmp/${folder##*/}" ] || fail "the killed demo left /tmp/${folder##*/} behind"
done
ip -4 -o addr show dev lo | grep -E '127\.0\.0\.1[1-7]/' &&
  fail "the killed demo left an address on lo"
rm -f "$out"
echo "demo: servers, every kind of report line, and all gone with the window or a killed demo"
