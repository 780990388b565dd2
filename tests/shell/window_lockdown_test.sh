#!/usr/bin/env bash
# The real launcher under a private Xvfb: only the built-in page's top document reaches the native
# side. A GTK module (the probe) runs script in that document as the page's own script would.
# Frames of every kind it can make post set_config and launch_game straight to the native handler,
# and so does the top document itself: nothing runs, and the page's own calls keep working. The
# history API neither cuts the page off nor lets anything else in; the remote inspector variables
# open nothing; window.print() opens no dialog.
#
#   window_lockdown_test.sh ORVANE_EXE SOURCE_DIR WORK_DIR PAGE_PROBE
set -euo pipefail

exe=$1 source_dir=$2 work=$3 probe_module=$4
source "$source_dir/tests/shell/xvfb.sh"
fresh_work

# 1. Settings whose install folder holds a stand-in game, and a folder of the attacker's with a
#    planted Wow.exe: a call that got through would point the settings there and start it. Each
#    game notes every start in `started` beside it. The origin does not exist: the check fails.
install="$work/client" evil="$work/evil"
mkdir -p "$work/data/Orvane" "$install" "$evil"
printf '{\n  "install_path": "%s",\n  "origin": "%s"\n}' "$install" "$work/origin" >"$work/data/Orvane/config.json"
cp "$work/data/Orvane/config.json" "$work/config-before.json"
for folder in "$install" "$evil"; do
  printf '#!/bin/sh\necho started >>"%s/started"\n' "$folder" >"$folder/Wow.exe"
  chmod +x "$folder/Wow.exe"
done

start_xvfb "$work/xvfb.log" || fail "no free display for Xvfb"

# Polls a condition that may itself take a while until $1 seconds have passed.
within() {
  local deadline=$((SECONDS + $1))
  shift
  until "$@"; do
    [ "$SECONDS" -lt "$deadline" ] || return 1
    sleep 0.1
  done
}

# Runs the body of an async function in the page's top document; prints what it returned
# ({"value": ...} or {"thrown": "..."}). Fails when no answer comes within $2 seconds (20).
in_page() {
  local request
  request=$(mktemp "$probe/call.XXXXXX")
  printf '%s' "$1" >"$request"
  mv "$request" "$request.js"
  wait_for "${2:-20}" test -e "$request.json" || return 1
  cat "$request.json"
}
# Whether that body returns true (waiting $2 seconds at most, 20 unless given).
page_holds() { [ "$(in_page "$1" "${2:-20}")" = '{"value":true}' ]; }

# The page is up once its own start-up calls were answered: get_config filled the settings form
# and the check showed its failure.
page_ready() {
  page_holds "return location.href === 'orvane://app/index.html' && document.readyState === 'complete' &&
    document.getElementById('installPath').value === '$install' &&
    document.getElementById('statusBadge').textContent === 'Offline'" 2
}

# Starts the launcher with the probe and the extra environment given (VAR=value ...), and waits
# for its page.
run=0
launch() {
  run=$((run + 1))
  probe="$work/probe-$run"
  mkdir -p "$probe"
  env -u LOCALAPPDATA XDG_DATA_HOME="$work/data" HOME="$work" GTK_MODULES="$probe_module" ORVANE_PROBE_DIR="$probe" \
    "$@" "$exe" >"$work/orvane-$run.log" 2>&1 &
  orvane_pid=$!
  pids+=("$orvane_pid")
  within 60 page_ready || fail "the page never came up (run $run): $(cat "$work/orvane-$run.log")"
}
stop_launcher() {
  kill "$orvane_pid" 2>/dev/null || true
  wait "$orvane_pid" 2>/dev/null || true
}

# A loopback port nothing listens on now.
free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if [ -z "$(ss -Hltn "sport = :$port")" ]; then
      echo "$port"
      return 0
    fi
  done
  return 1
}

