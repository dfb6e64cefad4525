// The page side of the bridge to the native program, put into every page
// before the page's own scripts: command calls that answer promises, events
// sent to this window by name, and the shell's HTTP client (`fetch`), which
// the native side lets only the player window use, for the Kelto API alone.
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
    if (!listeners.has(event)) {
      listeners.set(event, new Set());
      handOverUnheard(event);
    }
    const set = listeners.get(event);
    const entry = function (payload) { handler(payload); };
    set.add(entry);
    return function unlisten() { set.delete(entry); };
  }

  // Events that came before the page listened to their name at all: a page
  // that was just made hears what was sent while it loaded, once its scripts
  // are ready (the first listener of a name gets them, after the code that
  // registered it has run). Bounded: the oldest go first.
  const MOST_UNHEARD = 64;
  const unheard = [];

  function handOverUnheard(event) {
    const mine = [];
    for (let i = 0; i < unheard.length; ) {
      if (unheard[i].event === event) mine.push(unheard.splice(i, 1)[0].payload);
      else i += 1;
    }
    if (!mine.length) return;
    Promise.resolve().then(function () {
      for (const payload of mine) emit(event, payload);
    });
  }

  // The native side delivers events here.
  function emit(event, payload) {
    const set = listeners.get(event);
    if (!set) {
      unheard.push({ event: event, payload: payload });
      if (unheard.length > MOST_UNHEARD) unheard.shift();
      return;
    }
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

  // The shell's HTTP client. The native side streams the answer back as
  // events for the request's id: its head, Base64 pieces of the body, then
  // its end or an error. Answers a standard Response whose body is a
  // ReadableStream fed as the pieces arrive.
  const FETCH_EVENT = "http:fetch";
  const fetches = new Map();
  let nextFetchId = 1;
  // Statuses whose Response may not carry a body.
  const NULL_BODY = new Set([101, 103, 204, 205, 304]);

  function abortError(signal) {
    const reason = signal && signal.reason;
    if (reason instanceof DOMException && reason.name === "AbortError") return reason;
    return new DOMException("The operation was aborted.", "AbortError");
  }

  function fromBase64(text) {
    // The engine's own decoder makes the bytes in one go.
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  function forget(id) {
    const entry = fetches.get(id);
    if (!entry) return null;
    fetches.delete(id);
    if (entry.signal) entry.signal.removeEventListener("abort", entry.onAbort);
    entry.cell.controller = null;
    return entry;
  }

  // The body stream's source. WebKit holds a stream's inner state from its
  // page's global object until the stream itself is collected, and that
  // state holds this source: a source that could reach the stream, its
  // Response or the promise that answered it (through the request's entry)
  // kept every answer alive for as long as the page lived. So it holds only
  // the request's id and a cell for its controller, emptied once the
  // request is over.
  function bodySource(id, cell) {
    return {
      start: function (controller) { cell.controller = controller; },
      cancel: function () {
        if (forget(id)) cancelNative(id);
      },
    };
  }

  // Ends a request on this side: before its head the promise rejects, after
  // it the body stream errors.
  function fail(id, error) {
    const entry = forget(id);
    if (!entry) return;
    if (!entry.headed) entry.reject(error);
    else if (entry.controller) {
      try { entry.controller.error(error); } catch (_) { /* already closed */ }
    }
  }

  function cancelNative(id) {
    invoke("http|cancel", { id: id }).catch(function () {});
  }

  function onFetchEvent(message) {
    const entry = message && fetches.get(message.id);
    if (!entry) return;
    if (message.head) {
      entry.headed = true;
      const headers = new Headers();
      for (const pair of message.head.headers || []) {
        try { headers.append(pair[0], pair[1]); } catch (_) { /* a header the page's Headers refuses */ }
      }
      const status = message.head.status;
      let response;
      try {
        if (NULL_BODY.has(status)) {
          response = new Response(null, { status: status, headers: headers });
          entry.controller = null;
        } else {
          response = new Response(entry.stream, { status: status, headers: headers });
        }
      } catch (error) {
        forget(message.id);
        cancelNative(message.id);
        entry.reject(new TypeError("Corvanth's HTTP client got an answer it can't hand on: " + error.message));
        return;
      }
      entry.stream = null;
      entry.resolve(response);
    }
    // A whole answer comes in one event: its head, its body and its end.
    if (typeof message.chunk === "string") {
      if (entry.controller) entry.controller.enqueue(fromBase64(message.chunk));
    }
    if (message.end) {
      forget(message.id);
      if (entry.controller) entry.controller.close();
    } else if (typeof message.error === "string") {
      fail(message.id, new TypeError(message.error));
    }
  }

  // fetch(url, {method, headers, body, signal}) -> Promise<Response>;
  // refusals and network failures reject with a TypeError, an abort with an
  // AbortError DOMException.
  function fetch(url, init) {
    const options = init || {};
    const signal = options.signal || null;
    if (signal && signal.aborted) return Promise.reject(abortError(signal));
    if (options.body !== undefined && options.body !== null && typeof options.body !== "string") {
      return Promise.reject(new TypeError("Corvanth's HTTP client sends text bodies only."));
    }
    const headers = {};
    if (options.headers instanceof Headers) {
      options.headers.forEach(function (value, name) { headers[name] = value; });
    } else if (options.headers) {
      for (const name of Object.keys(options.headers)) headers[name] = String(options.headers[name]);
    }
    const id = nextFetchId;
    nextFetchId += 1;
    return new Promise(function (resolve, reject) {
      const cell = { controller: null };
      const entry = { resolve: resolve, reject: reject, headed: false, controller: null, signal: signal, cell: cell };
      entry.stream = new ReadableStream(bodySource(id, cell));
      entry.controller = cell.controller;
      entry.onAbort = function () {
        if (!fetches.has(id)) return;
        cancelNative(id);
        fail(id, abortError(signal));
      };
      if (signal) signal.addEventListener("abort", entry.onAbort);
      fetches.set(id, entry);
      const request = { id: id, url: String(url), method: options.method || "GET", headers: headers };
      if (typeof options.body === "string") request.body = options.body;
      invoke("http|fetch", request).catch(function (reason) {
        fail(id, new TypeError(String(reason)));
      });
    });
  }

  listen(FETCH_EVENT, onFetchEvent);

  // Addresses of the "freeze" scheme (frozen screens and picked pictures).
  function freezeUrl(path) {
    return "freeze://localhost/" + String(path).replace(/^\/+/, "");
  }

  Object.defineProperty(window, "__corvanthEmit", { value: emit });
  Object.defineProperty(window, "corvanthBridge", {
    value: Object.freeze({ invoke: invoke, listen: listen, freezeUrl: freezeUrl, fetch: fetch }),
  });
})();
