#!/usr/bin/env bash
# packaging/check_tolvane as a monitoring engine calls it: the options a
# monitoring check must never take (setting the clock, listening) are
# refused wherever they stand, with a status line and status 3; what it
# passes on to tolvane-check ends in "--" before the profile. tolvane-check
# is a stand-in here that writes down its arguments.
# usage: check_tolvane_test.sh <source dir>
set -euo pipefail
source=$1
work=$(mktemp -d /tmp/tolvane-check_tolvane.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

printf '#!/bin/sh\nfor a in "$@"; do printf "[%%s]" "$a"; done; echo\n' >"$work/tolvane-check"
chmod +x "$work/tolvane-check"
sed "s|/usr/bin/tolvane-check|$work/tolvane-check|g" "$source/packaging/check_tolvane" >"$work/check_tolvane"
grep -q "$work/tolvane-check" "$work/check_tolvane" || fail "check_tolvane no longer names /usr/bin/tolvane-check"

for args in "--set-clock centrex" "centrex --set-clock" "--ini x.ini --listen=127.0.0.1:9999" \
  "--listen 9999" "-w 1 --set-clock=yes -- centrex" "--set-clock"; do
  status=0
  # shellcheck disable=SC2086 # the words are the arguments
  out=$(sh "$work/check_tolvane" $args 2>"$work/err") || status=$?
  [ "$status" = 3 ] || fail "check_tolvane $args: status $status, not 3 ($out)"
  case $out in "TOLVANE UNKNOWN - check_tolvane never sets the clock nor listens ("*) ;;
  *) fail "check_tolvane $args: $out" ;; esac
  grep -q "^check_tolvane: refused: " "$work/err" || fail "check_tolvane $args: nothing on standard error"
done

expect() {
  local want=$1
  shift
  local got
  got=$(sh "$work/check_tolvane" "$@") || fail "check_tolvane $*: status $?"
  [ "$got" = "$want" ] || fail "check_tolvane $*: passed on $got, not $want"
}
# The last argument is the profile, whatever it looks like; after "--" all is.
expect "[--format][plugin][--ini][a.ini][-w][1:2][--][centrex]" --ini a.ini -w 1:2 centrex
expect "[--format][plugin][--][--fast]" --fast
expect "[--format][plugin][-t][5][--][--listen=1][connect]" -t 5 -- --listen=1 connect
expect "[--format][plugin][--][--set-clock]" -- --set-clock
echo "check_tolvane refuses the clock and listening, and marks the profile"