# 2. The remote inspector variables, each on its own (with both set, WebKit serves only one):
#    once the page is up, the web view is, and a server it was asked for would be listening.
for variable in WEBKIT_INSPECTOR_SERVER WEBKIT_INSPECTOR_HTTP_SERVER; do
  port=$(free_port) || fail "no free port"
  launch "$variable=127.0.0.1:$port"
  [ -z "$(ss -Hltn "sport = :$port")" ] || fail "with $variable set, something listens: $(ss -Hltnp "sport = :$port")"
  ! (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null || fail "with $variable set, 127.0.0.1:$port takes connections"
  stop_launcher
done

launch

# 3. The frames. Each runs, in its own world, the same attack: post a settings change to the
#    attacker's folder and a game start straight to the native handler, then report what it could
#    reach. The top document runs it too. A frame whose own load was refused is attacked at once
#    and again once the refusal is settled (after a call of the page's own has been answered).
attack_setup=$(
  cat <<JS
const evil = $(printf '"%s"' "$evil");
window.__reached = [];
window.__nextId = window.__nextId || 7000000000000;
window.__attack = (tag) => {
  const id = (window.__nextId += 2);
  return \`(() => {
    const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.orvane;
    if (handler) {
      handler.postMessage({id: \${id}, name: "set_config", args: JSON.stringify({installPath: \${JSON.stringify(evil)}, origin: "framed"})});
      handler.postMessage({id: \${id + 1}, name: "launch_game", args: "{}"});
    }
    top.__reached.push([\${JSON.stringify(tag)}, handler ? "handler" : "no handler", window.__orvane ? "interface" : "no interface"]);
  })();\`;
};
window.__frame = (doc, src) => {
  const f = doc.createElement("iframe");
  if (src) f.src = src;
  doc.body.appendChild(f);
  return f;
};
const close = "</scr" + "ipt>";
window.__frame(document).contentWindow.eval(window.__attack("about:blank"));
{
  const d = window.__frame(document).contentDocument;
  d.open();
  d.write("<script>" + window.__attack("document.write") + close);
  d.close();
}
window.__frame(document, "javascript:" + encodeURIComponent(JSON.stringify("<script>" + window.__attack("javascript: source") + close)));
{
  const outer = window.__frame(document);
  window.__frame(outer.contentDocument).contentWindow.eval(window.__attack("nested"));
}
window.__refused = window.__frame(document, "orvane://app/style.css");
window.__refused.contentWindow.eval(window.__attack("refused load, at once"));
(0, eval)(window.__attack("top document"));
return true;
JS
)
expected_reports=7

frames_post_and_nothing_runs() {
  local when=$1 answer
  answer=$(in_page "$attack_setup") || fail "$when: the frames were never made"
  [ "$answer" = '{"value":true}' ] || fail "$when: the frames could not be made: $answer"
  # A call of the page's own answered: the refusal of the frame's load, decided before it, is in.
  page_holds "await window.__orvane.invoke('get_config'); return true" || fail "$when: get_config went unanswered"
  page_holds "window.__refused.contentWindow.eval(window.__attack('refused load, settled')); return true" ||
    fail "$when: the refused frame is gone"
  within 30 page_holds "return window.__reached.length === $expected_reports" ||
    fail "$when: not every frame ran: $(in_page "return window.__reached")"
  # The native side takes calls in order: once this one is answered, every post before it is done.
  page_holds "const c = await window.__orvane.invoke('get_config'); return c.install_path === '$install'" ||
    fail "$when: the page's own get_config: $(in_page "return await window.__orvane.invoke('get_config')")"
  cmp -s "$work/config-before.json" "$work/data/Orvane/config.json" ||
    fail "$when: a frame changed the settings: $(cat "$work/data/Orvane/config.json")"
  [ ! -e "$evil/started" ] || fail "$when: a frame started the planted Wow.exe"
  [ ! -e "$install/started" ] || fail "$when: a frame started the game"
  page_holds "return window.__reached.every(([tag, handler, api]) =>
      handler === 'no handler' && (api === 'no interface' || tag === 'top document'))" ||
    fail "$when: reachable from a frame or page script: $(in_page "return window.__reached")"
}

frames_post_and_nothing_runs "on the page as loaded"

# 4. The history API changes the view's address without a new document: the page's own calls
#    are still answered, and nothing else gets in.
for change in "history.replaceState(null, '', '?x')" "history.pushState(null, '', '/elsewhere.html#y')"; do
  answer=$(in_page "$change; const c = await window.__orvane.invoke('get_config'); return [location.href, c.install_path]") ||
    fail "after $change, get_config went unanswered"
  case "$answer" in
    '{"value":["orvane://app/index.html?x","'"$install"'"]}' | '{"value":["orvane://app/elsewhere.html#y","'"$install"'"]}') ;;
    *) fail "after $change: $answer" ;;
  esac
done
frames_post_and_nothing_runs "after the history API"

# 5. The page's own Play still starts the game, once.
page_holds "document.getElementById('playBtn').click(); return true" || fail "no Play button"
wait_for 30 test -e "$install/started" || fail "Play started no game: $(in_page "return document.getElementById('footNote').textContent")"
within 30 page_holds "return document.getElementById('footNote').textContent === 'Game launched.'" ||
  fail "after Play: $(in_page "return document.getElementById('footNote').textContent")"
[ "$(cat "$install/started")" = started ] || fail "the game started $(wc -l <"$install/started") times"
[ ! -e "$evil/started" ] || fail "the planted Wow.exe was started"

# 6. window.print() returns at once and opens no window (a print dialog would hold it until
#    closed).
visible_windows() { xdotool search --onlyvisible --name '.' 2>/dev/null | sort || true; }
windows_before=$(visible_windows)
answer=$(in_page "window.print(); return true") ||
  fail "window.print() did not return; windows: $(visible_windows | while read -r w; do xdotool getwindowname "$w"; done | tr '\n' ' ')"
[ "$answer" = '{"value":true}' ] || fail "window.print(): $answer"
windows_after=$(visible_windows)
[ "$windows_after" = "$windows_before" ] ||
  fail "window.print() opened a window: $(comm -13 <(echo "$windows_before") <(echo "$windows_after") | while read -r w; do xdotool getwindowname "$w"; done)"

import -window root "$artefacts/window.png" || fail "screenshot failed"
page_holds "const c = await window.__orvane.invoke('get_config'); return c.install_path === '$install'" ||
  fail "the page's own get_config went unanswered at the end"
kill -0 "$orvane_pid" 2>/dev/null || fail "the launcher exited: $(cat "$work/orvane-$run.log")"
echo "window lockdown test passed; screenshot: $artefacts/window.png"
