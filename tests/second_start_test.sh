#!/usr/bin/env bash
# One program per data folder, as a person meets it: a second start while
# the first runs brings the first to the front and ends at once, cleanly.
#   tests/second_start_test.sh PROGRAM
set -euo pipefail
program="$1"
home="$(mktemp -d)"
first=""
cleanup() {
  [ -n "$first" ] && kill -9 "$first" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
export HOME="$home" QT_QPA_PLATFORM=offscreen USBMUXD_SOCKET_ADDRESS="UNIX:$home/no-usbmuxd"
data="$home/.tarvisk"

"$program" >"$home/first.out" 2>&1 &
first=$!
for _ in $(seq 100); do [ -f "$data/tarvisk.lock" ] && break; sleep 0.05; done
[ -f "$data/tarvisk.lock" ] || fail "the first start took no lock"

status=0
timeout 20 "$program" >"$home/second.out" 2>&1 || status=$?
[ "$status" -eq 0 ] || { cat "$home/second.out" >&2; fail "the second start ended with status $status"; }
kill -0 "$first" 2>/dev/null || fail "the first start did not survive the second"
# The first takes the request to come to the front: the request file goes.
for _ in $(seq 100); do [ -e "$data/raise-request" ] || break; sleep 0.05; done
[ ! -e "$data/raise-request" ] || fail "the first start never took the request"

source "$(dirname "$0")/program_end.sh"
status=0
end_as_session_asks "$first" || status=$?
first=""
[ "$status" -eq 0 ] || fail "the first start ended with status $status"
echo "second start: raised the first and ended"
