// The script interface (ui/bridge.js) against the native stand-in: what the page posts, and what
// it receives for each kind of answer and event.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness.js");

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

// Texts that break anything that builds script or JSON by hand.
const HOSTILE = [
  "\");alert(1);(\"",
  "'); window.__pwned = 1; ('",
  "</script><script>window.__pwned = 1</script>",
  "${window.__pwned = 1}`",
  "\\", "\\\"", "\\u0041",
  "line\nbreak\r\ttab \u0000 \u001f \u007f",
  "\u2028\u2029",
  "é — … 🎮",
  "",
];

// Invokes `name` in the page; what the promise settled with.
async function outcome(page, name, args) {
  return page.evaluate(async ([n, a]) => {
    try {
      return { resolved: await window.__orvane.invoke(n, a) };
    } catch (e) {
      return { rejected: e };
    }
  }, [name, args]);
}

test("each kind of answer settles the call with what the native side sent", async () => {
  const nested = { a: [1, "x", null, true, -0.5], b: { "key with \"quotes\"": { deep: [[]] } } };
  const cases = [
    { doc: "a result", answer: { ok: nested }, want: { resolved: nested } },
    { doc: "a null result", answer: { ok: null }, want: { resolved: null } },
    { doc: "a number", answer: { ok: 4242 }, want: { resolved: 4242 } },
    { doc: "an error text", answer: { err: "Permission denied (os error 13)" },
      want: { rejected: "Permission denied (os error 13)" } },
    { doc: "an unknown command", answer: undefined, want: { rejected: "unknown command `cmd`" } },
    ...HOSTILE.map((text) => ({ doc: `result ${JSON.stringify(text)}`, answer: { ok: text }, want: { resolved: text } })),
    ...HOSTILE.map((text) => ({ doc: `error ${JSON.stringify(text)}`, answer: { err: text }, want: { rejected: text } })),
  ];
  const page = await h.openPage(browser);
  for (const c of cases) {
    await page.evaluate((a) => window.__native.set("cmd", a), c.answer);
    assert.deepEqual(await outcome(page, "cmd"), c.want, c.doc);
  }
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test("a call posts its id, name and arguments as JSON text", async () => {
  const page = await h.openPage(browser, { get_config: { hold: true } });
  await page.evaluate(() => {
    window.__orvane.invoke("set_config", { installPath: "C:\\Games\\Client", origin: "" });
    window.__orvane.invoke("check");
    window.__orvane.invoke(42, [1]);
  });
  const messages = await page.evaluate(() => window.__messages);
  assert.equal(messages.length, 4, "get_config at start-up, then the three");
  const ids = messages.map((m) => m.id);
  for (const id of ids) assert.ok(Number.isSafeInteger(id) && id > 0, `id ${id}`);
  assert.deepEqual(ids.slice(1), [ids[0] + 1, ids[0] + 2, ids[0] + 3], "ids count up from one call to the next");
  assert.deepEqual(messages.map(({ name, args }) => ({ name, args })), [
    { name: "get_config", args: "{}" },
    { name: "set_config", args: "{\"installPath\":\"C:\\\\Games\\\\Client\",\"origin\":\"\"}" },
    { name: "check", args: "{}" },
    { name: "42", args: "[1]" },
  ]);
});

test("arguments that cannot be sent reject the call and post nothing", async () => {
  const page = await h.openPage(browser);
  const before = await page.evaluate(() => window.__messages.length);
  const got = await page.evaluate(async () => {
    const out = [];
    for (const args of [{ n: 1n }, () => 1]) {
      try {
        await window.__orvane.invoke("set_config", args);
        out.push("resolved");
      } catch (e) {
        out.push(typeof e);
      }
    }
    return out;
  });
  assert.deepEqual(got, ["string", "string"]);
  assert.equal(await page.evaluate(() => window.__messages.length), before);
});

test("an answer settles only the call it names, once", async () => {
  const page = await h.openPage(browser, { slow: { hold: true } });
  const got = await page.evaluate(async () => {
    const settled = [];
    window.__orvane.invoke("slow").then((v) => settled.push(["ok", v]), (e) => settled.push(["err", e]));
    const id = window.__messages.at(-1).id;
    window.__native.answer(id + 1000, true, "\"stray\"");
    window.__native.answer(id, true, "\"first\"");
    window.__native.answer(id, false, "\"second\"");
    // A real task later (the page clock stands still): every settled promise has run its callbacks.
    await new Promise((resolve) => {
      const channel = new MessageChannel();
      channel.port1.onmessage = () => resolve();
      channel.port2.postMessage(0);
    });
    return settled;
  });
  assert.deepEqual(got, [["ok", "first"]]);
});

test("events reach every listener with the payload the native side sent", async () => {
  const page = await h.openPage(browser);
  await page.evaluate(() => {
    window.__got = [];
    window.__orvane.listen("sync-progress", () => { throw new Error("a failing listener"); });
    window.__orvane.listen("sync-progress", (p) => window.__got.push(["second", p]));
    const stop = window.__orvane.listen("sync-progress", (p) => window.__got.push(["third", p]));
    window.__stop = stop;
  });
  const payload = { file: "Data/patch-3.MPQ", downloaded: 1, total: 2, percent: 50 };
  await h.fire(page, "sync-progress", payload);
  await page.evaluate(() => window.__stop());
  await h.fire(page, "sync-progress", { percent: 60 });
  await h.fire(page, "nobody-listens", { percent: 70 });
  for (const text of HOSTILE) await h.fire(page, "sync-progress", text);
  const got = await page.evaluate(() => window.__got);
  assert.deepEqual(got, [
    ["second", payload], ["third", payload], ["second", { percent: 60 }],
    ...HOSTILE.map((text) => ["second", text]),
  ]);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
});

test("the interface cannot be replaced or changed by the page", async () => {
  const page = await h.openPage(browser);
  const same = await page.evaluate(() => {
    const api = window.__orvane;
    try { window.__orvane = { invoke: () => Promise.resolve("fake") }; } catch (_) { /* not writable */ }
    try { api.invoke = () => Promise.resolve("fake"); } catch (_) { /* frozen */ }
    return window.__orvane === api && api.invoke.name === "invoke" && Object.isFrozen(api);
  });
  assert.equal(same, true);
});
