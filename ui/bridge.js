// The shell's script interface, run before the page's own script:
//   window.__orvane.invoke(name, args): a promise that resolves with the command's JSON result or
//     rejects with its error text;
//   window.__orvane.listen(event, callback): the callback gets each payload; returns an unsubscribe.
// Calls go to the native side as {id, name, args} with the arguments as JSON text. The native side
// answers through __answer and delivers events through __event, always with the JSON as a string
// that is parsed here, so nothing it sends can become script.
//
// In the shell the native handler exists only in a script world of the shell's own, whose relay
// runs this script in the top document and listens on this script's element for the calls. The
// element is detached at once and held only here, so neither the page's other script nor any
// frame can post to the native side but through invoke. Where the handler is in the page's own
// world (a host without the relay), calls go to it directly.
(() => {
  "use strict";
  if (window.__orvane) return;
  const relay = document.currentScript;
  // Taken now, so that nothing the page changes later ever sees the relay.
  const apply = Reflect.apply;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const CallEvent = CustomEvent;
  const stringify = JSON.stringify;
  const post = relay
    ? (message) => { apply(dispatch, relay, [new CallEvent("orvane-call", { detail: stringify(message) })]); }
    : (message) => { window.webkit.messageHandlers.orvane.postMessage(message); };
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
          post({ id, name: String(name), args: argsJson });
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
