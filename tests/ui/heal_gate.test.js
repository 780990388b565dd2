// The heal gate: channel verdicts, the three endings, the cap and Play while it runs.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness.js");

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

const VERIFIED = "Custom content verified — ready to play.";
const NOT_DETECTED = "Content watcher not detected — custom models unverified.";
const LONG_HEAL =
  "Heal is taking unusually long — custom models may look wrong until it finishes (a relog after it settles fixes them).";
const DONE_APPLIED = { applied: 2, skipped: 0, deleted: 0, bytes: 10, version: 8, realmlist_changed: false };

const live = (over = {}) => ({ healthy: true, pending: 0, total: 5, age_s: 1, pass_age_s: null, ...over });

test("channelSettled verdicts", async () => {
  const page = await h.openPage(browser);
  const cases = [
    { doc: "no channel, just begun", ch: null, elapsed: 0, sync: null, want: "waiting" },
    { doc: "no channel, inside the grace time", ch: null, elapsed: 19999, sync: null, want: "waiting" },
    { doc: "no channel, grace time over", ch: null, elapsed: 20000, sync: null, want: "absent" },
    { doc: "11 s old report counts as missing", ch: live({ age_s: 11 }), elapsed: 5000, sync: 3, want: "waiting" },
    { doc: "11 s old report after the grace time", ch: live({ age_s: 11 }), elapsed: 25000, sync: 3, want: "absent" },
    { doc: "10 s old report is still live", ch: live({ age_s: 10, pass_age_s: 1 }), elapsed: 0, sync: 3, want: "ok" },
    { doc: "pass began after the sync", ch: live({ pass_age_s: 3 }), elapsed: 0, sync: 3, want: "ok" },
    { doc: "pass began before the sync", ch: live({ pass_age_s: 4 }), elapsed: 60000, sync: 3, want: "healing" },
    { doc: "no sync in this run", ch: live({ pass_age_s: 900 }), elapsed: 0, sync: null, want: "ok" },
    { doc: "unhealthy after the sync", ch: live({ healthy: false, pass_age_s: 1 }), elapsed: 0, sync: 3, want: "healing" },
    { doc: "no pass age, 1 + 2 > 2.5 s", ch: live({ age_s: 1 }), elapsed: 2500, sync: 3, want: "healing" },
    { doc: "no pass age, 1 + 2 <= 3 s", ch: live({ age_s: 1 }), elapsed: 3000, sync: 3, want: "ok" },
    { doc: "negative age counts as live", ch: live({ age_s: -4 }), elapsed: 0, sync: null, want: "ok" },
    { doc: "no pass age, unhealthy", ch: live({ age_s: 0, healthy: false }), elapsed: 9000, sync: 3, want: "healing" },
  ];
  const got = await page.evaluate((cs) =>
    cs.map((c) => channelSettled(c.ch, Date.now() - c.elapsed, c.sync === null ? null : c.sync)), cases);
  cases.forEach((c, i) => assert.equal(got[i], c.want, c.doc));
});

// Fires a sync-done that applied files; the gate then runs. The check that follows the gate is
// held, so the gate's last words stay on the page.
async function startGateAfterSync(heal) {
  const page = await h.openPage(browser, { heal_state: { ok: heal } });
  await h.setAnswer(page, "check", { hold: true });
  await h.fire(page, "sync-done", DONE_APPLIED);
  return page;
}

test("no watchers: waiting for 20 s, then the not-detected note and a new check", async () => {
  const page = await startGateAfterSync({ models: null, icons: null, sync_age_s: 0 });
  const names = (await h.callNames(page)).slice(3);
  assert.deepEqual(names, ["start_watchers", "heal_state"], "start_watchers first, then the first poll");
  let v = await h.view(page);
  assert.equal(v.badge, "Healing");
  assert.equal(v.badgeClass, "badge badge--update");
  assert.equal(v.headline, "Healing custom content…");
  assert.equal(v.sub, "Verifying custom models and icons…");
  assert.equal(v.playDisabled, true);

  await h.advance(page, 19000);
  v = await h.view(page);
  assert.equal(v.playDisabled, true, "still waiting at 19 s");
  assert.notEqual(v.foot, NOT_DETECTED);

  await h.advance(page, 1000);
  v = await h.view(page);
  assert.equal(v.foot, NOT_DETECTED);
  assert.equal(v.playDisabled, false);
  const all = await h.callNames(page);
  assert.equal(all.at(-1), "check", "the sync's follow-up check runs after the gate");
  assert.equal(all.filter((n) => n === "heal_state").length, 21, "one poll a second");
});

test("both channels healthy after the sync settle on the first poll without touching the badge", async () => {
  const heal = { models: live({ pass_age_s: 2 }), icons: live({ pass_age_s: 1 }), sync_age_s: 2 };
  const page = await startGateAfterSync(heal);
  const shown = await h.shown(page);
  assert.equal(shown.statusSub.at(-1), VERIFIED);
  assert.ok(!shown.statusBadge.includes("Healing"), "the badge is not touched");
  assert.equal((await h.callNames(page)).filter((n) => n === "heal_state").length, 1);
  assert.equal((await h.callNames(page)).at(-1), "check");
  const v = await h.view(page);
  assert.deepEqual([v.playDisabled, v.checkDisabled], [false, false]);
});

