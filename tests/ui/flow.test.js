// Start-up, the check, the update flow with its events, Play and the settings form.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness.js");

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const MISSING_GAME = "Game isn't installed yet — click Install first.";
const NOT_INSTALLED = {
  installed_version: 0, target_version: 3, display_version: "0.3 beta", update_available: true,
  up_to_date: false, client_installed: false, changelog: [],
};

test("start-up loads the settings, listens, checks and starts the watchers, in that order", async () => {
  const page = await h.openPage(browser);
  assert.deepEqual(await h.callNames(page), ["get_config", "check", "start_watchers"]);
  assert.deepEqual(await page.evaluate(() => window.__native.listened()),
    ["bootstrap-progress", "sync-progress", "sync-done", "sync-error"]);
  const inputs = await page.evaluate(() => ["installPath", "origin"].map((id) => document.getElementById(id).value));
  assert.deepEqual(inputs, [h.CONFIG.install_path, h.CONFIG.origin]);
});

test("a failing start_watchers changes nothing", async () => {
  const page = await h.openPage(browser, { start_watchers: { err: "no powershell" } });
  const v = await h.view(page);
  assert.equal(v.badge, "Up to date");
  assert.equal(v.foot, "installed v7 · latest v7");
});

test("offline first start: Play stays enabled and reports the missing game", async () => {
  const page = await h.openPage(browser, {
    check: { err: "error sending request: connection refused" },
    launch_game: { err: MISSING_GAME },
  });
  let v = await h.view(page);
  assert.equal(v.badge, "Offline");
  assert.equal(v.badgeClass, "badge badge--err");
  assert.equal(v.headline, "Couldn't reach the patch server");
  assert.equal(v.sub, "error sending request: connection refused");
  assert.equal(v.foot, "You can still Play with what you have.");
  assert.equal(v.updateDisabled, true);
  assert.equal(v.playDisabled, false);
  assert.deepEqual(v.changelog, [{ text: "—", cls: "muted", html: "—" }]);

  await h.click(page, "playBtn");
  assert.deepEqual((await h.callNames(page)).slice(3), ["heal_state", "launch_game"]);
  v = await h.view(page);
  assert.equal(v.foot, "Launch failed: " + MISSING_GAME);
});

test("each kind of check answer sets badge, texts and buttons", async () => {
  const cases = [
    {
      doc: "not installed", r: NOT_INSTALLED,
      want: { badge: "Not installed", badgeClass: "badge badge--update", headline: "Install Orvane",
        sub: "First time here — download the game to start playing.", updateText: "Install Game",
        updateDisabled: false, playDisabled: true, foot: "installed v0 · latest v3" },
    },
    {
      doc: "up to date", r: h.INSTALLED_UP_TO_DATE,
      want: { badge: "Up to date", badgeClass: "badge badge--ok", headline: "You're on the latest version (1.7)",
        sub: "Press Play to jump in.", updateText: "Update", updateDisabled: true, playDisabled: false,
        foot: "installed v7 · latest v7" },
    },
    {
      doc: "update available",
      r: { ...h.INSTALLED_UP_TO_DATE, installed_version: 7, target_version: 8, display_version: "1.8",
        update_available: true, up_to_date: false },
      want: { badge: "Update available", badgeClass: "badge badge--update", headline: "Update to 1.8 ready",
        sub: "You're on v7, latest is v8.", updateText: "Update", updateDisabled: false, playDisabled: false,
        foot: "installed v7 · latest v8" },
    },
    {
      doc: "installed release newer than the published one",
      r: { ...h.INSTALLED_UP_TO_DATE, installed_version: 9, target_version: 8, display_version: "1.8",
        update_available: false, up_to_date: false },
      want: { badge: "Ahead / unknown", badgeClass: "badge badge--muted", headline: "Latest published: 1.8",
        sub: "", updateText: "Update", updateDisabled: true, playDisabled: false, foot: "installed v9 · latest v8" },
    },
  ];
  for (const c of cases) {
    const page = await h.openPage(browser, { check: { ok: c.r } });
    const v = await h.view(page);
    for (const [key, want] of Object.entries(c.want)) assert.equal(v[key], want, `${c.doc}: ${key}`);
  }
});

test("a check after an Install check puts Play and the Update text back", async () => {
  const page = await h.openPage(browser, { check: { ok: NOT_INSTALLED } });
  await h.setAnswer(page, "check", { ok: h.INSTALLED_UP_TO_DATE });
  await h.click(page, "checkBtn");
  const v = await h.view(page);
  assert.equal(v.updateText, "Update");
  assert.equal(v.playDisabled, false);
});

