# Sourced by the package test's scripts. Asks a program to end as the
# session would (SIGTERM) and returns its exit status; 124 when it had not
# ended 10 s later (it is killed then).
end_as_session_asks() {
  local pid="$1" status=0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$pid" 2>/dev/null; then
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    return 124
  fi
  wait "$pid" || status=$?
  return "$status"
}
