#!/usr/bin/env bash
# The Debian package, built and checked as a user and Debian's tools see it:
# cpack makes it; desktop-file-validate, appstreamcli and lintian find no
# error in it; it installs into a throw-away root, where no file carries a
# capability (the window asks systemd-timedated to set the clock), and both
# programs start from there: the window (no display: offscreen) writes its
# INI into the user's configuration folder, and tolvane-check checks a TFTP
# server on loopback.
#
# Starts in.tftpd on 127.0.0.31:69: run it in a network namespace of its own.
# usage: package_test.sh <build dir> <servers dir>
set -euo pipefail
# Without CAP_SYS_TIME the programs ask systemd-timedated on the system bus to
# set the clock: name one that cannot exist, so that they never reach this
# machine's.
no_bus=unix:path=/dev/null/no-system-bus
export DBUS_SYSTEM_BUS_ADDRESS=$no_bus
build=$1
servers=$2
work=$(mktemp -d /tmp/tolvane-package.XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# ---------------------------------------------------------------- the package
cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack"; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
deb=$work/out/tolvane_${version}_amd64.deb
[ -f "$deb" ] || { ls "$work/out"; fail "no $deb"; }

dpkg-deb -c "$deb" | awk '{print $6}' >"$work/files"
for f in ./usr/bin/Tolvane ./usr/bin/tolvane-check \
         ./usr/share/applications/net.example.brisca.Tolvane.desktop \
         ./usr/share/metainfo/net.example.brisca.Tolvane.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/net.example.brisca.Tolvane.svg \
         ./usr/share/man/man1/tolvane-check.1.gz ./usr/share/man/man1/Tolvane.1.gz \
         ./usr/share/doc/tolvane/copyright; do
  grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
dpkg-deb -x "$deb" "$work/x"
desktop-file-validate "$work/x/usr/share/applications/net.example.brisca.Tolvane.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net --explain \
  "$work/x/usr/share/metainfo/net.example.brisca.Tolvane.metainfo.xml" || fail "appstreamcli validate"
# No errors (warnings are shown, not fatal). Lintian refuses to run as root
# without this flag.
lintian --allow-root --fail-on error --tag-display-limit 0 "$deb" | tee "$work/lintian.log" ||
  fail "lintian found errors"
zcat "$work/x/usr/share/man/man1/tolvane-check.1.gz" | grep -q '^\.TH TOLVANE-CHECK 1 ' ||
  fail "the manual page of tolvane-check"

# ----------------------------------------------------- install, throw-away root
root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" "$root/usr/bin"
touch "$root/var/lib/dpkg/status"
# The root holds no shell and no libraries, so the maintainer script runs
# outside it with DPKG_ROOT set (as it must support), and the programs use
# this machine's libraries.
dpkg --root="$root" --force-depends --force-script-chrootless --log=/dev/null -i "$deb" \
  >"$work/dpkg.log" 2>&1 || { cat "$work/dpkg.log"; fail "dpkg -i"; }
# No program of the package may set the clock by a capability of its file:
# its users name their own NTP servers.
caps=$(getcap -r "$root" 2>&1) || fail "getcap -r: $caps"
[ -z "$caps" ] || fail "the installed package carries file capabilities: $caps"

"$root/usr/bin/tolvane-check" --version | grep -qx "tolvane-check $version" || fail "--version"

# tolvane-check against a TFTP server on loopback.
mkdir -p "$work/tftp/test"
printf 'one line\n' >"$work/tftp/test/file.txt"
chmod -R a+rX "$work/tftp"
"$servers/usr/sbin/in.tftpd" -L -a 127.0.0.31:69 -s "$work/tftp" &
pids+=($!)
printf '[centrex]\r\ntftp=127.0.0.31\r\ntftpfile=test/file.txt\r\n' >"$work/site.ini"
ok=
for _ in $(seq 50); do
  if out=$(capsh --drop=cap_sys_time -- -c \
             "exec env LC_ALL=C.UTF-8 '$root/usr/bin/tolvane-check' --ini '$work/site.ini' centrex"); then
    ok=1; break
  fi
  sleep 0.2
done
[ -n "$ok" ] || fail "tolvane-check from the package: $out"
grep -qx 'Filesize=10' <<<"$out" || fail "tolvane-check's report: $out"

# The window, as a user (the package's /usr/bin cannot be written by one):
# it starts and writes its INI with the defaults into the configuration
# folder. Without CAP_SYS_TIME, and with no system bus.
home=$work/home
mkdir -p "$home"
chown 65534:65534 "$home"
start_window() {  # XDG_CONFIG_HOME value ("" for unset), expected INI
  local xdg=$1 ini=$2
  capsh --drop=cap_sys_time -- -c "exec setpriv --reuid=65534 --regid=65534 --clear-groups \
    env -i HOME='$home' ${xdg:+XDG_CONFIG_HOME='$xdg'} QT_QPA_PLATFORM=offscreen \
    DBUS_SYSTEM_BUS_ADDRESS='$no_bus' \
    '$root/usr/bin/Tolvane'" >"$work/window.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do [ -s "$ini" ] && break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null || { cat "$work/window.log"; fail "the window did not keep running"; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  [ -s "$ini" ] || { cat "$work/window.log"; fail "no INI at $ini"; }
  grep -q '^\[centrex\]' "$ini" || fail "$ini holds no defaults"
}
start_window "" "$home/.config/tolvane/Tolvane.ini"
mkdir -p "$work/xdg" && chown 65534:65534 "$work/xdg"
start_window "$work/xdg" "$work/xdg/tolvane/Tolvane.ini"
[ ! -e "$root/usr/bin/Tolvane.ini" ] || fail "an INI was written beside the installed program"
echo "package $deb: built, validated, installed and started"