test("release notes are shown as text; an empty list says nothing is new", async () => {
  const notes = ["<img src=x onerror=\"window.__pwned=1\">Bold <b>claims</b>", "Second & last"];
  const page = await h.openPage(browser, { check: { ok: { ...h.INSTALLED_UP_TO_DATE, changelog: notes } } });
  let v = await h.view(page);
  assert.deepEqual(v.changelog.map((li) => li.text), notes);
  assert.equal(await page.evaluate(() => document.querySelectorAll("#changelog img, #changelog b").length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);

  await h.setAnswer(page, "check", { ok: { ...h.INSTALLED_UP_TO_DATE, changelog: [] } });
  await h.click(page, "checkBtn");
  v = await h.view(page);
  assert.deepEqual(v.changelog, [{ text: "Nothing new.", cls: "muted", html: "Nothing new." }]);
});

test("a failed check keeps the changelog and Play as they were", async () => {
  const page = await h.openPage(browser);
  await h.setAnswer(page, "check", { err: "timed out" });
  await h.click(page, "checkBtn");
  const v = await h.view(page);
  assert.equal(v.badge, "Offline");
  assert.equal(v.sub, "timed out");
  assert.deepEqual(v.changelog.map((li) => li.text), ["Fixed things"]);
  assert.equal(v.playDisabled, false);
  assert.equal(v.updateDisabled, true);
});

test("install flow: bootstrap and sync progress, then the report", async () => {
  const page = await h.openPage(browser, { check: { ok: NOT_INSTALLED } });
  await h.click(page, "updateBtn");
  let v = await h.view(page);
  assert.equal((await h.callNames(page)).at(-1), "run_sync");
  assert.equal(v.progressHidden, false);
  assert.equal(v.progressFile, "Preparing…");
  assert.equal(v.progressPct, "0%");
  assert.equal(v.barWidth, "0%");
  assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [true, true, true]);

  const bootstrap = [
    { phase: "download", percent: 12.5, file: "Downloading game client…", pct: "13%" },
    { phase: "verify", percent: 99.4, file: "Verifying download…", pct: "99%" },
    { phase: "unpack", percent: 100, file: "Installing game client…", pct: "100%" },
    { phase: "something-new", percent: 104, file: "Installing game client…", pct: "100%" },
  ];
  for (const b of bootstrap) {
    await h.fire(page, "bootstrap-progress", { phase: b.phase, downloaded: 1, total: 2, percent: b.percent });
    v = await h.view(page);
    assert.equal(v.progressFile, b.file, b.phase);
    assert.equal(v.progressPct, b.pct, b.phase);
    assert.equal(v.barWidth, b.pct, b.phase);
    assert.equal(v.badge, "First-time setup");
    assert.equal(v.badgeClass, "badge badge--update");
    assert.equal(v.headline, "Setting up your client");
    assert.equal(v.sub, "One-time ~16 GB download — grab a coffee.");
  }

  const sync = [
    { percent: 12.5, pct: "13%" },
    { percent: 104.2, pct: "100%" },
    { percent: -3, pct: "0%" },
    { percent: 28.999999999999996, pct: "29%" },
  ];
  for (const s of sync) {
    await h.fire(page, "sync-progress", { file: "Data/patch-3.MPQ", downloaded: 1, total: 2, percent: s.percent });
    v = await h.view(page);
    assert.equal(v.progressPct, s.pct, String(s.percent));
    assert.equal(v.barWidth, s.pct, String(s.percent));
    assert.equal(v.progressFile, "Data/patch-3.MPQ");
    assert.equal(v.headline, "Setting up your client", "sync progress leaves the texts alone");
  }

  await h.setAnswer(page, "check", { ok: h.INSTALLED_UP_TO_DATE });
  await h.setAnswer(page, "heal_state", { ok: { models: null, icons: null, sync_age_s: 0 } });
  await h.fire(page, "sync-done",
    { applied: 1, skipped: 4, deleted: 0, bytes: 1572864, version: 3, realmlist_changed: true });
  v = await h.view(page);
  assert.equal(v.progressFile, "Complete");
  assert.equal(v.progressPct, "100%");
  assert.equal(v.barWidth, "100%");
  assert.equal(v.badge, "Healing", "the heal gate runs because a file was applied");
  assert.equal(v.headline, "Healing custom content…");
  assert.equal(v.checkDisabled, false);
  await h.advance(page, 1399);
  assert.equal((await h.view(page)).progressHidden, false);
  await h.advance(page, 1);
  assert.equal((await h.view(page)).progressHidden, true);
});

