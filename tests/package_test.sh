#!/usr/bin/env bash
# The Debian package: built from this build tree, unpacked into a scratch
# root, its files, control data and desktop entry checked, and the unpacked
# program started offscreen against the simulated iPhone: it must find its
# plug-in and assets beside itself, read the demo phone, and end cleanly
# when the session asks it to. Then, on a virtual display and walked through
# the accessibility tree: the package as built, without a tool, says calmly
# that the App Store is not part of it; the same layout with the packaged
# program pinned to the stand-in tool (and that tool in tools/) signs in with
# the two-factor code, downloads an app by its App ID and installs it.
# Usage: package_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
top="$1" build="$2"
work="$(mktemp -d)"
sim_pid="" app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill -9 "$app_pid" 2>/dev/null
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$top/tests/program_end.sh"

deb="$(PACKAGE_BUILD_DIR="$build" "$top/scripts/package" "$work/out" | tail -n 1)"
[ -f "$deb" ] || fail "no package was made"
root="$work/root"
dpkg-deb -x "$deb" "$root"

for file in opt/tarvisk/tarvisk opt/tarvisk/tarvisk-device-host opt/tarvisk/tarvisk-child-keeper opt/tarvisk/libtarvisk_net.so opt/tarvisk/assets/Tarvisk.png \
            opt/tarvisk/assets/Tarvisk-lockup.png opt/tarvisk/assets/icloud.png opt/tarvisk/assets/Tarvisk.ico \
            usr/share/applications/tarvisk.desktop usr/share/doc/tarvisk/copyright; do
  [ -f "$root/$file" ] || fail "missing $file"
done
for size in 16 22 24 32 48 64 128 256 512; do
  [ -f "$root/usr/share/icons/hicolor/${size}x${size}/apps/tarvisk.png" ] || fail "missing the ${size} icon"
done
[ -x "$root/opt/tarvisk/tarvisk" ] || fail "the program is not executable"
[ -d "$root/opt/tarvisk/tools" ] || fail "no tools/ folder"
[ "$(readlink "$root/usr/bin/tarvisk")" = /opt/tarvisk/tarvisk ] || fail "/usr/bin/tarvisk does not lead to the program"
! grep -aq "ipatool-standin" "$root/opt/tarvisk/tarvisk" || fail "the packaged program knows the development stand-in"
desktop-file-validate "$root/usr/share/applications/tarvisk.desktop" || fail "the desktop entry is not valid"
grep -q '^Categories=Utility;' "$root/usr/share/applications/tarvisk.desktop" || fail "not in Utility"
control="$(dpkg-deb -f "$deb" Depends Recommends)"
grep -q 'libqt6widgets6' <<< "$control" || fail "Depends lacks Qt: $control"
grep -q 'libcurl4' <<< "$control" || fail "Depends lacks libcurl, which the net plug-in loads: $control"
grep -q 'Recommends:.*usbmuxd' <<< "$control" || fail "usbmuxd is not recommended: $control"

# The unpacked program against the demo phone, with a home of its own.
"$build/sim/tarvisk-iphone-sim" --socket "$work/usbmuxd.sock" --scenario "$top/sim/scenarios/demo.json" \
    --staging "$work/staging" --log "$work/sim-requests.log" > "$work/sim.log" 2>&1 &
sim_pid=$!
for _ in $(seq 100); do grep -q ready "$work/sim.log" 2>/dev/null && break; sleep 0.1; done
mkdir -p "$work/home"
HOME="$work/home" QT_QPA_PLATFORM=offscreen USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" \
  TARVISK_API_BASE="http://ignored.example" "$root/opt/tarvisk/tarvisk" > "$work/app.out" 2>&1 &
app_pid=$!
for _ in $(seq 300); do
  grep -q "lockdown 00008130-001A2C3E0E88001E GetValue DeviceName" "$work/sim-requests.log" 2>/dev/null && break
  kill -0 "$app_pid" 2>/dev/null || break
  sleep 0.1
done
grep -q "GetValue DeviceName" "$work/sim-requests.log" 2>/dev/null \
  || { cat "$work/app.out" "$work/home/.tarvisk/app.log" 2>/dev/null; fail "the program did not read the demo phone"; }
status=0
end_as_session_asks "$app_pid" || status=$?
app_pid=""
[ "$status" -ne 124 ] || fail "the program did not end after the session asked it to"
[ "$status" -eq 0 ] || { cat "$work/app.out"; fail "the program ended with status $status"; }
[ ! -e "$work/home/.tarvisk/tarvisk.lock" ] || fail "the program left its single-instance lock behind"
if [ -f "$work/home/.tarvisk/app.log" ] && grep -q "Не найден\|Необработанное\|Ошибка запуска" "$work/home/.tarvisk/app.log"; then
  cat "$work/home/.tarvisk/app.log"; fail "the program logged a broken installation"
fi
# The roads, each program with a home of its own.
road() { xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- "$top/tests/package_road.sh" "$@"; }
mkdir -p "$work/home-no-tool" "$work/home-pinned"
USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" TARVISK_API_BASE="http://ignored.example" \
  road "$root/opt/tarvisk/tarvisk" "$work/home-no-tool" no-tool || fail "the package without a tool did not say so"
[ -x "$build/tarvisk-packaged-standin-pin" ] || fail "no build of the packaged program pinned to the stand-in tool"
install -m 0755 "$build/tarvisk-packaged-standin-pin" "$root/opt/tarvisk/tarvisk"
install -m 0755 "$build/sim/tarvisk-ipatool-standin" "$root/opt/tarvisk/tools/ipatool"
USBMUXD_SOCKET_ADDRESS="UNIX:$work/usbmuxd.sock" TARVISK_API_BASE="http://ignored.example" \
  TARVISK_STANDIN_STORE="$top/sim/scenarios/demo-store.json" \
  road "$root/opt/tarvisk/tarvisk" "$work/home-pinned" install anna.demo@icloud.com demo-password 123456 570060128 \
  || fail "the pinned package did not sign in, download and install"
grep -qs " com.duolingo.DuolingoMobile$" "$work/staging/00008130-001A2C3E0E88001E/installed.log" \
  || fail "the downloaded app did not arrive on the phone"
echo "package ok: $(basename "$deb")"
