// The page side of the bridge to the native program, put into every page
// before the page's own scripts: command calls that answer promises, and
// events sent to this window by name.
(function () {
  "use strict";
  if (window.corvanthBridge) return;

  const listeners = new Map();

  function toBase64(bytes) {
    let binary = "";
    for (let i = 0; i < bytes.length; i += 0x8000) {
      binary += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(binary);
  }

  function channel() {
    const handlers = window.webkit && window.webkit.messageHandlers;
    return handlers && handlers.corvanth ? handlers.corvanth : null;
  }

  // Calls a native command; resolves with its answer or rejects with its refusal.
  function invoke(name, args) {
    const handler = channel();
    if (!handler) return Promise.reject("Corvanth's bridge isn't available in this page.");
    let message;
    if (args instanceof ArrayBuffer) {
      message = { name: name, bytes: toBase64(new Uint8Array(args)) };
    } else if (ArrayBuffer.isView(args)) {
      message = { name: name, bytes: toBase64(new Uint8Array(args.buffer, args.byteOffset, args.byteLength)) };
    } else {
      message = { name: name, args: args === undefined ? {} : args };
    }
    return Promise.resolve(handler.postMessage(JSON.stringify(message))).then(function (text) {
      const reply = JSON.parse(text);
      if (Object.prototype.hasOwnProperty.call(reply, "ok")) return reply.ok;
      throw reply.err;
    });
  }

  // Listens to an event sent to this window; answers a function that stops listening.
  function listen(event, handler) {
    if (!listeners.has(event)) listeners.set(event, new Set());
    const set = listeners.get(event);
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }

  // The native side delivers events here.
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) return;
    for (const entry of Array.from(set)) {
      try {
        entry(payload);
      } catch (error) {
        // The page's error watcher hears of it, never the sender. Rethrown
        // from this injected script, WebKit would hand the watcher a muted
        // "Script error." without the error; an ErrorEvent keeps the error.
        try {
          window.dispatchEvent(new ErrorEvent("error", { error: error, message: String(error && error.message) }));
        } catch (_) {
          setTimeout(function () { throw error; });
        }
      }
    }
  }

  // Addresses of the "freeze" scheme (frozen screens and picked pictures).
  function freezeUrl(path) {
    return "freeze://localhost/" + String(path).replace(/^\/+/, "");
  }

  Object.defineProperty(window, "__corvanthEmit", { value: emit });
  Object.defineProperty(window, "corvanthBridge", {
    value: Object.freeze({ invoke: invoke, listen: listen, freezeUrl: freezeUrl }),
  });
})();
