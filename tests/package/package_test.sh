#!/usr/bin/env bash
# The Debian package, built and checked as a user and Debian's tools see it:
# cpack makes it; desktop-file-validate, appstreamcli and lintian find no
# error in it, its programs carry Debian's hardening, and it depends on the
# package of every library they are linked with; it installs into a
# throw-away root, where no file carries a capability (the window asks
# systemd-timedated to set the clock), and both programs start from its
# /usr/bin, laid over this machine's: the window (no display: offscreen)
# writes its INI into the configuration folder of the user who starts it,
# root too, never beside itself, and tolvane-check checks a TFTP server on
# loopback, from the INI given or from the user's own; the monitoring plugin
# check_tolvane lies in /usr/lib/nagios/plugins and writes a plugin's status
# line, and the Icinga 2 CheckCommand in the ITL's plugins-contrib.d (which
# tests/probe/icinga_test.sh validates with icinga2). The probe endpoint
# tolvane_exporter comes with a systemd unit that systemd-analyze accepts,
# hardened and left off (no maintainer script enables or starts it), and its
# options in a conffile; it answers from /usr/bin, and tolvane-check loads
# none of its HTTP, TLS and YAML libraries.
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
for f in ./usr/bin/Tolvane ./usr/bin/tolvane-check ./usr/bin/tolvane_exporter \
         ./usr/share/man/man1/tolvane_exporter.1.gz \
         ./lib/systemd/system/tolvane-exporter.service ./etc/default/tolvane-exporter \
         ./usr/share/applications/net.example.brisca.Tolvane.desktop \
         ./usr/share/metainfo/net.example.brisca.Tolvane.metainfo.xml \
         ./usr/share/icons/hicolor/scalable/apps/net.example.brisca.Tolvane.svg \
         ./usr/share/man/man1/tolvane-check.1.gz ./usr/share/man/man1/Tolvane.1.gz \
         ./usr/share/doc/tolvane/copyright ./usr/lib/nagios/plugins/check_tolvane \
         ./usr/share/icinga2/include/plugins-contrib.d/tolvane.conf; do
  grep -qx "$f" "$work/files" || fail "the package lacks $f"
done
dpkg-deb -x "$deb" "$work/x"
desktop-file-validate "$work/x/usr/share/applications/net.example.brisca.Tolvane.desktop" ||
  fail "desktop-file-validate"
appstreamcli validate --no-net --explain \
  "$work/x/usr/share/metainfo/net.example.brisca.Tolvane.metainfo.xml" || fail "appstreamcli validate"
# No errors (warnings are shown, not fatal), and no hardening tag: those are
# only informational, so they are asked for. Lintian refuses to run as root
# without --allow-root.
lintian --allow-root --display-info --fail-on error --tag-display-limit 0 "$deb" |
  tee "$work/lintian.log" || fail "lintian found errors"
! grep -E '^[A-Z]: tolvane: hardening-' "$work/lintian.log" ||
  fail "the programs lack Debian's hardening flags"
# What lintian cannot see in the window's code (its one override): every file
# of the programs was compiled fortified and with the stack protector.
python3 - "$build/compile_commands.json" <<'EOF' || fail "a file was compiled without hardening"
import json, sys
files = [c for c in json.load(open(sys.argv[1])) if "/src/" in c["file"]]
bare = [c["file"] for c in files
        if "-D_FORTIFY_SOURCE=2" not in c["command"] or "-fstack-protector-strong" not in c["command"]]
print("\n".join(bare), file=sys.stderr)
sys.exit(1 if bare or not files else 0)
EOF
# Every library the two programs are linked with belongs to a package that
# the package depends on (cpack computes them with dpkg-shlibdeps): a
# machine without it could not start them.
depends=" $(dpkg-deb -f "$deb" Depends | sed 's/ ([^)]*)//g; s/,/ /g') "
for exe in "$work/x/usr/bin/Tolvane" "$work/x/usr/bin/tolvane-check"; do
  for lib in $(objdump -p "$exe" | awk '$1 == "NEEDED" {print $2}'); do
    owner=$(dpkg -S "*/x86_64-linux-gnu/$lib" | awk -F: 'NR == 1 {print $1}') ||
      fail "no package of this machine holds $lib"
    [[ $depends == *" $owner "* ]] ||
      fail "$(basename "$exe") needs $lib of $owner, which the package does not depend on:$depends"
  done
