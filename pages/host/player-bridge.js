// The player window's seam to the shell: command calls, native events, the
// shell's HTTP client and the list of the card's message listeners. The other
// host files go through it, but for host/replace.js and host/error-reports.js,
// which also call window.corvanthBridge themselves. Defines the frozen global
// CorvanthPlayerBridge:
//   invoke(name, args)       a program command; resolves with its answer or
//                            rejects with its refusal text;
//   listen(event, handler)   a native event for this window; the handler gets
//                            {payload}; answers a function that stops it;
//   hostFetch(url, init)     the shell's fetch (method, headers, body, signal);
//                            the only way this window reaches the network;
//   onPlayerMessage(fn)      adds a listener for messages to the card;
//   deliver(message)         calls every listener at once, in order.
(function () {
  "use strict";
  if (globalThis.CorvanthPlayerBridge) return;

  const listeners = [];

  function shell() {
    const bridge = globalThis.corvanthBridge;
    if (!bridge || typeof bridge.invoke !== "function") {
      throw new TypeError("Corvanth's bridge isn't available in this page.");
    }
    return bridge;
  }

  function invoke(name, args) {
    try {
      return Promise.resolve(shell().invoke(name, args === undefined ? {} : args));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function listen(event, handler) {
    return shell().listen(event, function (payload) {
      handler({ payload: payload });
    });
  }

  // Headers go to the shell as a plain object of strings.
  function plainHeaders(headers) {
    const out = {};
    if (!headers) return out;
    if (typeof headers.forEach === "function" && !Array.isArray(headers)) {
      headers.forEach(function (value, key) { out[key] = String(value); });
      return out;
    }
    for (const key of Object.keys(headers)) out[key] = String(headers[key]);
    return out;
  }

  function hostFetch(url, init) {
    try {
      const bridge = shell();
      if (typeof bridge.fetch !== "function") {
        return Promise.reject(new TypeError("This window has no network."));
      }
      const given = init || {};
      const request = { method: given.method || "GET", headers: plainHeaders(given.headers) };
      if (given.body !== undefined && given.body !== null) request.body = String(given.body);
      if (given.signal) request.signal = given.signal;
      return Promise.resolve(bridge.fetch(String(url), request));
    } catch (error) {
      return Promise.reject(error);
    }
  }

  function onPlayerMessage(listener) {
    if (typeof listener === "function") listeners.push(listener);
  }

  function ignoreAnswer() {}

  // Every listener hears the message even when an earlier one throws; the
  // first failure is thrown once all have run. The card's answers are dropped.
  function deliver(message) {
    let failure = null;
    for (const listener of listeners.slice()) {
      try {
        listener(message, {}, ignoreAnswer);
      } catch (error) {
        if (!failure) failure = { error: error };
      }
    }
    if (failure) throw failure.error;
  }

  Object.defineProperty(globalThis, "CorvanthPlayerBridge", {
    value: Object.freeze({
      invoke: invoke,
      listen: listen,
      hostFetch: hostFetch,
      onPlayerMessage: onPlayerMessage,
      deliver: deliver,
    }),
  });
})();
