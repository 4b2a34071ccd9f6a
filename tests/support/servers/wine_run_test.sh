#!/usr/bin/env bash
# scripts/wine-run refuses to start a program while a Wine process of its
# prefix holds CAP_SYS_TIME, and only then: the script's own helpers (the
# broker, capsh before it drops the right) carry the prefix in their
# environment too and, run as root, hold the right; a run beside another on
# the same prefix must not take them for Wine.
#   wine_run_test.sh WINE-RUN PREFIX SERVERS
# Run as root, in the network namespace of the prefix's wineserver (ctest
# does both); exits 77 (skipped) without CAP_SYS_TIME to hold.
set -uo pipefail
wine_run=$1 prefix=$(realpath -m "$2") servers=$3

if ! (( (16#$(awk '/^CapEff:/ {print $2}' /proc/self/status) >> 25) & 1 )); then
  echo "skipped: this process holds no CAP_SYS_TIME, so no process of the test can"
  exit 77
fi

work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# Starts a program (Wine's cmd.exe) through wine-run beside a process that
# holds CAP_SYS_TIME and has this prefix in its environment; $1: the
# binary that process runs, copied under the name $2.
run_beside() {
  cp "$1" "$work/$2"
  WINEPREFIX=$prefix "$work/$2" 120 &
  pids+=($!)
  "$wine_run" --prefix "$prefix" --servers "$servers" cmd.exe /c echo wine-run-started \
    >"$work/out" 2>"$work/err"
  rc=$?
  kill "${pids[-1]}" 2>/dev/null
  wait "${pids[-1]}" 2>/dev/null
  helper=${pids[-1]}
}

# A helper of another run (here sleep; in a real run the broker): not
# Wine, so the program starts.
run_beside "$(command -v sleep)" sleep
if [ "$rc" -ne 0 ] || ! grep -q wine-run-started "$work/out"; then
  fail "beside a helper of another run on the prefix, the program did not run (exit status $rc)"
  cat "$work/err"
fi

# A process by Wine's name (a wineserver someone started by hand, here sleep
# under that name) that holds the right: refused, and said so.
run_beside "$(command -v sleep)" wineserver
if [ "$rc" -eq 0 ] || grep -q wine-run-started "$work/out"; then
  fail "beside a wineserver that holds CAP_SYS_TIME, the program ran (exit status $rc)"
fi
if ! grep -q "process $helper (wineserver) of $prefix holds CAP_SYS_TIME" "$work/err"; then
  fail "the refusal does not name the wineserver that holds CAP_SYS_TIME; standard error was:"
  cat "$work/err"
fi

[ "$failures" -eq 0 ] && echo "wine-run: every case passed"
exit $((failures > 0))
