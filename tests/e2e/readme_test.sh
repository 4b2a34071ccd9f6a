#!/usr/bin/env bash
# The README's two commands, typed as a user types them at the top of the
# checkout, on a display of their own (Xvfb):
#   bash scripts/run --demo   its window's first Start shows the TFTP file's
#                             size and the DNS records of the demo's servers;
#                             closing the window ends the demo and its servers;
#   bash scripts/run          its window (its INI the default configuration:
#                             Start is never pressed) shows the help text and
#                             writes its INI beside itself; closing the window
#                             ends the command.
# Each command starts its program from where the build puts it, so a program
# that moved breaks this test as it would break the README.
#
# With a build folder the commands use that build (TOLVANE_RUN_BUILD, see
# scripts/run), already made by the suite, and build nothing anew; without
# one they configure and build build-demo/ and build-app/ of the checkout, as
# on a user's first run (minutes).
#
# Run it in a network namespace of its own (scripts/in-netns): the window of
# the default configuration is then reachable by nothing and reaches nothing.
# usage: readme_test.sh <checkout> [<build folder>]
set -uo pipefail
top=$1
build=${2:-}
# Whatever the programs started here may try, they reach no systemd-timedated.
export DBUS_SYSTEM_BUS_ADDRESS=unix:path=/dev/null/no-system-bus
# A user's X session: the window comes up on the display below (xcb).
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
export LC_ALL=C.UTF-8
if [ -n "$build" ]; then
  export TOLVANE_RUN_BUILD=$build
  bin=$build/bin
  limit=300
  logs=$build/output/readme_test
else
  unset TOLVANE_RUN_BUILD
  bin=$top/build-app/bin
  limit=3600
  logs=$top/build-demo/output/readme_test