done
# The libraries loaded only when the clock is set: no program links them,
# so dpkg-shlibdeps cannot see them, and the package names them itself.
for lib in libsystemd.so.0 libcap.so.2; do
  owner=$(dpkg -S "*/x86_64-linux-gnu/$lib" | awk -F: 'NR == 1 {print $1}') ||
    fail "no package of this machine holds $lib"
  [[ $depends == *" $owner "* ]] || fail "the package does not depend on $owner ($lib):$depends"
done
zcat "$work/x/usr/share/man/man1/tolvane-check.1.gz" | grep -q '^\.TH TOLVANE-CHECK 1 ' ||
  fail "the manual page of tolvane-check"
zcat "$work/x/usr/share/man/man1/tolvane_exporter.1.gz" | grep -q '^\.TH TOLVANE_EXPORTER 1 ' ||
  fail "the manual page of tolvane_exporter"

# The service: its options a conffile; no maintainer script at all (cpack
# writes none), so nothing enables or starts it; the hardening it is meant
# to have, key by key (systemd-analyze below checks that systemd reads them).
dpkg-deb -e "$deb" "$work/control"
grep -qx /etc/default/tolvane-exporter "$work/control/conffiles" ||
  fail "/etc/default/tolvane-exporter is not a conffile"
for script in preinst postinst prerm postrm; do
  [ ! -e "$work/control/$script" ] || fail "the package has a $script"
done
unit=$work/x/lib/systemd/system/tolvane-exporter.service
for key in 'DynamicUser=yes' 'ProtectSystem=strict' 'ProtectHome=yes' 'PrivateTmp=yes' \
           'NoNewPrivileges=yes' 'CapabilityBoundingSet=' \
           'RestrictAddressFamilies=AF_INET AF_INET6 AF_UNIX' \
           'EnvironmentFile=-/etc/default/tolvane-exporter' \
           'ExecStart=/usr/bin/tolvane_exporter $ARGS' 'WantedBy=multi-user.target'; do
  grep -qxF "$key" "$unit" || fail "the unit lacks $key"
done
grep -q '^ARGS=".*--web.listen-address=127.0.0.1:[0-9]*"$' "$work/x/etc/default/tolvane-exporter" ||
  fail "/etc/default/tolvane-exporter names no loopback address"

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

