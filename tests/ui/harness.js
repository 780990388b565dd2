// Shared set-up for the page tests: Debian's chromium through playwright-core, the page from
// ui/ over file://, a stand-in for the shell's script interface, and a fake page clock.
"use strict";

const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const UI_DIR = process.env.ORVANE_UI_DIR || path.resolve(__dirname, "../../ui");
const PAGE_URL = pathToFileURL(path.join(UI_DIR, "index.html")).href;
const CHROMIUM = process.env.ORVANE_CHROMIUM || "/usr/bin/chromium";

const LAUNCH_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS, headless: true });
}

// Runs in the page before app.js. Every invoke is recorded in window.__calls; answers come from
// a table the test fills (`ok` resolves, `err` rejects, `hold` keeps the call pending until
// window.__double.release(name, answer)).
function installDouble(initialAnswers) {
  const answers = Object.assign({}, initialAnswers);
  const listeners = {};
  const held = [];
  window.__calls = [];
  // Every text the status lines have shown, so that a text a later step overwrites at once
  // can still be checked.
  window.__shown = { statusBadge: [], statusHeadline: [], statusSub: [], footNote: [] };
  new MutationObserver((records) => {
    // Each textContent write adds a fresh text node; its data is the text as it was set.
    for (const r of records) {
      if (r.type !== "childList" || !(r.target.id in window.__shown)) continue;
      for (const node of r.addedNodes) window.__shown[r.target.id].push(node.textContent);
    }
  }).observe(document, { subtree: true, childList: true, characterData: true });
  const answer = (a) => ("err" in a ? Promise.reject(a.err) : Promise.resolve(JSON.parse(JSON.stringify(a.ok))));
  window.__double = {
    set(name, a) { answers[name] = a; },
    fire(event, payload) { for (const cb of listeners[event] || []) cb(payload); },
    listened() { return Object.keys(listeners); },
    release(name, a) {
      const i = held.findIndex((h) => h.name === name);
      if (i < 0) throw new Error("no held call " + name);
      const [h] = held.splice(i, 1);
      answer(a).then(h.resolve, h.reject);
    },
  };
  window.__orvane = {
    invoke(name, args) {
      window.__calls.push({ name, args, at: Date.now() });
      const a = answers[name];
      if (a === undefined) return Promise.reject("unknown command `" + name + "`");
      if (a.hold) return new Promise((resolve, reject) => held.push({ name, resolve, reject }));
      return answer(a);
    },
    listen(event, cb) { (listeners[event] = listeners[event] || []).push(cb); },
  };
}

const CONFIG = { install_path: "/games/Orvane/Client", origin: "https://patch.example.test" };
const INSTALLED_UP_TO_DATE = {
  installed_version: 7, target_version: 7, display_version: "1.7", update_available: false,
  up_to_date: true, client_installed: true, changelog: ["Fixed things"],
};
const NO_HEAL = { models: null, icons: null, sync_age_s: null };

function defaultAnswers() {
  return {
    get_config: { ok: CONFIG },
    check: { ok: INSTALLED_UP_TO_DATE },
    start_watchers: { ok: null },
    heal_state: { ok: NO_HEAL },
    run_sync: { ok: null },
    set_config: { ok: null },
    launch_game: { ok: 4242 },
  };
}

// Opens the page in a fresh context with the double and a fake clock installed first.
async function openPage(browser, answers = {}) {
  const context = await browser.newContext();
  const page = await context.newPage();
  const start = new Date("2030-01-01T00:00:00Z");
  await page.clock.install({ time: start });
  // Time moves only when a test advances it (a little ahead, so the pause is never in the past).
  await page.clock.pauseAt(new Date(start.getTime() + 60000));
  await page.addInitScript(installDouble, Object.assign(defaultAnswers(), answers));
  await page.goto(PAGE_URL);
  await settle(page);
  return page;
}

// Lets every resolved promise chain in the page run (a real task, outside the fake clock).
async function settle(page) {
  for (let i = 0; i < 3; i++) {
    await page.evaluate(() => new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    }));
  }
}

// Advances the page clock, firing the timers due, then lets the promise chains run.
async function advance(page, ms) {
  await page.clock.runFor(ms);
  await settle(page);
}

// What the user sees, in one object.
async function view(page) {
  return page.evaluate(() => {
    const $ = (id) => document.getElementById(id);
    return {
      badge: $("statusBadge").textContent,
      badgeClass: $("statusBadge").className,
      headline: $("statusHeadline").textContent,
      sub: $("statusSub").textContent,
      foot: $("footNote").textContent,
      progressHidden: $("progressWrap").classList.contains("hidden"),
      progressFile: $("progressFile").textContent,
      progressPct: $("progressPct").textContent,
      barWidth: $("progressBar").style.width,
      updateText: $("updateBtn").textContent,
      updateDisabled: $("updateBtn").disabled,
      checkDisabled: $("checkBtn").disabled,
      playDisabled: $("playBtn").disabled,
      changelog: [...$("changelog").children].map((li) => ({ text: li.textContent, cls: li.className, html: li.innerHTML })),
      hint: $("settingsHint").textContent,
      settingsHidden: $("settings").classList.contains("hidden"),
    };
  });
}

async function shown(page) {
  return page.evaluate(() => window.__shown);
}

async function calls(page) {
  return page.evaluate(() => window.__calls);
}

async function callNames(page) {
  return (await calls(page)).map((c) => c.name);
}

async function setAnswer(page, name, answer) {
  await page.evaluate(([n, a]) => window.__double.set(n, a), [name, answer]);
}

async function fire(page, event, payload) {
  await page.evaluate(([e, p]) => window.__double.fire(e, p), [event, payload]);
  await settle(page);
}

async function click(page, id) {
  await page.evaluate((i) => document.getElementById(i).click(), id);
  await settle(page);
}

module.exports = {
  launchBrowser, openPage, settle, advance, view, shown, calls, callNames, setAnswer, fire, click,
  CONFIG, INSTALLED_UP_TO_DATE, NO_HEAL,
};