test("sync-done report texts", async () => {
  const cases = [
    { bytes: 1572864, applied: 1, want: "1 file(s) applied, 1.5 MB downloaded." },
    { bytes: 0, applied: 0, want: "0 file(s) applied, 0.0 MB downloaded." },
    { bytes: 262144, applied: 2, want: "2 file(s) applied, 0.3 MB downloaded." }, // 0.25: a tie goes up
  ];
  for (const c of cases) {
    const page = await h.openPage(browser, { heal_state: { hold: true }, check: { hold: true } });
    await h.fire(page, "sync-done",
      { applied: c.applied, skipped: 0, deleted: 0, bytes: c.bytes, version: 12, realmlist_changed: false });
    const { statusHeadline, statusSub } = await h.shown(page);
    assert.ok(statusHeadline.includes("Updated to v12"), c.want);
    assert.ok(statusSub.includes(c.want), `${c.want} in ${JSON.stringify(statusSub)}`);
  }
});

test("a sync that applied nothing skips the heal gate and checks at once", async () => {
  const page = await h.openPage(browser);
  await h.click(page, "updateBtn");
  const before = (await h.callNames(page)).length;
  await h.fire(page, "sync-done", { applied: 0, skipped: 9, deleted: 0, bytes: 0, version: 7, realmlist_changed: false });
  assert.deepEqual((await h.callNames(page)).slice(before), ["check"]);
  const v = await h.view(page);
  assert.equal(v.badge, "Up to date");
  assert.deepEqual([v.checkDisabled, v.playDisabled], [false, false]);
});

test("sync-error ends the sync and hides the progress at once", async () => {
  const page = await h.openPage(browser);
  await h.click(page, "updateBtn");
  await h.fire(page, "sync-error", "the game is running — close it and try again");
  const v = await h.view(page);
  assert.equal(v.badge, "Update failed");
  assert.equal(v.badgeClass, "badge badge--err");
  assert.equal(v.headline, "Update failed");
  assert.equal(v.sub, "the game is running — close it and try again");
  assert.equal(v.progressHidden, true);
  assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [false, false, false]);
});

test("a failed run_sync leaves the progress at Preparing and allows a retry", async () => {
  const page = await h.openPage(browser, {
    check: { ok: { ...h.INSTALLED_UP_TO_DATE, target_version: 8, update_available: true, up_to_date: false } },
    run_sync: { err: "a sync is already running" },
  });
  const headline = (await h.view(page)).headline;
  await h.click(page, "updateBtn");
  const v = await h.view(page);
  assert.equal(v.badge, "Update failed");
  assert.equal(v.sub, "a sync is already running");
  assert.equal(v.headline, headline);
  assert.equal(v.progressHidden, false);
  assert.equal(v.progressFile, "Preparing…");
  assert.equal(v.progressPct, "0%");
  assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [false, false, false]);
});

test("while syncing, Update and Check refuse and the periodic check is skipped", async () => {
  const page = await h.openPage(browser, {
    check: { ok: { ...h.INSTALLED_UP_TO_DATE, target_version: 8, update_available: true, up_to_date: false } },
  });
  await h.click(page, "updateBtn");
  const during = (await h.callNames(page)).length;
  await page.evaluate(() => { updateBtn.disabled = false; checkBtn.disabled = false; });
  await h.click(page, "updateBtn");
  await h.click(page, "checkBtn");
  await h.advance(page, 600000);
  assert.equal((await h.callNames(page)).length, during, "no run_sync, no check");

  await h.fire(page, "sync-error", "x");
  await h.advance(page, 600000);
  assert.equal((await h.callNames(page)).at(-1), "check", "the next tick checks again");
});

test("a check during a sync rewrites the texts but leaves Update and Play disabled", async () => {
  const available = { ...h.INSTALLED_UP_TO_DATE, target_version: 8, display_version: "1.8", update_available: true,
    up_to_date: false };
  const page = await h.openPage(browser, { check: { ok: available } });
  await h.click(page, "updateBtn");
  const cases = [
    { doc: "update available", r: available, badge: "Update available", updateText: "Update" },
    { doc: "not installed", r: NOT_INSTALLED, badge: "Not installed", updateText: "Install Game" },
    { doc: "up to date", r: h.INSTALLED_UP_TO_DATE, badge: "Up to date", updateText: "Update" },
  ];
  for (const c of cases) {
    await h.setAnswer(page, "check", { ok: c.r });
    await h.click(page, "saveSettings");
    assert.equal((await h.callNames(page)).at(-1), "check", `${c.doc}: a save checks again`);
    const v = await h.view(page);
    assert.equal(v.badge, c.badge, c.doc);
    assert.equal(v.updateText, c.updateText, c.doc);
    assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [true, true, true], c.doc);
  }

  // Once the sync ends, the next check sets the buttons again.
  await h.setAnswer(page, "check", { ok: available });
  await h.fire(page, "sync-done", { applied: 0, skipped: 1, deleted: 0, bytes: 0, version: 8, realmlist_changed: false });
  const v = await h.view(page);
  assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [false, false, false]);
});

