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
  local seconds=$1
  shift
  for ((i = 0; i < seconds * 10; i++)); do
    if "$@"; then return 0; fi
    sleep 0.1
  done
  return 1
}

# Starts Xvfb on the first free display from :90 and exports DISPLAY; its log goes to $1.
start_xvfb() {
  local log=$1 n xvfb_pid
  for n in $(seq 90 190); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$log" 2>&1 &
    xvfb_pid=$!
    if wait_for 10 test -e "/tmp/.X11-unix/X$n" && kill -0 "$xvfb_pid" 2>/dev/null; then
      pids+=("$xvfb_pid")
      export DISPLAY=":$n"
      return 0
    fi
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  done
  return 1
}
