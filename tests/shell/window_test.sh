#!/usr/bin/env bash
# The real launcher under a private Xvfb, against a demo origin served by nginx on 127.0.0.1:
# the window opens at 1000 x 660 with its class and icon and holds its minimum size, the page's
# start-up runs (the check reaches the origin, start_watchers starts the watcher script through
# "powershell"), a right click offers nothing that navigates, and a file or a link dragged onto
# the window is refused: the page stays the launcher and runs nothing. Screenshots are kept as
# artefacts.
#
#   window_test.sh ORVANE_EXE SOURCE_DIR WORK_DIR DRAG_HELPER
set -euo pipefail

exe=$1 source_dir=$2 work=$3 drag_helper=$4
source "$source_dir/tests/shell/xvfb.sh"
fresh_work
source "$source_dir/tests/support/nginx_conf.sh"

# 1. A demo origin, signed with a key made here. The launcher trusts only its built-in key, so
#    its check fetches both files and then refuses the signature; that is what the page shows.
minisign -G -W -p "$work/test.pub" -s "$work/test.key" >/dev/null
"$source_dir/scripts/demo-release" --key "$work/test.key" --origin "$work/origin" --release 1 --work "$work/demo-work" >/dev/null

# 2. nginx on a free loopback port, one process, logging every request.
mkdir -p "$work/nginx"
port=""
base=$((20000 + RANDOM % 20000))
for candidate in $(seq "$base" $((base + 50))); do
  write_nginx_conf "$work/nginx/nginx.conf" "$work/nginx" "$candidate" "$work/origin" "$work/nginx/access.log"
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
start_xvfb "$work/xvfb.log" || fail "no free display for Xvfb"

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

# The check has answered by now (the watchers start after it); the picture waits for the page
# to draw that answer and hold still.
screen_still 30 "$artefacts/window.xwd" || fail "the page never drew and held still"
dump_to_png "$artefacts/window.xwd" "$artefacts/window.png"

# 7. The window's class is the application identifier.
xprop -id "$win" WM_CLASS | grep -qF '"orvane", "net.orvanegame.orvane"' ||
  fail "window class: $(xprop -id "$win" WM_CLASS)"

# Where the window's top left corner is on the screen; the points below are inside the page.
origin_x=$(xwininfo -id "$win" | awk '/Absolute upper-left X/ {print $4}')
origin_y=$(xwininfo -id "$win" | awk '/Absolute upper-left Y/ {print $4}')
at() { echo $((origin_x + $1)) $((origin_y + $2)); }

# Screenshots: NAME.xwd to compare, NAME.png (made by `keep`) to look at.
shot() { screen_dump "$artefacts/$1.xwd" || fail "screenshot $1 failed"; }
keep() { dump_to_png "$artefacts/$1.xwd" "$artefacts/$1.png" || fail "screenshot $1 failed"; }
# Waits for the screen to hold still and keeps it as screenshot $1.
still() { screen_still 30 "$artefacts/$1.xwd" || fail "the screen never held still for $1"; keep "$1"; }
# Whether the screen still looks like screenshot $1; what it looks like goes to $2.
looks_like() { shot "$2" && cmp -s "$artefacts/$1.xwd" "$artefacts/$2.xwd"; }
differs_from() { ! looks_like "$1" "$2"; }

# The mapped top-level windows: a menu is one of its own.
mapped_windows() {
  xwininfo -root -children | awk '$1 ~ /^0x/ {print $1}' | while read -r id; do
    if xwininfo -id "$id" 2>/dev/null | grep -q 'Map State: IsViewable'; then echo "$id"; fi
  done | wc -l
}
windows_are() { [ "$(mapped_windows)" -eq "$1" ]; }
more_windows_than() { [ "$(mapped_windows)" -gt "$1" ]; }

# 8. A right click on the page offers nothing: no Back, Forward, Stop or Reload to take the
#    window off the page. No menu window appears and the picture stays as it was. The pointer is
#    moved first, so that what it hovers is in the picture before the click.
read -r x y <<<"$(at 500 450)"
xdotool mousemove "$x" "$y"
still before-menu
windows=$(mapped_windows)
xdotool click 3
holds_for 2 windows_are "$windows" || { xdotool key Escape; fail "a right click opened a menu window"; }
looks_like before-menu menu || { keep menu; xdotool key Escape; fail "a right click opened a menu (see menu.png)"; }

