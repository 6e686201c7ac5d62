#!/usr/bin/env bash
# Starts a packaged program on this display with its accessibility bridge on,
# walks package_road.py against it, then ends it as the session would and
# expects a clean exit. Run inside an X display and a D-Bus session.
# Usage: package_road.sh PROGRAM HOME ROAD_ARGUMENTS...
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/program_end.sh"
program="$1" home="$2"
shift 2
HOME="$home" QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1 "$program" > "$home/app.out" 2>&1 &
app=$!
road=0
/usr/bin/python3 "$(dirname "${BASH_SOURCE[0]}")/package_road.py" "$@" || road=$?
status=0
end_as_session_asks "$app" || status=$?
[ "$status" -ne 124 ] || { echo "the program did not end after the session asked it to" >&2; exit 1; }
if [ "$road" -ne 0 ] || [ "$status" -ne 0 ]; then
  cat "$home/app.out" "$home/.tarvisk/app.log" 2>/dev/null >&2 || true
  echo "road status $road, program status $status" >&2
  exit 1
fi
