#!/usr/bin/env bash
# The real launcher under a private Xvfb, against a demo origin served by nginx on 127.0.0.1:
# the window opens at 1000 x 660 and holds its minimum size, the page's start-up runs (the
# check reaches the origin, start_watchers starts the watcher script through "powershell"),
# and a screenshot is kept as an artefact.
#
#   window_test.sh ORVANE_EXE SOURCE_DIR WORK_DIR
set -euo pipefail

exe=$1 source_dir=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
work=$(cd "$work" && pwd)
artefacts="$work/artefacts"
mkdir -p "$artefacts"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  [ -n "${DISPLAY:-}" ] && import -window root "$artefacts/failure.png" 2>/dev/null || true
  exit 1
}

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

# 1. A demo origin, signed with a key made here. The launcher trusts only its built-in key, so
#    its check fetches both files and then refuses the signature; that is what the page shows.
minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
"$source_dir/scripts/demo-release" --key "$work/test.key" --origin "$work/origin" --release 1 --work "$work/demo-work" >/dev/null

# 2. nginx on a free loopback port, one process, logging every request.
mkdir -p "$work/nginx"
port=""
base=$((20000 + RANDOM % 20000))
for candidate in $(seq "$base" $((base + 50))); do
  cat >"$work/nginx/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
error_log $work/nginx/error.log;
pid $work/nginx/nginx.pid;
events { worker_connections 64; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/tmp;
  proxy_temp_path $work/nginx/tmp;
  fastcgi_temp_path $work/nginx/tmp;
  uwsgi_temp_path $work/nginx/tmp;
  scgi_temp_path $work/nginx/tmp;
  server { listen 127.0.0.1:$candidate; root $work/origin; }
}
CONF
  /usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>>"$work/nginx/start.log" &
  nginx_pid=$!
  if wait_for 3 bash -c "(exec 3<>/dev/tcp/127.0.0.1/$candidate) 2>/dev/null"; then
    if kill -0 "$nginx_pid" 2>/dev/null; then port=$candidate; pids+=("$nginx_pid"); break; fi
  fi
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
done
[ -n "$port" ] || fail "nginx did not start"

# 3. A data folder whose config.json points at the origin, and an install folder with the
#    watcher script; a stand-in "powershell" records how it was started.
install="$work/client"
mkdir -p "$work/data/Orvane" "$install/tools" "$work/bin"
: >"$install/tools/watcher-run.ps1"
printf '{\n  "install_path": "%s",\n  "origin": "http://127.0.0.1:%s"\n}' "$install" "$port" >"$work/data/Orvane/config.json"
cat >"$work/bin/powershell" <<STUB
#!/bin/sh
printf '%s\n' "\$@" >"$work/powershell-args.txt"
STUB
chmod +x "$work/bin/powershell"

# 4. Without a display the window system cannot start: a fatal error, not a silent exit.
set +e
env -u DISPLAY -u WAYLAND_DISPLAY -u LOCALAPPDATA XDG_DATA_HOME="$work/data" HOME="$work" "$exe" >"$work/no-display.log" 2>&1
status=$?
set -e
[ "$status" -ne 0 ] || fail "started without a display"
grep -q 'running the application failed' "$work/no-display.log" || fail "no-display message: $(cat "$work/no-display.log")"

# 5. A private X server on a free display number.
display=""
for n in $(seq 90 190); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
  Xvfb ":$n" -screen 0 1280x800x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  if wait_for 10 test -e "/tmp/.X11-unix/X$n" && kill -0 "$xvfb_pid" 2>/dev/null; then
    display=":$n"; pids+=("$xvfb_pid"); break
  fi
  kill "$xvfb_pid" 2>/dev/null || true
  wait "$xvfb_pid" 2>/dev/null || true
done
[ -n "$display" ] || fail "no free display for Xvfb"
export DISPLAY=$display

# 6. The launcher itself, with only our environment.
env -u LOCALAPPDATA XDG_DATA_HOME="$work/data" HOME="$work" PATH="$work/bin:$PATH" \
  "$exe" >"$work/orvane.log" 2>&1 &
orvane_pid=$!
pids+=("$orvane_pid")

window_id() { xdotool search --onlyvisible --name '^Orvane$' 2>/dev/null | head -n1; }
wait_for 30 bash -c "xdotool search --onlyvisible --name '^Orvane\$' >/dev/null 2>&1" || fail "no window titled Orvane"
win=$(window_id)
wait_for 10 bash -c "xwininfo -id $win | grep -q 'Map State: IsViewable'" || fail "window never mapped"

size() { xwininfo -id "$win" | awk '/^ *Width:/ {w=$2} /^ *Height:/ {h=$2} END {print w "x" h}'; }
[ "$(size)" = "1000x660" ] || fail "window is $(size), want 1000x660"

xprop -id "$win" _NET_WM_ICON | head -c 200 | grep -q 'Icon (32 x 32)' || fail "no 32 x 32 window icon"

# The page's start-up: the check reaches the origin, start_watchers starts the watcher script.
wait_for 30 grep -q 'GET /manifest.json.minisig' "$work/nginx/access.log" || fail "the check never reached the origin"
grep -q 'GET /manifest.json ' "$work/nginx/access.log" || fail "the manifest was not fetched"
wait_for 30 test -s "$work/powershell-args.txt" || fail "start_watchers did not start the watcher"
expected=$(printf '%s\n' -NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \
  "$install/tools/watcher-run.ps1" -ClientDir "$install")
[ "$(cat "$work/powershell-args.txt")" = "$expected" ] ||
  fail "watcher arguments: $(tr '\n' ' ' <"$work/powershell-args.txt")"

# Let the page render the check's answer before the picture is taken.
sleep 2
import -window root "$artefacts/window.png" || fail "screenshot failed"
[ -s "$artefacts/window.png" ] || fail "empty screenshot"

# The minimum inner size holds even without a window manager.
xdotool windowsize "$win" 400 300
sleep 1
min=$(size)
[ "$min" = "860x560" ] || fail "shrunk to $min, want 860x560"

kill -0 "$orvane_pid" 2>/dev/null || fail "the launcher exited: $(cat "$work/orvane.log")"
# Start-up writes nothing into the data folder: the settings stay as they were, no state appears.
[ "$(ls -A "$work/data/Orvane")" = "config.json" ] || fail "start-up wrote into the data folder: $(ls -A "$work/data/Orvane")"
echo "window test passed; screenshot: $artefacts/window.png"
