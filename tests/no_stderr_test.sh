#!/usr/bin/env bash
# A program started without a standard error stream (a windowed build, a
# launcher that closes it) logs what would have gone there, and no file it
# opens, the single-instance lock first, takes the stream's place.
#   tests/no_stderr_test.sh PROGRAM
set -euo pipefail
program="$1"
home="$(mktemp -d)"
running=""
cleanup() {
  [ -n "$running" ] && kill -9 "$running" 2>/dev/null || true
  rm -rf "$home"
}
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }
source "$(dirname "$0")/program_end.sh"
export QT_QPA_PLATFORM=offscreen TARVISK_STARTUP_TRACE=1

# closed: which standard slots the program is started without.
for closed in "2" "0 1 2"; do
  export HOME="$home/$closed" USBMUXD_SOCKET_ADDRESS="UNIX:$home/no-usbmuxd"
  HOME="${HOME// /-}"
  mkdir -p "$HOME"
  data="$HOME/.tarvisk"
  case "$closed" in
    "2") "$program" >"$home/out" 2>&- & ;;
    *) "$program" <&- >&- 2>&- & ;;
  esac
  running=$!
  # The start-up trace goes to standard error; without one, into the log.
  for _ in $(seq 200); do grep -q "startup: .*first frame" "$data/app.log" 2>/dev/null && break; sleep 0.05; done
  grep -q "ERROR startup: .*first frame" "$data/app.log" 2>/dev/null ||
    fail "slots $closed closed: the log took nothing of the error stream ($(cat "$data/app.log" 2>/dev/null))"
  ! grep -q "startup:" "$data/tarvisk.lock" || fail "slots $closed closed: the error stream went into the lock file"
  status=0
  end_as_session_asks "$running" || status=$?
  running=""
  [ "$status" -eq 0 ] || fail "slots $closed closed: the program ended with status $status"
done
echo "without an error stream: its text is in the log, not in the lock file"