# "${installed[@]}" COMMAND runs COMMAND with the throw-away root's /usr/bin
# laid over this machine's (an overlay in a mount namespace of its own, gone
# with the command): the programs run from /usr/bin, where the package puts
# them, with the machine's tools beside them, and whatever they would write
# into /usr/bin lands in the throw-away root. Every step execs the next, so
# that $! of it in the background is the program's own PID.
mkdir -p "$work/overlay"
installed=(unshare --mount --propagation private -- sh -c
  'mount -t overlay overlay -o "lowerdir=/usr/bin,upperdir=$1,workdir=$2" /usr/bin &&
   shift 2 && exec "$@"' installed "$root/usr/bin" "$work/overlay")

# systemd reads the unit without a word (an unknown key or a bad value would
# be one), with its program where the unit says, no booted systemd needed.
said=$("${installed[@]}" systemd-analyze verify --man=no "$root/lib/systemd/system/tolvane-exporter.service" 2>&1) ||
  fail "systemd-analyze verify: $said"
[ -z "$said" ] || fail "systemd-analyze verify: $said"

# tolvane-check, started for every check, loads no library of the endpoint's.
libs=$(ldd "$root/usr/bin/tolvane-check")
! grep -E 'microhttpd|gnutls|yaml' <<<"$libs" || fail "tolvane-check loads the endpoint's libraries"
# Nor libsystemd or libcap: they are loaded when the clock is set.
! grep -E 'libsystemd|libcap' <<<"$libs" || fail "tolvane-check links the clock's libraries"
grep -q microhttpd <<<"$(ldd "$root/usr/bin/tolvane_exporter")" || fail "tolvane_exporter without libmicrohttpd"

# The endpoint from /usr/bin, without CAP_SYS_TIME, as the unit starts it.
"${installed[@]}" capsh --drop=cap_sys_time -- -c \
  "exec /usr/bin/tolvane_exporter --ini '$work/site.ini' --web.listen-address=127.0.0.1:9117" \
  >"$work/exporter.log" 2>&1 &
exporter=$!
pids+=("$exporter")
ok=
for _ in $(seq 50); do
  if curl -s --max-time 5 'http://127.0.0.1:9117/probe?target=centrex' | grep -qx 'probe_success 1'; then
    ok=1; break
  fi
  sleep 0.2
done
[ -n "$ok" ] || { cat "$work/exporter.log"; fail "tolvane_exporter from the package did not answer"; }
kill "$exporter"; wait "$exporter" 2>/dev/null || true

# The window, as a user and as root (who may write /usr/bin): it starts and
# writes its INI with the defaults into the configuration folder of whoever
# started it, readable by that user alone, and never beside itself. Without
# CAP_SYS_TIME, and with no system bus.
home=$work/home
mkdir -p "$home" "$work/root-home"
chown 65534:65534 "$home"
start_window() {  # user (65534 or root), HOME, XDG_CONFIG_HOME ("" for unset), expected INI
  local user=$1 home=$2 xdg=$3 ini=$4 as=
  [ "$user" = root ] || as="setpriv --reuid=$user --regid=$user --clear-groups"
  "${installed[@]}" capsh --drop=cap_sys_time -- -c "exec $as \
    env -i HOME='$home' ${xdg:+XDG_CONFIG_HOME='$xdg'} QT_QPA_PLATFORM=offscreen \
    DBUS_SYSTEM_BUS_ADDRESS='$no_bus' \
    /usr/bin/Tolvane" >"$work/window.log" 2>&1 &
  local pid=$!
  pids+=("$pid")
  for _ in $(seq 100); do [ -s "$ini" ] && break; sleep 0.2; done
  kill -0 "$pid" 2>/dev/null || { cat "$work/window.log"; fail "the window did not keep running"; }
  kill "$pid"; wait "$pid" 2>/dev/null || true
  [ ! -e "$root/usr/bin/Tolvane.ini" ] || fail "$user: an INI was written beside the installed program"
  [ -s "$ini" ] || { cat "$work/window.log"; fail "$user: no INI at $ini"; }
  grep -q '^\[centrex\]' "$ini" || fail "$ini holds no defaults"
  [ "$(stat -c %a "$ini")" = 600 ] || fail "$ini can be read by others: $(stat -c %a "$ini")"
}
start_window 65534 "$home" "" "$home/.config/tolvane/Tolvane.ini"
mkdir -p "$work/xdg" && chown 65534:65534 "$work/xdg"
start_window 65534 "$home" "$work/xdg" "$work/xdg/tolvane/Tolvane.ini"
start_window root "$work/root-home" "" "$work/root-home/.config/tolvane/Tolvane.ini"

# tolvane-check without --ini reads the user's own INI, never a file beside
# the installed programs (here one naming a file the server does not have).
printf '[centrex]\r\ntftp=127.0.0.31\r\ntftpfile=test/none.txt\r\n' >"$root/usr/bin/Tolvane.ini"
cp "$work/site.ini" "$home/.config/tolvane/Tolvane.ini"
out=$("${installed[@]}" capsh --drop=cap_sys_time -- -c "exec setpriv --reuid=65534 --regid=65534 \
        --clear-groups env -i HOME='$home' LC_ALL=C.UTF-8 /usr/bin/tolvane-check centrex") ||
  fail "tolvane-check with the user's INI: $out"
grep -qx 'Filesize=10' <<<"$out" || fail "tolvane-check did not read the user's INI: $out"

# The monitoring plugin, as Icinga or Nagios start it from the plugin folder:
# tolvane-check's plugin form, its status line first.
[ -x "$root/usr/lib/nagios/plugins/check_tolvane" ] || fail "check_tolvane is not executable"
out=$("${installed[@]}" capsh --drop=cap_sys_time -- -c "exec env LC_ALL=C.UTF-8 \
        '$root/usr/lib/nagios/plugins/check_tolvane' --ini '$work/site.ini' centrex") ||
  fail "check_tolvane: $out"
grep -q '^TOLVANE OK - ' <<<"$(head -1 <<<"$out")" || fail "check_tolvane's status line: $out"
echo "package $deb: built, validated, installed and started"
