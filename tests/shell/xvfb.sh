# Shared by the window tests (sourced): polling and a private X server on a free display. The
# processes named in `pids` are stopped on exit; the caller keeps a `fail` function.

pids=()
stop_pids() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap stop_pids EXIT

# Polls a condition for up to $1 seconds.
wait_for() {
  local seconds=$1 i
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on a display it picks itself and exports DISPLAY; its log goes to $1. Xvfb claims
# the display and then names it, so tests started side by side never share one.
start_xvfb() {
  local log=$1 named="$1.display" xvfb_pid
  : >"$named"
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp 3>"$named" >"$log" 2>&1 &
  xvfb_pid=$!
  if wait_for 10 grep -q '^[0-9][0-9]*$' "$named" && kill -0 "$xvfb_pid" 2>/dev/null; then
    pids+=("$xvfb_pid")
    export DISPLAY=":$(head -n 1 "$named")"
    return 0
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
  return 1
}
