// The shell's script interface, run before the page's own script:
//   window.__orvane.invoke(name, args): a promise that resolves with the command's JSON result or
//     rejects with its error text;
//   window.__orvane.listen(event, callback): the callback gets each payload; returns an unsubscribe.
// Calls go to the native side as {id, name, args} with the arguments as JSON text. The native side
// answers through __answer and delivers events through __event, always with the JSON as a string
// that is parsed here, so nothing it sends can become script.
(() => {
  "use strict";
  if (window.__orvane) return;
  const pending = new Map();
  const listeners = new Map();
  // Ids start at a random point so that an answer still on its way to a page that has since been
  // reloaded matches no call of the new page.
  let nextId = Math.floor(Math.random() * 2 ** 40) + 1;

  const api = {
    invoke(name, args) {
      return new Promise((resolve, reject) => {
        const id = nextId++;
        pending.set(id, { resolve, reject });
        try {
          const argsJson = JSON.stringify(args === undefined ? {} : args);
          if (typeof argsJson !== "string") throw new TypeError("the arguments cannot be sent as JSON");
          window.webkit.messageHandlers.orvane.postMessage({ id, name: String(name), args: argsJson });
        } catch (e) {
          pending.delete(id);
          reject(String(e));
        }
      });
    },
    listen(event, callback) {
      const name = String(event);
      if (!listeners.has(name)) listeners.set(name, []);
      const entry = { callback };
      listeners.get(name).push(entry);
      return () => {
        const list = listeners.get(name) || [];
        const at = list.indexOf(entry);
        if (at >= 0) list.splice(at, 1);
      };
    },
  };
  Object.defineProperty(api, "__answer", {
    value(id, ok, json) {
      const call = pending.get(id);
      if (!call) return;
      pending.delete(id);
      const value = JSON.parse(json);
      if (ok) call.resolve(value); else call.reject(value);
    },
  });
  Object.defineProperty(api, "__event", {
    value(event, json) {
      const list = listeners.get(event);
      if (!list) return;
      const payload = JSON.parse(json);
      for (const { callback } of list.slice()) {
        try { callback(payload); } catch (e) { console.error(e); }
      }
    },
  });
  Object.defineProperty(window, "__orvane", { value: Object.freeze(api) });
})();
