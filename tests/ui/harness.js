// Shared set-up for the page tests: Debian's chromium through playwright-core, the page from
// ui/ over file:// with the real script interface (ui/bridge.js) in front of a stand-in of the
// native side, and a fake page clock.
"use strict";

const path = require("node:path");
const { pathToFileURL } = require("node:url");
const { chromium } = require("playwright-core");

const UI_DIR = process.env.ORVANE_UI_DIR || path.resolve(__dirname, "../../ui");
const PAGE_URL = pathToFileURL(path.join(UI_DIR, "index.html")).href;
const BRIDGE_SCRIPT = path.join(UI_DIR, "bridge.js");
const CHROMIUM = process.env.ORVANE_CHROMIUM || "/usr/bin/chromium";

const LAUNCH_ARGS = [
  "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
  "--disable-background-networking", "--disable-component-update", "--disable-sync",
];

async function launchBrowser() {
  return chromium.launch({ executablePath: CHROMIUM, args: LAUNCH_ARGS, headless: true });
}

// Runs in the page before bridge.js: a small stand-in of the native side. It takes what bridge.js
// posts, records each call in window.__calls, and answers from a table the test fills the way the
// shell does: by running a script that hands the JSON to window.__orvane.__answer as a string
// literal (`ok` fulfils, `err` rejects with its text, a name not in the table is an unknown
// command, `hold` keeps the call pending until window.__native.release(name, answer)). Events go
// to window.__orvane.__event the same way.
function installNative(initialAnswers) {
  const answers = Object.assign({}, initialAnswers);
  const held = [];
  window.__calls = [];
  window.__messages = [];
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

  // The page's subscriptions, in order. bridge.js freezes its interface object as it defines it;
  // listen is wrapped just before, so the page still goes through bridge.js's own listen.
  const subscriptions = [];
  const freeze = Object.freeze;
  Object.freeze = function (object) {
    if (object && typeof object.invoke === "function" && typeof object.listen === "function") {
      Object.freeze = freeze;
      const listen = object.listen;
      object.listen = function (event, callback) {
        subscriptions.push(String(event));
        return listen.call(this, event, callback);
      };
    }
    return freeze(object);
  };

  // The shell runs its scripts in the page's own world, as indirect eval does here.
  const run = (script) => (0, eval)(script);
  const literal = (text) => JSON.stringify(String(text));
  const answerScript = (id, ok, json) =>
    "window.__orvane&&window.__orvane.__answer(" + id + "," + ok + "," + literal(json) + ");";
  const answer = (id, name, a) => {
    let script;
    if (a === undefined) script = answerScript(id, false, JSON.stringify("unknown command `" + name + "`"));
    else if ("err" in a) script = answerScript(id, false, JSON.stringify(String(a.err)));
    else if ("json" in a) script = answerScript(id, true, a.json);
    else script = answerScript(id, true, JSON.stringify(a.ok));
    // An answer comes after the call has been posted, never during it.
    Promise.resolve().then(() => run(script));
  };
  window.webkit = {
    messageHandlers: {
      orvane: {
        postMessage(message) {
          // WebKit hands the shell a copy, which the shell reads as JSON.
          const m = JSON.parse(JSON.stringify(message));
          window.__messages.push(m);
          if (!Number.isSafeInteger(m.id) || m.id < 0 || typeof m.name !== "string" || typeof m.args !== "string") return;
          window.__calls.push({ name: m.name, args: JSON.parse(m.args), at: Date.now() });
          const a = answers[m.name];
          if (a !== undefined && a.hold) held.push({ id: m.id, name: m.name });
          else answer(m.id, m.name, a);
        },
      },
    },
  };
  window.__native = {
    set(name, a) { answers[name] = a; },
    fire(event, payload) {
      run("window.__orvane&&window.__orvane.__event(" + literal(event) + "," + literal(JSON.stringify(payload)) + ");");
    },
    // An answer under any id, as a late or stray answer would come.
    answer(id, ok, json) { run(answerScript(id, ok, json)); },
    listened() { return subscriptions.slice(); },
    release(name, a) {
      const i = held.findIndex((h) => h.name === name);
      if (i < 0) throw new Error("no held call " + name);
      const [h] = held.splice(i, 1);
      answer(h.id, h.name, a);
    },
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

// Opening a tab starts a renderer process, which costs far more than the tests themselves: each
// browser keeps one tab, and every openPage loads the page afresh in it. The fake clock belongs
// to the tab, so it is set back to the same moment for each new document.
const CLOCK_START = new Date("2030-01-01T00:00:00Z");
const CLOCK_PAUSED = new Date(CLOCK_START.getTime() + 60000);
const tabs = new WeakMap();

// Loads the page afresh with a fake clock, the native stand-in and bridge.js, in that order, all
// before the page's own script; the page of the previous call on this browser is gone.
async function openPage(browser, answers = {}) {
  let tab = tabs.get(browser);
  if (tab === undefined) {
    const context = await browser.newContext();
    const page = await context.newPage();
    await page.clock.install({ time: CLOCK_START });
    // Time moves only when a test advances it (a little ahead, so the pause is never in the past).
    await page.clock.pauseAt(CLOCK_PAUSED);
    tab = { page, scripts: [] };
    tabs.set(browser, tab);
  } else {
    await tab.page.clock.setSystemTime(CLOCK_PAUSED);
    // A pointer left over an element would hover it in the next document.
    await tab.page.mouse.move(0, 0);
  }
  const { page } = tab;
  for (const script of tab.scripts.splice(0)) await script.dispose();
  tab.scripts.push(await page.addInitScript(installNative, Object.assign(defaultAnswers(), answers)));
  tab.scripts.push(await page.addInitScript({ path: BRIDGE_SCRIPT }));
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
  await page.evaluate(([n, a]) => window.__native.set(n, a), [name, answer]);
}

async function fire(page, event, payload) {
  await page.evaluate(([e, p]) => window.__native.fire(e, p), [event, payload]);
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