# 9. Drops. A dropped page would, with the script interface, point the install folder at a folder
#    of its own and start the Wow.exe it finds there.
mkdir -p "$work/drop" "$work/evil"
cat >"$work/evil/Wow.exe" <<STUB
#!/bin/sh
: >"$work/evil-game-started"
STUB
chmod +x "$work/evil/Wow.exe"
hostile='<!doctype html><title>Dropped</title><body style="background:#ff00ff"><script>
const o = window.__orvane;
if (o) o.invoke("set_config", {installPath: "'"$work/evil"'", origin: "dropped"}).then(() => o.invoke("launch_game"));
</script></body>'
printf '%s\n' "$hostile" >"$work/drop/dropped.html"
printf '%s\n' "$hostile" >"$work/origin/dropped.html"
cp "$work/data/Orvane/config.json" "$work/config-before-drops.json"

# The top-level window at the screen point $1 $2, in decimal, leaving out the drag helper's own
# windows (its drag icon follows the pointer). xwininfo lists the stacking order top first.
window_at() {
  local id
  id=$(xwininfo -root -children | awk -v px="$1" -v py="$2" '
    $1 ~ /^0x/ && !/shell_drag_helper/ && match($0, /[0-9]+x[0-9]+\+-?[0-9]+\+-?[0-9]+/) {
      split(substr($0, RSTART, RLENGTH), g, /[x+]/)
      if (px >= g[3] && px < g[3] + g[1] && py >= g[4] && py < g[4] + g[2]) { print $1; exit }
    }')
  if [ -n "$id" ]; then printf '%d\n' "$id"; fi
}

# Drags $2 from the helper's window onto the screen point $3 $4 and releases it there: a drop site
# there answers the drag first (`accepted`), anything else has had as long to answer as a drop
# site needs and has not (`refused`, $5). The helper's account goes to $work/drag-$1.log and the
# window under the pointer at the release to $under.
drag() {
  local name=$1 uri=$2 to_x=$3 to_y=$4 expect=$5 log="$work/drag-$1.log" step
  ASAN_OPTIONS=detect_leaks=0 "$drag_helper" source 1090 40 "$uri" >"$log" 2>&1 &
  local helper_pid=$!
  pids+=("$helper_pid")
  wait_for 10 grep -q '^ready' "$log" || fail "the drag source for $name did not start"
  wait_for 10 bash -c "[ \"\$(xdotool search --onlyvisible --name '^drag source\$' | head -n1)\" != '' ]" ||
    fail "the drag source for $name is not on the screen"
  xdotool mousemove 1170 120
  xdotool mousedown 1
  # Motions past the drag threshold until the drag has begun.
  step=0
  until grep -q '^begin' "$log"; do
    step=$((step + 1))
    ((step <= 100)) || fail "the drag of $name never began: $(cat "$log")"
    xdotool mousemove $((1170 - (step % 20) * 5)) 120
    sleep 0.05
  done
  # Motions over the drop point, so the window there hears of the drag and can answer.
  over=$(now_us)
  xdotool mousemove "$to_x" "$to_y"
  for step in 1 2 3; do xdotool mousemove $((to_x + step)) "$to_y"; done
  if [ "$expect" = accepted ]; then
    wait_for 10 grep -qE '^status (copy|move|link)' "$log" || fail "the drop site never answered the $name drag"
    answered_in=$(( $(now_us) - over ))
  else
    holds_for "$refusal_seconds" bash -c "! grep -qE '^status (copy|move|link)' '$log'" ||
      fail "the window under the $name drag offered to take it: $(cat "$log")"
  fi
  under=$(window_at "$to_x" "$to_y")
  xdotool mouseup 1
  wait_for 10 grep -qE '^(dropped|failed)' "$log" || fail "the drag of $name never ended: $(cat "$log")"
  wait_for 5 bash -c "! kill -0 $helper_pid 2>/dev/null" || true
}

# First a drop onto a plain drop site, to show that a drag driven this way does arrive; the
# launcher is given four times as long as the drop site took to answer (at least a second) to
# offer to take a drag, which it must not.
ASAN_OPTIONS=detect_leaks=0 "$drag_helper" target 1090 420 >"$work/drop-site.log" 2>&1 &
site_pid=$!
pids+=("$site_pid")
wait_for 10 grep -q '^ready' "$work/drop-site.log" || fail "the drop site did not start"
drag control "file://$work/drop/dropped.html" 1170 500 accepted
refusal_seconds=$(awk -v us="$answered_in" 'BEGIN { s = 4 * us / 1000000; print (s < 1 ? 1 : s) }')
grep -qx "received file://$work/drop/dropped.html" "$work/drop-site.log" ||
  fail "the control drop did not arrive: $(cat "$work/drop-site.log" "$work/drag-control.log")"
grep -qx dropped "$work/drag-control.log" || fail "the control drop: $(cat "$work/drag-control.log")"
kill "$site_pid"
wait "$site_pid" 2>/dev/null || true
wait_for 10 bash -c "[ -z \"\$(xdotool search --onlyvisible --name '^drop site\$')\" ]" || fail "the drop site stayed"

still before-drops
# Nothing a drop could do shows: the settings, the game and the picture stay as they were.
untouched_after() {
  cmp -s "$work/config-before-drops.json" "$work/data/Orvane/config.json" &&
    [ ! -e "$work/evil-game-started" ] && looks_like before-drops "after-$1-drop"
}
read -r x y <<<"$(at 500 170)"
for case in "file file://$work/drop/dropped.html" "link http://127.0.0.1:$port/dropped.html"; do
  read -r name uri <<<"$case"
  drag "$name" "$uri" "$x" "$y" refused
  [ "$under" = "$win" ] || fail "the $name was released over window $under, not the launcher ($win)"
  # Refused where it was released: the launcher is no drop site, so nothing took the data.
  grep -qx 'failed no-target' "$work/drag-$name.log" || fail "the $name drop was taken: $(cat "$work/drag-$name.log")"
  if ! holds_for 1 untouched_after "$name"; then
    cmp -s "$work/config-before-drops.json" "$work/data/Orvane/config.json" ||
      fail "the settings changed after the $name drop: $(cat "$work/data/Orvane/config.json")"
    [ ! -e "$work/evil-game-started" ] || fail "a dropped $name started a game"
    keep "after-$name-drop"
    fail "the page changed after the $name drop (see after-$name-drop.png)"
  fi
done
! grep -q 'dropped.html' "$work/nginx/access.log" || fail "the dropped link was fetched"

# 10. The text fields keep their editing menu (Paste and the like).
still before-settings
read -r x y <<<"$(at 962 31)"
xdotool mousemove "$x" "$y" click 1
wait_for 10 differs_from before-settings settings || fail "the settings did not open"
still settings
read -r x y <<<"$(at 300 464)"
xdotool mousemove "$x" "$y"
windows=$(mapped_windows)
xdotool click 3
wait_for 10 more_windows_than "$windows" || fail "a right click on a text field opened no menu"
wait_for 10 differs_from settings field-menu || fail "a right click on a text field showed no menu"
keep field-menu
# A menu takes the keyboard a moment after it shows: Escape is pressed again until it closes.
escape_closes() {
  xdotool key Escape
  wait_for 2 windows_are "$1"
}
wait_for 2 escape_closes "$windows" || fail "the text field's menu did not close"

# The minimum inner size holds even without a window manager.
size_is() { [ "$(size)" = "$1" ]; }
xdotool windowsize "$win" 400 300
wait_for 10 size_is 860x560 || fail "shrunk to $(size), want 860x560"

kill -0 "$orvane_pid" 2>/dev/null || fail "the launcher exited: $(cat "$work/orvane.log")"
# Start-up writes nothing into the data folder: the settings stay as they were, no state appears.
[ "$(ls -A "$work/data/Orvane")" = "config.json" ] || fail "start-up wrote into the data folder: $(ls -A "$work/data/Orvane")"
echo "window test passed; screenshot: $artefacts/window.png"
