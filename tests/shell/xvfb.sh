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

# Screenshots. X's own dump of the screen (xwd) is quick to take, and two dumps are the same
# picture when their bytes are; PNG is for people to look at. ImageMagick runs on one thread:
# its thread pool crawls on a busy machine.
export MAGICK_THREAD_LIMIT=1
screen_size=1280x800
screen_dump() { xwd -root -silent >"$1"; }
dump_to_png() { convert "xwd:$1" "$2"; }
# Whether a dump shows more colours than an empty window has: something has been drawn.
dump_drawn() { [ "$(identify -format %k "xwd:$1")" -gt 32 ]; }

# Waits up to $1 seconds for the screen to hold still, drawn: two dumps half a second apart the
# same (longer than any of the page's transitions), with more colours than an empty window has.
# Leaves the last dump in the file $2.
screen_still() {
  local seconds=$1 out=$2 prev="$2.prev" cur="$2.next" i
  screen_dump "$prev" || return 1
  for ((i = 0; i < seconds * 2; i++)); do
    sleep 0.5
    screen_dump "$cur" || return 1
    if cmp -s "$prev" "$cur" && dump_drawn "$cur"; then
      mv "$cur" "$out"
      rm -f "$prev"
      return 0
    fi
    mv "$cur" "$prev"
  done
  rm -f "$prev" "$cur"
  return 1
}

# Starts Xvfb on a display it picks itself and exports DISPLAY; its log goes to $1. Xvfb claims
# the display and then names it, so tests started side by side never share one. It never resets:
# a reset after one launcher quits would refuse the next one's connection.
start_xvfb() {
  local log=$1 named="$1.display" xvfb_pid
  : >"$named"
  Xvfb -displayfd 3 -screen 0 "${screen_size}x24" -nolisten tcp -noreset 3>"$named" >"$log" 2>&1 &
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

# Makes the test's folder $work afresh, as an absolute path, with $artefacts inside it.
fresh_work() {
  rm -rf "$work"
  mkdir -p "$work"
  work=$(cd "$work" && pwd)
  artefacts="$work/artefacts"
  mkdir -p "$artefacts"
}

# Ends the test as failed, with a picture of the screen when there is one.
fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artefacts/failure.png" 2>/dev/null || true
  exit 1
}