fi
mkdir -p "$logs"
work=$(mktemp -d /tmp/tolvane-readme.XXXXXX)
# A session's own runtime folder, as a desktop gives it, which Qt would
# otherwise make in /tmp and leave there.
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 0700 "$XDG_RUNTIME_DIR"
# And a session bus that is not there: without one, the window's first D-Bus
# call would start a bus for the display and leave a file in ~/.dbus.
export DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-session-bus
pids=()
made_ini=
# A process's descendants, deepest first.
descendants() {
  local child
  for child in $(pgrep -P "$1"); do
    descendants "$child"
    echo "$child"
  done
}
# Ends what this test started, by PID: the command first (the demo stops its
# servers itself), then whatever it had started that is left (a build, when
# the test failed before the program came up).
cleanup() {
  local pid left p
  for pid in "${pids[@]}"; do
    left=$(descendants "$pid")
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    for p in $left; do kill "$p" 2>/dev/null; done
  done
  [ -n "$made_ini" ] && rm -f "$made_ini"
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  for log in "$logs"/*.log; do echo "--- $log" >&2; tail -n 40 "$log" >&2; done
  exit 1
}

# The commands as the README shows them, so that this test and the README
# cannot part.
for command in 'bash scripts/run' 'bash scripts/run --demo'; do
  grep -qx "    $command" "$top/README.md" || fail "README.md no longer shows '$command'"
done

# ------------------------------------------------------------------ helpers

# Waits up to limit seconds for the window titled Tolvane while the process
# pid runs; window gets its id, width and height its size.
wait_window() {  # pid, what
  local end=$((SECONDS + limit))
  window=
  while [ $SECONDS -lt $end ]; do
    kill -0 "$1" 2>/dev/null || fail "$2 ended before its window showed"
    window=$(xdotool search --onlyvisible --name '^Tolvane$' 2>/dev/null | head -n 1)
    [ -n "$window" ] && break
    sleep 0.2
  done
  [ -n "$window" ] || fail "no window of $2 within $limit s"
  width=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^WIDTH=//p')
  height=$(xdotool getwindowgeometry --shell "$window" | sed -n 's/^HEIGHT=//p')
  # The clicks below go by the window's layout: Start at the top, the status
  # bar at the bottom, far apart.
  if [ "${width:-0}" -lt 300 ] || [ "${height:-0}" -lt 300 ]; then
    fail "$2's window is only ${width}x$height"
  fi
  # The window's process, started by the command, never may set the clock.
  local name mask sets=0
  while read -r name mask; do
    case $name in
      Cap*:) sets=$((sets + 1)); (((0x$mask >> 25) & 1)) && fail "the window of $2 holds CAP_SYS_TIME" ;;
    esac
  done <"/proc/$(xdotool getwindowpid "$window")/status"
  [ $sets -eq 5 ] || fail "the capabilities of the window of $2 were not found"
}

click() { xdotool windowfocus --sync "$window" mousemove --window "$window" "$1" "$2" click 1; }

# Waits for the run that a click on Start began to end: the window's title
# names the check that goes during a run ("Tolvane - Checking ...") and is
# "Tolvane" again after it. The demo's run waits 4 s for its silent DNS
# server, long enough to be seen going.
wait_run_end() {
  local end=$((SECONDS + 10))
  while [ $SECONDS -lt $end ] && [ "$(xdotool getwindowname "$window")" = Tolvane ]; do
    sleep 0.05
  done
  end=$((SECONDS + 120))
  while [ $SECONDS -lt $end ] && [ "$(xdotool getwindowname "$window")" != Tolvane ]; do
    sleep 0.2
  done
  [ "$(xdotool getwindowname "$window")" = Tolvane ] || fail "the run did not end"
}

copies=0
# Copies the whole report (click into it, Ctrl+A, Ctrl+C) into report; the
# clipboard first holds a marker of another client, and the copy is there
# once that marker is gone.
copy_report() {
  copies=$((copies + 1))
  local marker="(readme test: not copied yet $copies)" end=$((SECONDS + 120))
  printf %s "$marker" | xclip -i -selection clipboard >/dev/null
  click $((width / 2)) $((height / 2))
  xdotool windowfocus --sync "$window" key ctrl+a ctrl+c
  report=$marker
  while [ $SECONDS -lt $end ] && [ "$report" = "$marker" ]; do
    report=$(timeout 60 xclip -o -selection clipboard -t UTF8_STRING 2>/dev/null | tr -d '\r\0')
    [ "$report" = "$marker" ] && sleep 0.2
  done
  [ "$report" != "$marker" ] || fail "nothing was copied from the window"
  printf '%s\n' "$report" >"$logs/copy$copies.txt"
}

# Closes the window as its close button does: the window manager's
# WM_DELETE_WINDOW message (there is no window manager on this display).
close_window() {
  python3 - "$window" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]
class XEvent(ctypes.Union):
    _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                         ctypes.POINTER(XEvent)]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
if not d:
    sys.exit("cannot open the display")
window = int(sys.argv[1])
e = XEvent()
e.xclient.type = 33  # ClientMessage
e.xclient.window = window
e.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.xclient.format = 32
e.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
if not x.XSendEvent(d, window, 0, 0, ctypes.byref(e)):
    sys.exit("cannot send WM_DELETE_WINDOW")
x.XCloseDisplay(d)
PY
}

# Waits for the command's process to end after its window was closed;
# fails unless it ended, with status 0.
wait_end() {  # pid, what
  local end=$((SECONDS + 60))
  while kill -0 "$1" 2>/dev/null && [ $SECONDS -lt $end ]; do sleep 0.2; done
  kill -0 "$1" 2>/dev/null && fail "$2 goes on after its window was closed"
  wait "$1"
  local rc=$?
  [ $rc -eq 0 ] || fail "$2 ended with status $rc"
}

# -------------------------------------------------------------- the display
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" \
  >"$logs/xvfb.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
[ -s "$work/display" ] || fail "Xvfb did not start"
DISPLAY=:$(head -n 1 "$work/display")
export DISPLAY

# ----------------------------------------------------------------- the demo
cd "$top" || fail "no checkout at $top"
capsh --drop=cap_sys_time -- -c 'exec bash scripts/run --demo' >"$logs/demo.log" 2>&1 &
demo=$!
pids+=("$demo")
wait_window "$demo" "bash scripts/run --demo"
# Its servers and its window: what closing the window must end.
children=$(pgrep -P "$demo" | tr '\n' ' ')
click 32 13  # Start, profile centrex
wait_run_end
copy_report
for line in '^Checking 127\.0\.0\.11 \.\.\. OK$' '^Filesize=851$' \
            '^Checking date and time on NTP 127\.0\.0\.12 .* \.\.\. OK$' \
            '^Check DNS 127\.0\.0\.13 for ' '^A: 192\.0\.2\.10$' '^SOA:$' '^MX:$' '^TXT:$' \
            '^Check DNS 127\.0\.0\.14 for ' '^NAME:$' \
            '^Check DNS 127\.0\.0\.17 for ' '^Error TimedOut$'; do
  grep -q -- "$line" <<<"$report" || fail "the demo's report has no line like '$line':
$report"
done
close_window
wait_end "$demo" "bash scripts/run --demo"
for child in $children; do
  kill -0 "$child" 2>/dev/null && fail "the demo's process $child ($(cat "/proc/$child/comm")) outlived it"
done
grep -q "^The window is closed; stopping the servers\.$" "$logs/demo.log" ||
  fail "the demo did not see its window closed"

# --------------------------------------------------------------- the window
ini=$bin/Tolvane.ini
[ -e "$ini" ] || made_ini=$ini
capsh --drop=cap_sys_time -- -c 'exec bash scripts/run' >"$logs/run.log" 2>&1 &
app=$!
pids+=("$app")
wait_window "$app" "bash scripts/run"
[ "$(readlink "/proc/$(xdotool getwindowpid "$window")/exe")" = "$(readlink -f "$bin/Tolvane")" ] ||
  fail "bash scripts/run did not start $bin/Tolvane"
# The help text, after a click on the status bar (never Start: this INI
# names the operator's servers).
click 50 $((height - 9))
copy_report
help=$(sed -n '/kHelp = {/,/^};/ s/^ *"\(.*\)",$/\1/p' "$top/tests/support/form/ExpectedHelp.h")
[ "$(wc -l <<<"$help")" -gt 10 ] || fail "the expected help text was not found"
[ "$report" = "$help" ] || fail "the window shows no help text:
$report"
[ -f "$ini" ] || fail "the window wrote no INI at $ini"
close_window
wait_end "$app" "bash scripts/run"
echo "README commands: the demo's report, the window's help and INI, both ended by closing the window"
