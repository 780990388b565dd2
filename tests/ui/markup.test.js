// The page before its script has done anything, and the style rules that users notice.
"use strict";

const { test, before, after } = require("node:test");
const assert = require("node:assert/strict");
const h = require("./harness.js");

let browser;
before(async () => { browser = await h.launchBrowser(); });
after(async () => { await browser.close(); });

test("load-time look while get_config is still unanswered", async () => {
  const page = await h.openPage(browser, { get_config: { hold: true } });
  const v = await h.view(page);
  assert.equal(v.badge, "Checking…");
  assert.equal(v.badgeClass, "badge badge--muted");
  assert.equal(v.headline, "Contacting patch server…");
  assert.equal(v.sub, "");
  assert.equal(v.foot, "");
  assert.equal(v.progressHidden, true);
  assert.equal(v.progressFile, "—");
  assert.equal(v.progressPct, "0%");
  assert.equal(v.settingsHidden, true);
  assert.deepEqual(v.changelog, [{ text: "—", cls: "muted", html: "—" }]);
  assert.equal(v.updateText, "Update");
  assert.equal(v.updateDisabled, true);
  assert.equal(v.checkDisabled, false);
  assert.equal(v.playDisabled, false);

  const fixed = await page.evaluate(() => ({
    title: document.title,
    lang: document.documentElement.lang,
    mark: document.querySelector(".brand .mark").textContent,
    brand: document.querySelector(".brand .title").textContent,
    gear: document.getElementById("settingsToggle").textContent,
    gearTip: document.getElementById("settingsToggle").title,
    buttons: [...document.querySelectorAll(".actions button")].map((b) => [b.id, b.className, b.textContent]),
    headings: [...document.querySelectorAll("h2")].map((e) => e.textContent),
    spell: [...document.querySelectorAll("input")].map((i) => [i.id, i.spellcheck]),
    lastIsScript: document.body.lastElementChild.tagName === "SCRIPT" && !document.body.lastElementChild.type,
  }));
  assert.deepEqual(fixed, {
    title: "Orvane", lang: "en", mark: "⚔", brand: "Orvane", gear: "⚙", gearTip: "Settings",
    buttons: [["checkBtn", "btn btn--ghost", "Check for updates"], ["updateBtn", "btn btn--primary", "Update"],
      ["playBtn", "btn btn--play", "Play"]],
    headings: ["What's new", "Settings"],
    spell: [["installPath", false], ["origin", false]],
    lastIsScript: true,
  });
  assert.equal(await h.callNames(page).then((n) => n.join()), "get_config");
});

test("a failed get_config leaves the load-time look and starts nothing else", async () => {
  const page = await h.openPage(browser, { get_config: { err: "boom" } });
  await h.advance(page, 600000);
  assert.deepEqual(await h.callNames(page), ["get_config"]);
  const v = await h.view(page);
  assert.equal(v.badge, "Checking…");
  assert.equal(v.updateDisabled, true);
  await h.click(page, "checkBtn");
  assert.deepEqual(await h.callNames(page), ["get_config"]);
});

test("hidden wins over every display rule", async () => {
  const page = await h.openPage(browser);
  const shown = await page.evaluate(() => {
    const out = {};
    for (const cls of ["btn", "row", "field", "actions", "progress-meta", "app"]) {
      const el = document.createElement("div");
      el.className = cls + " hidden";
      document.body.appendChild(el);
      out[cls] = getComputedStyle(el).display;
    }
    return out;
  });
  for (const [cls, display] of Object.entries(shown)) assert.equal(display, "none", cls);
});

test("disabled buttons look disabled and the primary one does not brighten on hover", async () => {
  const page = await h.openPage(browser);
  await page.evaluate(() => {
    for (const b of document.querySelectorAll(".btn")) {
      b.disabled = true;
      b.style.transition = "none"; // read the end state, not the 0.15 s fade
    }
  });
  await page.hover("#updateBtn", { force: true });
  const looks = await page.evaluate(() =>
    [...document.querySelectorAll(".btn")].map((b) => {
      const s = getComputedStyle(b);
      return [b.id, s.opacity, s.cursor];
    }));
  for (const [id, opacity, cursor] of looks) {
    assert.equal(opacity, "0.45", id);
    assert.equal(cursor, "not-allowed", id);
  }
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("updateBtn")).filter), "none");
  await page.evaluate(() => { document.getElementById("updateBtn").disabled = false; });
  await page.hover("#updateBtn");
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById("updateBtn")).filter),
    "brightness(1.1)");
});

test("a long file path is cut with an ellipsis and keeps the percentage in the row", async () => {
  const page = await h.openPage(browser);
  await page.evaluate(() => {
    document.getElementById("progressWrap").classList.remove("hidden");
    document.getElementById("progressFile").textContent = "Data/" + "very-long-folder-name/".repeat(40) + "patch.MPQ";
    document.getElementById("progressPct").textContent = "42%";
  });
  const box = await page.evaluate(() => {
    const r = (id) => document.getElementById(id).getBoundingClientRect();
    const file = document.getElementById("progressFile");
    const s = getComputedStyle(file);
    return {
      file: r("progressFile"), pct: r("progressPct"), meta: document.querySelector(".progress-meta").getBoundingClientRect(),
      overflow: s.textOverflow, wrap: s.whiteSpace, lineHeight: parseFloat(s.lineHeight),
    };
  });
  assert.equal(box.overflow, "ellipsis");
  assert.equal(box.wrap, "nowrap");
  assert.ok(box.file.height <= box.lineHeight + 1, "one line");
  assert.ok(box.file.width <= box.meta.width * 0.7 + 0.5, "at most 70 % wide");
  assert.ok(box.pct.right <= box.meta.right + 0.5 && box.pct.left >= box.file.right, "percentage stays in the row");
});
