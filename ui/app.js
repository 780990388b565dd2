// The launcher page: status, update and play flow, settings, and the heal gate.
// Talks to the native side only through window.__orvane (invoke / listen), injected by the shell.
"use strict";

const HEAL_FRESH_S = 10;
const HEAL_GRACE_MS = 20000;
const HEAL_HARD_CAP_MS = 600000;
const HEAL_POLL_MS = 1000;
const HEAL_START_MARGIN_S = 2;
const PROGRESS_HIDE_MS = 1400;
const HINT_CLEAR_MS = 1500;
const CHECK_EVERY_MS = 600000;
const MB = 1048576;

let syncing = false;
let healing = false;

const $ = (id) => document.getElementById(id);

function invoke(name, args) {
  return window.__orvane.invoke(name, args === undefined ? {} : args);
}

function listen(event, callback) {
  return window.__orvane.listen(event, callback);
}

function sleep(ms) {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function errorText(e) {
  return String(e);
}

const BADGE_CLASS = { ok: "badge--ok", update: "badge--update", err: "badge--err", muted: "badge--muted" };

function setBadge(kind, text) {
  const badge = $("statusBadge");
  badge.className = "badge " + BADGE_CLASS[kind];
  badge.textContent = text;
}

function setStatus(headline, sub) {
  $("statusHeadline").textContent = headline;
  if (sub !== undefined) $("statusSub").textContent = sub;
}

function renderChangelog(notes) {
  const list = $("changelog");
  list.replaceChildren();
  if (!Array.isArray(notes) || notes.length === 0) {
    const li = document.createElement("li");
    li.className = "muted";
    li.textContent = "Nothing new.";
    list.appendChild(li);
    return;
  }
  for (const note of notes) {
    const li = document.createElement("li");
    li.textContent = note;
    list.appendChild(li);
  }
}

function setProgress(percent) {
  const text = percent.toFixed(0) + "%";
  $("progressBar").style.width = text;
  $("progressPct").textContent = text;
}

async function loadConfig() {
  const cfg = await invoke("get_config");
  $("installPath").value = cfg.install_path;
  $("origin").value = cfg.origin;
}

async function runCheck() {
  setBadge("muted", "Checking…");
  setStatus("Contacting patch server…", "");
  $("updateBtn").disabled = true;

  let r;
  try {
    r = await invoke("check");
  } catch (e) {
    setBadge("err", "Offline");
    setStatus("Couldn't reach the patch server", errorText(e));
    $("footNote").textContent = "You can still Play with what you have.";
    return;
  }

  renderChangelog(r.changelog);
  $("footNote").textContent = "installed v" + r.installed_version + " · latest v" + r.target_version;

  const updateBtn = $("updateBtn");
  if (!r.client_installed) {
    setBadge("update", "Not installed");
    setStatus("Install Orvane", "First time here — download the game to start playing.");
    updateBtn.textContent = "Install Game";
    setCheckButtons(true, false);
    return;
  }

  updateBtn.textContent = "Update";
  if (r.up_to_date) {
    setBadge("ok", "Up to date");
    setStatus("You're on the latest version (" + r.display_version + ")", "Press Play to jump in.");
    setCheckButtons(false, true);
  } else if (r.update_available) {
    setBadge("update", "Update available");
    setStatus("Update to " + r.display_version + " ready",
      "You're on v" + r.installed_version + ", latest is v" + r.target_version + ".");
    setCheckButtons(true, true);
  } else {
    setBadge("muted", "Ahead / unknown");
    setStatus("Latest published: " + r.display_version);
    setCheckButtons(false, true);
  }
}

// The buttons a check's answer sets. While a sync runs (a save checks again, or an earlier check
// answers late) they stay disabled: Play must not start the game under a running update.
function setCheckButtons(update, play) {
  if (syncing) return;
  $("updateBtn").disabled = !update;
  $("playBtn").disabled = !play;
}

function beginSyncUI() {
  syncing = true;
  $("progressWrap").classList.remove("hidden");
  $("updateBtn").disabled = true;
  $("checkBtn").disabled = true;
  $("playBtn").disabled = true;
  setProgress(0);
  $("progressFile").textContent = "Preparing…";
}

function endSyncUI() {
  syncing = false;
  $("playBtn").disabled = false;
  $("checkBtn").disabled = false;
  // Enabled even after a failure so that one click retries; the next check disables it when nothing is due.
  $("updateBtn").disabled = false;
}

// Heal gate ------------------------------------------------------------------------------------

function channelSettled(channel, since, syncAge) {
  const elapsedMs = Date.now() - since;
  const live = channel != null && typeof channel.age_s === "number" && channel.age_s <= HEAL_FRESH_S;
  if (live) {
    // Only a verification pass that began after the last sync can vouch for the files it installed.
    let passAfterSync;
    if (typeof channel.pass_age_s === "number") {
      passAfterSync = typeof syncAge !== "number" || channel.pass_age_s <= syncAge;
    } else {
      passAfterSync = channel.age_s + HEAL_START_MARGIN_S <= elapsedMs / 1000;
    }
    if (!passAfterSync) return "healing";
    return channel.healthy === true ? "ok" : "healing";
  }
  return elapsedMs < HEAL_GRACE_MS ? "waiting" : "absent";
}

function pendingOf(channel) {
  return channel != null && typeof channel.pending === "number" ? channel.pending : 0;
}

const done = (verdict) => verdict === "ok" || verdict === "absent";

// Polls until both channels settle; returns false when the cap or a failed poll ended it.
async function pollHeal(started) {
  while (Date.now() - started < HEAL_HARD_CAP_MS) {
    let h;
    try {
      h = await invoke("heal_state");
    } catch (_) {
      return false;
    }
    h = h || {};
    const models = channelSettled(h.models, started, h.sync_age_s);
    const icons = channelSettled(h.icons, started, h.sync_age_s);
    if (done(models) && done(icons)) {
      if (models === "absent" && icons === "absent") {
        $("footNote").textContent = "Content watcher not detected — custom models unverified.";
      } else {
        $("statusSub").textContent = "Custom content verified — ready to play.";
      }
      return true;
    }
    const pending = pendingOf(h.models) + pendingOf(h.icons);
    setBadge("update", "Healing");
    setStatus("Healing custom content…", pending > 0
      ? pending + " item(s) left — Play unlocks when your gear is verified."
      : "Verifying custom models and icons…");
    await sleep(HEAL_POLL_MS);
  }
  return false;
}

async function healGate() {
  if (healing) return;
  healing = true;
  // Taken before start_watchers so that its time counts against the grace time and the start margin.
  const started = Date.now();
  try {
    try {
      await invoke("start_watchers");
    } catch (_) {
      // The watchers are best-effort.
    }
    $("playBtn").disabled = true;
    let settled = false;
    try {
      settled = await pollHeal(started);
    } catch (_) {
      settled = false;
    }
    if (!settled) {
      $("footNote").textContent =
        "Heal is taking unusually long — custom models may look wrong until it finishes (a relog after it settles fixes them).";
    }
  } finally {
    healing = false;
    $("playBtn").disabled = false;
    if (!syncing) $("checkBtn").disabled = false;
  }
}

// Event handlers ---------------------------------------------------------------------------------

const PHASE_TEXT = { download: "Downloading game client…", verify: "Verifying download…" };

function onBootstrapProgress(p) {
  $("progressWrap").classList.remove("hidden");
  setProgress(Math.min(100, p.percent));
  $("progressFile").textContent = PHASE_TEXT[p.phase] || "Installing game client…";
  setBadge("update", "First-time setup");
  setStatus("Setting up your client", "One-time ~16 GB download — grab a coffee.");
}

function onSyncProgress(p) {
  setProgress(Math.min(100, Math.max(0, p.percent)));
  $("progressFile").textContent = p.file;
}

async function onSyncDone(r) {
  endSyncUI();
  setProgress(100);
  $("progressFile").textContent = "Complete";
  setBadge("ok", "Up to date");
  setStatus("Updated to v" + r.version,
    r.applied + " file(s) applied, " + (r.bytes / MB).toFixed(1) + " MB downloaded.");
  setTimeout(() => $("progressWrap").classList.add("hidden"), PROGRESS_HIDE_MS);
  if (r.applied > 0) await healGate();
  runCheck();
}

function onSyncError(message) {
  endSyncUI();
  setBadge("err", "Update failed");
  setStatus("Update failed", errorText(message));
  $("progressWrap").classList.add("hidden");
}

// Buttons ------------------------------------------------------------------------------------------

async function onUpdate() {
  if (syncing) return;
  beginSyncUI();
  try {
    await invoke("run_sync");
  } catch (e) {
    endSyncUI();
    setBadge("err", "Update failed");
    $("statusSub").textContent = errorText(e);
  }
}

function visiblyHealing(channel) {
  return channel != null && channel.age_s <= HEAL_FRESH_S && channel.healthy === false;
}

async function onPlay() {
  if (healing) return;
  try {
    const h = await invoke("heal_state");
    if (visiblyHealing(h.models) || visiblyHealing(h.icons)) await healGate();
  } catch (_) {
    // The gate never keeps the game from starting.
  }
  try {
    await invoke("launch_game");
    $("footNote").textContent = "Game launched.";
  } catch (e) {
    $("footNote").textContent = "Launch failed: " + errorText(e);
  }
}

function onCheck() {
  if (!syncing) runCheck();
}

function onToggleSettings() {
  $("settings").classList.toggle("hidden");
}

async function onSave() {
  const hint = $("settingsHint");
  const args = { installPath: $("installPath").value.trim(), origin: $("origin").value.trim() };
  try {
    await invoke("set_config", args);
  } catch (e) {
    hint.textContent = "Error: " + errorText(e);
    return;
  }
  hint.textContent = "Saved ✓";
  setTimeout(() => { hint.textContent = ""; }, HINT_CLEAR_MS);
  runCheck();
}

// Start-up -------------------------------------------------------------------------------------------

async function start() {
  try {
    await loadConfig();
  } catch (_) {
    return;
  }
  listen("bootstrap-progress", onBootstrapProgress);
  listen("sync-progress", onSyncProgress);
  listen("sync-done", onSyncDone);
  listen("sync-error", onSyncError);

  $("updateBtn").addEventListener("click", onUpdate);
  $("playBtn").addEventListener("click", onPlay);
  $("checkBtn").addEventListener("click", onCheck);
  $("settingsToggle").addEventListener("click", onToggleSettings);
  $("saveSettings").addEventListener("click", onSave);

  runCheck();
  invoke("start_watchers").catch(() => {});
  setInterval(() => {
    if (!syncing) runCheck();
  }, CHECK_EVERY_MS);
}

start();
