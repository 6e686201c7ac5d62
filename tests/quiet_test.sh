#!/usr/bin/env bash
# The development program with the demo's stand-ins, watched through the
# accessibility bridge as a screen reader hears it: work that moves nothing
# (a refresh the keyboard waits through, a search that filters the table)
# announces nothing.
#   tests/quiet_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
TOP="$1"
export DEMO_BUILD="$2"
source "$TOP/scripts/demo.sh"
export USBMUXD_SOCKET_ADDRESS="UNIX:/nonexistent/usbmuxd"  # always the simulated phone
unset TARVISK_API_BASE TARVISK_LOOKUP_BASE TARVISK_CA_FILE
home="$(mktemp -d)"
trap 'stop_demo; rm -rf "$home"' EXIT
start_demo >/dev/null
xvfb-run -a -s "-screen 0 1600x1000x24" dbus-run-session -- \
  "$TOP/tests/package_road.sh" "$DEMO_BUILD/tarvisk" "$home" quiet
