# Shared by the window tests (sourced): polling, screenshots and a private X server on a free
# display. The processes named in `pids` are stopped on exit; the caller keeps a `fail` function.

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

# Microseconds since the epoch.
now_us() { echo "${EPOCHREALTIME/./}"; }

# Whether a condition stays true for $1 seconds (fractions allowed), checked again and again; false
# as soon as it fails. For what must not happen, once the step that would make it happen is taken.
holds_for() {
  local end
  end=$(( $(now_us) + $(awk -v s="$1" 'BEGIN { printf "%d", s * 1000000 }') ))
  shift
  while (( $(now_us) < end )); do
    "$@" || return 1
    sleep 0.1
  done
  "$@"
}

# The number of pixels that differ between two pictures, allowing for a little noise.
pixels_differing() { compare -metric AE -fuzz 1% "$1" "$2" null: 2>&1 || true; }

# Waits up to $1 seconds for the screen to hold still, drawn: three screenshots in a row the same,
# with more colours than an empty window has. Leaves the last one in the file $2.
screen_still() {
  local seconds=$1 out=$2 prev="$2.prev.png" cur="$2.next.png" same=0 i
  import -window root "$prev" 2>/dev/null || return 1
  for ((i = 0; i < seconds * 4; i++)); do
    sleep 0.25
    import -window root "$cur" 2>/dev/null || return 1
    if [ "$(pixels_differing "$prev" "$cur")" = 0 ] && [ "$(identify -format %k "$cur")" -gt 32 ]; then
      same=$((same + 1))
      if ((same >= 2)); then
        mv "$cur" "$out"
        rm -f "$prev"
        return 0
      fi
    else
      same=0
    fi
    mv "$cur" "$prev"
  done
  rm -f "$prev" "$cur"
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