test("a pass older than the sync keeps healing until a newer pass reports", async () => {
  const page = await startGateAfterSync(
    { models: live({ pass_age_s: 30 }), icons: live({ pass_age_s: 30 }), sync_age_s: 5 });
  await h.advance(page, 5000);
  assert.equal((await h.view(page)).badge, "Healing");
  assert.equal((await h.view(page)).playDisabled, true);
  await h.setAnswer(page, "heal_state",
    { ok: { models: live({ pass_age_s: 2 }), icons: live({ pass_age_s: 3 }), sync_age_s: 10 } });
  await h.advance(page, 1000);
  const { statusSub } = await h.shown(page);
  assert.ok(statusSub.includes(VERIFIED));
  assert.equal((await h.view(page)).playDisabled, false);
});

test("without a pass age a report must come 2 s after the gate began", async () => {
  const page = await startGateAfterSync({ models: live({ age_s: 1 }), icons: live({ age_s: 1 }), sync_age_s: 0 });
  await h.advance(page, 2000);
  assert.equal((await h.view(page)).playDisabled, true, "at 2 s: 1 + 2 > 2");
  await h.advance(page, 1000);
  assert.ok((await h.shown(page)).statusSub.includes(VERIFIED), "at 3 s: 1 + 2 <= 3");
});

test("models ok and icons absent end with the verified line, not the note", async () => {
  const page = await startGateAfterSync({ models: live({ pass_age_s: 0 }), icons: null, sync_age_s: 1 });
  await h.advance(page, 20000);
  const { statusSub } = await h.shown(page);
  assert.ok(statusSub.includes(VERIFIED));
  assert.notEqual((await h.view(page)).foot, NOT_DETECTED);
});

test("pending items are counted across both channels", async () => {
  const page = await startGateAfterSync({
    models: live({ healthy: false, pending: 3, pass_age_s: 0 }),
    icons: live({ healthy: false, pending: 2, pass_age_s: 0 }),
    sync_age_s: 1,
  });
  assert.equal((await h.view(page)).sub, "5 item(s) left — Play unlocks when your gear is verified.");
  await h.setAnswer(page, "heal_state",
    { ok: { models: live({ healthy: false, pending: 4, pass_age_s: 0 }), icons: null, sync_age_s: 2 } });
  await h.advance(page, 1000);
  assert.equal((await h.view(page)).sub, "4 item(s) left — Play unlocks when your gear is verified.");
});

test("a watcher that never gets healthy is given up on after ten minutes", async () => {
  const page = await startGateAfterSync({
    models: live({ healthy: false, pending: 1, age_s: 0, pass_age_s: 0 }), icons: null, sync_age_s: 0,
  });
  await h.advance(page, 598000);
  let v = await h.view(page);
  assert.equal(v.playDisabled, true);
  assert.notEqual(v.foot, LONG_HEAL);
  await h.advance(page, 3000);
  v = await h.view(page);
  assert.equal(v.foot, LONG_HEAL);
  assert.equal(v.playDisabled, false);
  const polls = (await h.callNames(page)).filter((n) => n === "heal_state").length;
  assert.ok(polls >= 600 && polls <= 601, `about one poll a second, got ${polls}`);
});

test("a failing heal_state ends the gate with the long-heal note", async () => {
  const page = await startGateAfterSync({ models: null, icons: null, sync_age_s: 0 });
  await h.setAnswer(page, "heal_state", { err: "gone" });
  await h.advance(page, 1000);
  const v = await h.view(page);
  assert.equal(v.foot, LONG_HEAL);
  assert.deepEqual([v.playDisabled, v.checkDisabled], [false, false]);
});

test("Play is refused while the gate runs, even after a check enables the button", async () => {
  const healing = { models: live({ healthy: false, pending: 3, age_s: 0, pass_age_s: 0 }), icons: null, sync_age_s: null };
  const page = await h.openPage(browser, { heal_state: { ok: healing } });
  await h.click(page, "playBtn");
  let names = (await h.callNames(page)).slice(3);
  assert.deepEqual(names, ["heal_state", "start_watchers", "heal_state"], "visibly healing: the gate runs");
  assert.equal((await h.view(page)).sub, "3 item(s) left — Play unlocks when your gear is verified.");

  await h.click(page, "checkBtn");
  let v = await h.view(page);
  assert.equal(v.badge, "Up to date", "the check overwrites the status");
  assert.equal(v.playDisabled, false, "and enables Play");
  await h.click(page, "playBtn");
  names = await h.callNames(page);
  assert.equal(names.filter((n) => n === "launch_game").length, 0, "but a click is refused");

  // A second gate (a sync-done during this one) finishes at once and lets its caller go on.
  await h.fire(page, "sync-done", DONE_APPLIED);
  assert.equal((await h.callNames(page)).at(-1), "check");

  await h.setAnswer(page, "heal_state",
    { ok: { models: live({ pass_age_s: 0 }), icons: live({ pass_age_s: 0 }), sync_age_s: null } });
  await h.advance(page, 1000);
  names = await h.callNames(page);
  assert.equal(names.at(-1), "launch_game", "the held Play launches once the gate ends");
  v = await h.view(page);
  assert.equal(v.foot, "Game launched.");
  assert.equal(v.playDisabled, false);
});

test("the gate leaves Check disabled while a sync runs", async () => {
  const healing = { models: live({ healthy: false, age_s: 0, pass_age_s: 0 }), icons: null, sync_age_s: null };
  const page = await h.openPage(browser, { heal_state: { ok: healing } });
  await h.click(page, "playBtn");
  await page.evaluate(() => { document.getElementById("updateBtn").disabled = false; });
  await h.click(page, "updateBtn");
  await h.setAnswer(page, "heal_state", { err: "gone" });
  await h.advance(page, 1000);
  const v = await h.view(page);
  assert.equal(v.foot, "Game launched.");
  assert.equal(v.checkDisabled, true);
  assert.equal(v.playDisabled, false);
});
