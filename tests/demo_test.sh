#!/usr/bin/env bash
# The demo set up exactly as scripts/run sets it up: the simulated iPhone,
# the lookup and support stand-ins behind one trust file, and the stand-in
# tool; each is reached the way the program reaches it (verified TLS).
#   tests/demo_test.sh SOURCE_DIR BUILD_DIR
set -euo pipefail
TOP="$1"
export DEMO_BUILD="$2"
source "$TOP/scripts/demo.sh"
# Always the stand-ins, whatever this machine runs.
export USBMUXD_SOCKET_ADDRESS="UNIX:/nonexistent/usbmuxd"
unset TARVISK_API_BASE TARVISK_LOOKUP_BASE TARVISK_CA_FILE
trap stop_demo EXIT
start_demo >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }
[ -n "${TARVISK_CA_FILE:-}" ] || fail "no trust file"
[ "$(grep -c 'BEGIN CERTIFICATE' "$TARVISK_CA_FILE")" -eq 2 ] || fail "the trust file should hold both authorities"

https_status() {
  python3 - "$1" "$TARVISK_CA_FILE" <<'PY'
import ssl, sys, urllib.request, urllib.error
context = ssl.create_default_context(cafile=sys.argv[2])
try:
    print(urllib.request.urlopen(sys.argv[1], context=context, timeout=10).status)
except urllib.error.HTTPError as e:
    print(e.code)  # an answer over verified TLS all the same
except Exception as e:
    print("error:", e)
PY
}
lookup="$(https_status "$TARVISK_LOOKUP_BASE/lookup?bundleId=com.notion.id&country=us")"
[ "$lookup" = 200 ] || fail "lookup stand-in: $lookup"
support="$(https_status "$TARVISK_API_BASE/support/thread?id=1")"
case "$support" in [1-5][0-9][0-9]) ;; *) fail "support stand-in: $support" ;; esac
name="$(ideviceinfo -k DeviceName)" || fail "the simulated iPhone did not answer"
[ -n "$name" ] || fail "the simulated iPhone has no name"
"$DEMO_BUILD/sim/tarvisk-ipatool-standin" --version | grep -q 'ipatool version 2.3.2' || fail "the stand-in tool"
echo "demo: lookup $lookup, support $support, iPhone «$name», tool ok"
