#!/usr/bin/env bash
# The package's CheckCommand for Icinga 2, validated by real icinga2
# (unpacked, never a service; run as the current user with a private
# configuration, state and cache folder): a host whose service uses the
# command with every threshold as a custom variable must pass
# "icinga2 daemon -C" when the definition lies where the package puts it
# (plugins-contrib.d of Debian's own ITL, read by "include <plugins-contrib>"),
# and the same host must fail without it.
# usage: icinga_test.sh <source dir> <servers dir>
set -euo pipefail
source=$1
servers=$2
icinga2=$servers/usr/lib/x86_64-linux-gnu/icinga2/sbin/icinga2
[ -x "$icinga2" ] || { echo "FAIL: no icinga2 in $servers (scripts/setup test unpacks it)" >&2; exit 1; }
work=$(mktemp -d /tmp/tolvane-icinga2.XXXXXX)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# Debian's ITL as the package icinga2-common installs it, with the package's
# definition added where the package installs it.
cp -r "$servers/usr/share/icinga2/include" "$work/include"
cp "$source/packaging/tolvane-icinga2.conf" "$work/include/plugins-contrib.d/tolvane.conf"
mkdir -p "$work"/{data,log,cache,spool,run}

cat >"$work/icinga2.conf" <<'CONF'
const PluginDir = "/usr/lib/nagios/plugins"
const PluginContribDir = "/usr/lib/nagios/plugins"
const ManubulonPluginDir = "/usr/lib/nagios/plugins"
const NodeName = "tolvane-test"
const ZoneName = "tolvane-test"
include <itl>
include <plugins>
include <plugins-contrib>

object Host "site-a" {
  check_command = "hostalive"
  address = "127.0.0.1"
  vars.tolvane = true
}

apply Service "tolvane-centrex" {
  check_command = "tolvane"
  vars.tolvane_ini = "/etc/tolvane/" + host.name + ".ini"
  vars.tolvane_profile = "centrex"
  vars.tolvane_warning = 0.5
  vars.tolvane_critical = 2
  vars.tolvane_warning_time = 1
  vars.tolvane_critical_time = 3
  vars.tolvane_expect_sha256 = "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08"
  assign where host.vars.tolvane
}
CONF

validate() {
  "$icinga2" daemon -C -c "$work/icinga2.conf" -I "$work/include" \
    -DConfigDir="$work" -DDataDir="$work/data" -DLogDir="$work/log" -DCacheDir="$work/cache" \
    -DSpoolDir="$work/spool" -DInitRunDir="$work/run" \
    -DRunAsUser="$(id -un)" -DRunAsGroup="$(id -gn)" >"$work/validate.log" 2>&1
}
validate || { cat "$work/validate.log"; fail "icinga2 daemon -C refused the configuration"; }
grep -q "Instantiated 1 Service" "$work/validate.log" ||
  { cat "$work/validate.log"; fail "the service was not made"; }

# The command line icinga2 itself builds, from a running daemon (foreground,
# this user, the private folders, no feature but the checker): a profile
# variable that reads as an option stays the profile, behind "--". The
# plugin is a stand-in that writes down its arguments.
mkdir -p "$work/plugins"
printf '#!/bin/sh\nline=$(for a in "$@"; do printf "[%%s]" "$a"; done)\necho "$line" >>"%s/args"\necho OK\n' \
  "$work" >"$work/plugins/check_tolvane"
chmod +x "$work/plugins/check_tolvane"
cat >"$work/run.conf" <<CONF
const PluginDir = "$work/plugins"
const PluginContribDir = "$work/plugins"
const ManubulonPluginDir = "$work/plugins"
const NodeName = "tolvane-test"
const ZoneName = "tolvane-test"
include <itl>
include <plugins>
include <plugins-contrib>
object CheckerComponent "checker" { }
object Host "site-a" {
  check_command = "dummy"
  enable_active_checks = false
}
object Service "listen" {
  host_name = "site-a"
  check_command = "tolvane"
  check_interval = 1s
  vars.tolvane_ini = "listen"
  vars.tolvane_profile = "--listen=127.0.0.1:9999"
  vars.tolvane_timeout = 50
}
object Service "clock" {
  host_name = "site-a"
  check_command = "tolvane"
  check_interval = 1s
  vars.tolvane_ini = "clock"
  vars.tolvane_profile = [ "--set-clock", "connect" ]
}
object Service "all" {
  host_name = "site-a"
  check_command = "tolvane"
  check_interval = 1s
  vars.tolvane_ini = "all"
  vars.tolvane_profile = "centrex"
  vars.tolvane_ipv6 = true
  vars.tolvane_expected_offset = -0.25
  vars.tolvane_warning_stratum = 3
  vars.tolvane_critical_stratum = 5
  vars.tolvane_warning_root_distance = 0.5
  vars.tolvane_critical_root_distance = 1
  vars.tolvane_dns_require_flags = "aa,ra"
  vars.tolvane_dns_forbid_flags = "tc"
  vars.tolvane_dns_tcp_fallback = true
  vars.tolvane_timeout_critical = true
}
CONF
"$icinga2" daemon -c "$work/run.conf" -I "$work/include" \
  -DConfigDir="$work" -DDataDir="$work/data" -DLogDir="$work/log" -DCacheDir="$work/cache" \
  -DSpoolDir="$work/spool" -DInitRunDir="$work/run" \
  -DRunAsUser="$(id -un)" -DRunAsGroup="$(id -gn)" >"$work/daemon.log" 2>&1 &
daemon=$!
for _ in $(seq 1 300); do
  ran=0
  for service in listen clock all; do
    grep -qF "[--ini][$service]" "$work/args" 2>/dev/null && ran=$((ran + 1))
  done
  [ "$ran" -eq 3 ] && break
  kill -0 "$daemon" 2>/dev/null || break
  sleep 0.1
done
kill "$daemon" 2>/dev/null || true
wait "$daemon" 2>/dev/null || true
[ -s "$work/args" ] || { cat "$work/daemon.log"; fail "icinga2 ran no check"; }
grep -qxF "[--ini][listen][--timeout][50][--][--listen=127.0.0.1:9999]" "$work/args" ||
  { cat "$work/args"; fail "the listening profile reached the plugin as an option"; }
grep -qxF "[--ini][clock][--][--set-clock][connect]" "$work/args" ||
  { cat "$work/args"; fail "the clock profile reached the plugin as an option"; }
echo "icinga2 puts -- before the profile"
# Every option of the plugin a custom variable can set reaches it as the
# plugin reads it; a negative offset stays the option's value.
grep -qxF "[--critical-root-distance][1][--critical-stratum][5][--dns-forbid-flags][tc][--dns-require-flags][aa,ra][--dns-tcp-fallback][--expected-offset][-0.250000][--ini][all][--ipv6][--timeout-critical][--warning-root-distance][0.500000][--warning-stratum][3][--][centrex]" "$work/args" ||
  { grep -F "[all]" "$work/args"; fail "the custom variables did not reach the plugin as its options"; }
echo "every custom variable reaches the plugin as its option"

# Without the definition the same host is refused: the check above did rest on it.
rm "$work/include/plugins-contrib.d/tolvane.conf"
! validate || fail "icinga2 accepted the service without the CheckCommand"
grep -q "'tolvane' of type 'CheckCommand' does not exist" "$work/validate.log" ||
  { cat "$work/validate.log"; fail "icinga2 refused it for another reason"; }
echo "icinga2 daemon -C accepts the CheckCommand tolvane"
