#!/usr/bin/env bash
# The demo of scripts/run: the stand-ins a development run talks to when the
# real services are not there, started exactly one way (scripts/run and the
# demo test both source this file). Needs TOP and a built release build
# (DEMO_BUILD, build/release by default).
DEMO_BUILD="${DEMO_BUILD:-$TOP/build/release}"

usbmuxd_answers() {
  local address="${USBMUXD_SOCKET_ADDRESS:-UNIX:/var/run/usbmuxd}"
  case "$address" in
    UNIX:*) python3 -c 'import socket,sys; s=socket.socket(socket.AF_UNIX); s.settimeout(1); s.connect(sys.argv[1])' "${address#UNIX:}" 2>/dev/null ;;
    *) return 1 ;;
  esac
}

# Waits until a stand-in's log says it is ready.
wait_ready() {
  for _ in $(seq 100); do grep -q ready "$1" 2>/dev/null && return 0; sleep 0.1; done
  return 1
}

# Starts what is missing; sets demo_dir, demo_pids and the environment the
# program reads. stop_demo ends it all.
start_demo() {
  demo_dir="$(mktemp -d)"
  demo_pids=()
  if ! usbmuxd_answers; then
    "$DEMO_BUILD/sim/tarvisk-iphone-sim" --socket "$demo_dir/usbmuxd.sock" \
        --scenario "$TOP/sim/scenarios/demo.json" --staging "$demo_dir/staging" > "$demo_dir/sim.log" 2>&1 &
    demo_pids+=($!)
    wait_ready "$demo_dir/sim.log"
    export USBMUXD_SOCKET_ADDRESS="UNIX:$demo_dir/usbmuxd.sock"
    echo "Служба usbmuxd не отвечает: запущен демонстрационный iPhone (симулятор)."
  fi

  # Without a real ipatool in tools/, the development build runs the stand-in
  # App Store tool with the demo account, and App Store lookups go to a local
  # stand-in that knows the same catalogue.
  if [ ! -f "$TOP/tools/ipatool.exe" ] && [ ! -f "$TOP/tools/ipatool" ]; then
    export TARVISK_STANDIN_STORE="$TOP/sim/scenarios/demo-store.json"
    "$DEMO_BUILD/sim/tarvisk-lookup-standin" --scenario "$TARVISK_STANDIN_STORE" \
        --ca-out "$demo_dir/lookup-ca.pem" > "$demo_dir/lookup.log" 2>&1 &
    demo_pids+=($!)
    if wait_ready "$demo_dir/lookup.log"; then
      export TARVISK_LOOKUP_BASE="https://127.0.0.1:$(awk '/ready/ {print $2}' "$demo_dir/lookup.log")"
      cat "$demo_dir/lookup-ca.pem" >> "$demo_dir/trusted.pem"
    fi
    echo "ipatool не найден в tools/: App Store представлен демонстрационной заменой (вход: anna.demo@icloud.com, пароль demo-password, код 123456)."
  fi

  # The support chat talks to a local stand-in of the support server unless
  # TARVISK_API_BASE already names one.
  if [ -z "${TARVISK_API_BASE:-}" ]; then
    mkdir -p "$demo_dir/support"  # its own folder: its certificate files beside no other
    "$DEMO_BUILD/sim/tarvisk-support-standin" --script "$TOP/sim/scenarios/support-demo.json" \
        --ca-out "$demo_dir/support/ca.pem" > "$demo_dir/support.log" 2>&1 &
    demo_pids+=($!)
    if wait_ready "$demo_dir/support.log"; then
      export TARVISK_API_BASE="https://127.0.0.1:$(awk '/ready/ {print $2}' "$demo_dir/support.log")/api/v1"
      cat "$demo_dir/support/ca.pem" >> "$demo_dir/trusted.pem"
      echo "Чат поддержки подключён к демонстрационному серверу поддержки."
    fi
  fi
  # A development run trusts the local stand-ins' certificate authorities.
  if [ -f "$demo_dir/trusted.pem" ]; then export TARVISK_CA_FILE="$demo_dir/trusted.pem"; fi
}

stop_demo() {
  for pid in "${demo_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$demo_dir"
}
