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

# Without the definition the same host is refused: the check above did rest on it.
rm "$work/include/plugins-contrib.d/tolvane.conf"
! validate || fail "icinga2 accepted the service without the CheckCommand"
grep -q "'tolvane' of type 'CheckCommand' does not exist" "$work/validate.log" ||
  { cat "$work/validate.log"; fail "icinga2 refused it for another reason"; }
echo "icinga2 daemon -C accepts the CheckCommand tolvane"