test("a check that began before a sync and answers during it leaves the buttons disabled", async () => {
  const page = await h.openPage(browser, { check: { hold: true } });
  await page.evaluate(() => { document.getElementById("updateBtn").disabled = false; });
  await h.click(page, "updateBtn");
  await page.evaluate((r) => window.__native.release("check", { ok: r }), NOT_INSTALLED);
  await h.settle(page);
  const v = await h.view(page);
  assert.equal(v.badge, "Not installed");
  assert.deepEqual([v.updateDisabled, v.checkDisabled, v.playDisabled], [true, true, true]);
});

test("the periodic check runs every ten minutes", async () => {
  const page = await h.openPage(browser);
  const count = async () => (await h.callNames(page)).filter((n) => n === "check").length;
  assert.equal(await count(), 1);
  await h.advance(page, 599999);
  assert.equal(await count(), 1);
  await h.advance(page, 1);
  assert.equal(await count(), 2);
  await h.advance(page, 600000);
  assert.equal(await count(), 3);
});

test("Play launches after a quiet heal state; a visibly healing channel holds it", async () => {
  const page = await h.openPage(browser);
  await h.click(page, "playBtn");
  assert.deepEqual((await h.callNames(page)).slice(3), ["heal_state", "launch_game"]);
  assert.equal((await h.view(page)).foot, "Game launched.");

  const cases = [
    { doc: "stale report", models: { healthy: false, pending: 1, total: 1, age_s: 11, pass_age_s: null }, gate: false },
    { doc: "healthy report", models: { healthy: true, pending: 0, total: 1, age_s: 1, pass_age_s: null }, gate: false },
    { doc: "live unhealthy", models: { healthy: false, pending: 1, total: 1, age_s: 10, pass_age_s: null }, gate: true },
  ];
  for (const c of cases) {
    const p = await h.openPage(browser, { heal_state: { ok: { models: c.models, icons: null, sync_age_s: null } } });
    await h.click(p, "playBtn");
    const names = (await h.callNames(p)).slice(3);
    assert.equal(names.includes("start_watchers"), c.gate, c.doc);
    assert.equal(names.includes("launch_game"), !c.gate, c.doc);
  }
});

test("a failing heal_state never keeps the game from starting", async () => {
  const page = await h.openPage(browser, { heal_state: { err: "nope" } });
  await h.click(page, "playBtn");
  assert.deepEqual((await h.callNames(page)).slice(3), ["heal_state", "launch_game"]);
  assert.equal((await h.view(page)).foot, "Game launched.");
});

test("settings: toggle, trimmed save, the 1500 ms hint and errors", async () => {
  const page = await h.openPage(browser);
  await h.click(page, "settingsToggle");
  assert.equal((await h.view(page)).settingsHidden, false);

  await page.fill("#installPath", "  /games/New Folder \n");
  await page.fill("#origin", "\t http://127.0.0.1:8080/live  ");
  await h.click(page, "saveSettings");
  const save = (await h.calls(page)).find((c) => c.name === "set_config");
  assert.deepEqual(save.args, { installPath: "/games/New Folder", origin: "http://127.0.0.1:8080/live" });
  assert.equal(await page.evaluate(() => document.getElementById("installPath").value), "  /games/New Folder \n".replace("\n", ""),
    "the input keeps what was typed");
  assert.equal((await h.view(page)).hint, "Saved ✓");
  assert.equal((await h.callNames(page)).at(-1), "check", "a save checks again");

  // A second save 1000 ms later: the first save's timer still clears the hint at 1500 ms.
  await h.advance(page, 1000);
  await h.click(page, "saveSettings");
  assert.equal((await h.view(page)).hint, "Saved ✓");
  await h.advance(page, 499);
  assert.equal((await h.view(page)).hint, "Saved ✓");
  await h.advance(page, 1);
  assert.equal((await h.view(page)).hint, "");

  await h.setAnswer(page, "set_config", { err: "Permission denied (os error 13)" });
  await h.advance(page, 5000);
  await h.click(page, "saveSettings");
  assert.equal((await h.view(page)).hint, "Error: Permission denied (os error 13)");
  await h.advance(page, 5000);
  assert.equal((await h.view(page)).hint, "Error: Permission denied (os error 13)", "an error stays");

  await h.click(page, "settingsToggle");
  assert.equal((await h.view(page)).settingsHidden, true);
});
