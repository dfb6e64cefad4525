// The player window's client of the Kelto API: the headers every request
// carries, its time-outs, failures turned into public errors, and streamed
// text answers. Defines the frozen global KeltoApiClient:
//   createApiClient({ baseUrl, getToken, version, platform, fetchImpl,
//                     isOnline, timers }) → { json, streamText }
//   streamText(body, onDelta, { private, signal, token }): an abort of the
//   signal stops the request and fails it with `cancelled` set; token (a
//   text or a promise of one) is this request's fresh token, when the caller
//   asked for it itself, in place of getToken's.
//   ApiFailure, isApiFailure, and the limits below.
// fetchImpl is the shell's fetch for this window (the page has no network of
// its own); getToken is asked before every request and answers a token or
// null; isOnline answers whether the web view thinks it is online (default:
// navigator.onLine); timers is { setTimeout, clearTimeout } (default: the
// page's). Every failure is an ApiFailure carrying its public error.
//
// Answers are bounded: a JSON answer or an error body of more than
// MAX_JSON_BYTES, or a stream of more than MAX_STREAM_BYTES, is cut off and
// fails as unreadable (AI_BUSY); reading never outlives the time-out, even
// when the body ignores the abort.
// Needs shared/settings.js and shared/kelto-api.js at call time.
(function () {
  "use strict";
  if (globalThis.KeltoApiClient) return;

  const REQUEST_TIMEOUT_MS = 45000;
  const STREAM_TIMEOUT_MS = 70000;
  const MAX_JSON_BYTES = 16 * 1024 * 1024;
  const MAX_STREAM_BYTES = 8 * 1024 * 1024;

  class ApiFailure extends Error {
    constructor(publicError) {
      super(publicError.code);
      this.name = "ApiFailure";
      this.publicError = publicError;
    }
  }

  function fail(code) {
    return new ApiFailure(globalThis.KeltoSettings.makePublicError(code));
  }

  function isApiFailure(error) {
    return error instanceof ApiFailure;
  }

  // A request its caller stopped: nobody waits for its answer any more.
  function cancelled() {
    const failure = fail("UNKNOWN_ERROR");
    failure.cancelled = true;
    return failure;
  }

  class TooLarge extends Error {}
  class ReadFailure extends Error {}

  // A promise that rejects when the request's time-out fires, so that a read
  // ends even when the body never settles.
  function deadlineOf(state) {
    return new Promise(function (_, reject) {
      state.onTimeout = function () { reject(new Error("timed out")); };
    });
  }

  async function raced(promise, state) {
    return Promise.race([promise, state.deadline]);
  }

  // The body's bytes, chunk by chunk, at most limit of them.
  async function readChunks(response, limit, state, onChunk) {
    const reader = response.body.getReader();
    state.reader = reader;
    let total = 0;
    for (;;) {
      let step;
      try {
        step = await raced(reader.read(), state);
      } catch (error) {
        throw new ReadFailure(String(error && error.message));
      }
      if (step.done) return;
      const value = step.value;
      if (!ArrayBuffer.isView(value)) throw new ReadFailure("a chunk that is not bytes");
      const chunk = new Uint8Array(value.buffer, value.byteOffset, value.byteLength);
      total += chunk.byteLength;
      if (total > limit) throw new TooLarge("answer too large");
      onChunk(chunk);
    }
  }

  function hasStream(response) {
    return Boolean(response && response.body && typeof response.body.getReader === "function");
  }

  async function readText(response, limit, state) {
    if (hasStream(response)) {
      const decoder = new TextDecoder("utf-8");
      const parts = [];
      await readChunks(response, limit, state, function (chunk) {
        parts.push(decoder.decode(chunk, { stream: true }));
      });
      parts.push(decoder.decode());
      return parts.join("");
    }
    const text = await raced(response.text(), state);
    if (typeof text !== "string" || text.length > limit) throw new TooLarge("answer too large");
    return text;
  }

  async function readJson(response, state) {
    return globalThis.KeltoApi.parseJson(await readText(response, MAX_JSON_BYTES, state));
  }

  function createApiClient(options) {
    const given = options || {};
    const baseUrl = String(given.baseUrl || "").replace(/\/+$/, "");
    const getToken = given.getToken;
    const version = typeof given.version === "string" ? given.version : "";
    const platform = typeof given.platform === "string" ? given.platform : "";
    const fetchImpl = given.fetchImpl;
    const isOnline = typeof given.isOnline === "function" ? given.isOnline : function () {
      return !globalThis.navigator || globalThis.navigator.onLine !== false;
    };
    const timers = given.timers || globalThis;

    function headersFor(token, accept, isPrivate, hasBody) {
      const headers = {};
      headers.Authorization = "Bearer " + token;
      headers.Accept = accept;
      headers["X-Kelto-Platform"] = platform;
      if (version) headers["X-Kelto-Client-Version"] = version;
      if (isPrivate) headers["X-Kelto-Private"] = "1";
      if (hasBody) headers["Content-Type"] = "application/json";
      return headers;
    }

    // Sends one request and answers its successful response, with the
    // time-out still running for the reading of its body; state.finish()
    // stops it. A failed status becomes its public error here.
    async function send(path, request, state) {
      const outer = request.signal;
      if (outer && outer.aborted) throw cancelled();
      // A caller may hand in the token it asked for this request itself.
      const token = request.token !== undefined ? await request.token : await getToken();
      if (typeof token !== "string" || token === "") throw fail("SIGN_IN_REQUIRED");
      if (outer && outer.aborted) throw cancelled();
      const controller = new AbortController();
      state.timedOut = false;
      state.cancelled = false;
      state.deadline = deadlineOf(state);
      state.deadline.catch(function () {});
      const timer = timers.setTimeout(function () {
        state.timedOut = true;
        controller.abort();
        state.onTimeout();
      }, request.timeoutMs);
      // The caller's abort ends the request at once: the shell's fetch is
      // aborted and a read under way stops waiting.
      const onAbort = function () {
        state.cancelled = true;
        controller.abort();
        state.onTimeout();
      };
      if (outer) outer.addEventListener("abort", onAbort);
      state.finish = function () {
        timers.clearTimeout(timer);
        if (outer) outer.removeEventListener("abort", onAbort);
        if (state.reader) {
          try {
            state.reader.cancel().catch(function () {});
          } catch (_) { /* a reader that is already closed */ }
        }
      };
      const hasBody = request.body !== undefined;
      const init = {
        method: request.method,
        headers: headersFor(token, request.accept, request.private === true, hasBody),
        signal: controller.signal,
      };
      if (hasBody) init.body = JSON.stringify(request.body);
      let response;
      try {
        response = await raced(Promise.resolve().then(function () {
          return fetchImpl(baseUrl + path, init);
        }), state);
      } catch (_) {
        state.finish();
        if (state.cancelled) throw cancelled();
        if (state.timedOut) throw fail("TIMEOUT");
        if (!isOnline()) throw fail("OFFLINE");
        throw fail("AI_BUSY");
      }
      const status = response && typeof response.status === "number" ? response.status : 0;
      if (status < 200 || status > 299) {
        let problem = null;
        try {
          problem = await readJson(response, state);
        } catch (_) {
          problem = null;
        }
        state.finish();
        throw new ApiFailure(globalThis.KeltoApi.publicErrorFromApi(status, problem));
      }
      return response;
    }

    async function json(path, options) {
      const opts = options || {};
      const state = {};
      const response = await send(path, {
        method: typeof opts.method === "string" ? opts.method : "GET",
        body: opts.body,
        private: opts.private === true,
        timeoutMs: typeof opts.timeoutMs === "number" ? opts.timeoutMs : REQUEST_TIMEOUT_MS,
        accept: typeof opts.accept === "string" ? opts.accept : "application/json",
      }, state);
      try {
        if (response.status === 204) return null;
        return await readJson(response, state);
      } catch (_) {
        throw fail("AI_BUSY");
      } finally {
        state.finish();
      }
    }

    async function streamText(body, onDelta, options) {
      const opts = options || {};
      const state = {};
      const response = await send(globalThis.KeltoApi.API_PATHS.text, {
        method: "POST",
        body: body,
        private: opts.private === true,
        timeoutMs: STREAM_TIMEOUT_MS,
        accept: "text/event-stream",
        signal: opts.signal,
        token: opts.token,
      }, state);
      let text = "";
      let creditsCharged = 0;
      let failure = null;
      const parser = globalThis.KeltoApi.createSseParser(function (name, data) {
        const record = data !== null && typeof data === "object" ? data : {};
        if (name === "delta" && typeof record.text === "string") {
          text += record.text;
          if (typeof onDelta === "function") onDelta(record.text);
        } else if (name === "done") {
          creditsCharged = typeof record.creditsCharged === "number" && Number.isFinite(record.creditsCharged)
            ? record.creditsCharged : 0;
        } else if (name === "error") {
          failure = globalThis.KeltoApi.publicErrorFromApi(503, data);
        }
      });
      try {
        if (!hasStream(response)) throw fail("AI_BUSY");
        const decoder = new TextDecoder("utf-8");
        try {
          await readChunks(response, MAX_STREAM_BYTES, state, function (chunk) {
            parser.push(decoder.decode(chunk, { stream: true }));
          });
        } catch (error) {
          if (state.cancelled) throw cancelled();
          if (error instanceof TooLarge) throw fail("AI_BUSY");
          if (error instanceof ReadFailure) throw fail("TIMEOUT");
          throw error;  // the caller's own onDelta failed
        }
        parser.push(decoder.decode());
        parser.flush();
      } finally {
        state.finish();
      }
      if (failure) throw new ApiFailure(failure);
      return { text: text, creditsCharged: creditsCharged };
    }

    return Object.freeze({ json: json, streamText: streamText });
  }

  Object.defineProperty(globalThis, "KeltoApiClient", {
    value: Object.freeze({
      REQUEST_TIMEOUT_MS: REQUEST_TIMEOUT_MS,
      STREAM_TIMEOUT_MS: STREAM_TIMEOUT_MS,
      MAX_JSON_BYTES: MAX_JSON_BYTES,
      MAX_STREAM_BYTES: MAX_STREAM_BYTES,
      ApiFailure: ApiFailure,
      isApiFailure: isApiFailure,
      createApiClient: createApiClient,
    }),
  });
})();
