// The Kelto API as the player window's pages see it: its paths, how its
// failures become public errors, the Server-Sent Events parser of streamed
// answers, the voice list's cleaning and the speech request's body and
// answer. No state and no network. Defines the frozen global KeltoApi.
//
// Everything read here comes from the network, so it is bounded: an event
// frame holds at most MAX_SSE_FRAME characters (a longer one is skipped up
// to its end), and JSON nested deeper than MAX_JSON_DEPTH is refused before
// it is parsed.
// Needs shared/settings.js (KeltoSettings) at call time.
(function () {
  "use strict";
  if (globalThis.KeltoApi) return;

  const API_PATHS = Object.freeze({
    me: "/v1/me",
    entitlements: "/v1/entitlements",
    balance: "/v1/credits/balance",
    voices: "/v1/ai/voices",
    consents: "/v1/privacy/consents",
    notice: "/v1/privacy/notice",
    historyLimits: "/v1/activity/limits",
    text: "/v1/ai/text",
    vision: "/v1/ai/vision",
    speech: "/v1/ai/speech",
    dictate: "/v1/ai/dictate",
    events: "/v1/events",
    clientErrors: "/v1/client-errors",
  });

  const API_ERROR_CODES = Object.freeze({
    UNAUTHENTICATED: "SIGN_IN_REQUIRED",
    ACCOUNT_DELETED: "ACCOUNT_UNAVAILABLE",
    INSUFFICIENT_CREDITS: "OUT_OF_CREDITS",
    FEATURE_NOT_IN_PLAN: "PLAN_REQUIRED",
    INPUT_TOO_LONG: "INPUT_TOO_LONG",
    TOO_MANY_TURNS: "CONVERSATION_TOO_LONG",
    RATE_LIMITED: "RATE_LIMITED",
    PROVIDER_UNAVAILABLE: "AI_BUSY",
    PROVIDER_REJECTED: "LLM_INVALID",
    VALIDATION_FAILED: "INVALID_REQUEST",
    BAD_REQUEST: "INVALID_REQUEST",
    UNKNOWN_FEATURE: "INVALID_REQUEST",
    WRONG_CAPABILITY: "INVALID_REQUEST",
    NO_SPEECH: "DICTATE_NO_SPEECH",
    RECORDING_TOO_LONG: "DICTATE_TOO_LONG",
    RECORDING_UNREADABLE: "DICTATE_ERROR",
  });

  const STATUS_CODES = Object.freeze({
    401: "SIGN_IN_REQUIRED",
    402: "OUT_OF_CREDITS",
    403: "PLAN_REQUIRED",
    413: "INPUT_TOO_LONG",
    429: "RATE_LIMITED",
  });

  const MAX_SSE_FRAME = 1024 * 1024;
  const MAX_JSON_DEPTH = 64;
  const MAX_VOICES = 500;

  function settings() {
    return globalThis.KeltoSettings;
  }

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  // True when no array or object in the JSON text nests deeper than max.
  // Strings are skipped so brackets inside them do not count.
  function jsonDepthWithin(text, max) {
    let depth = 0;
    let inString = false;
    for (let i = 0; i < text.length; i += 1) {
      const c = text.charCodeAt(i);
      if (inString) {
        if (c === 92) i += 1;          // backslash: skip the escaped character
        else if (c === 34) inString = false;
      } else if (c === 34) {
        inString = true;
      } else if (c === 91 || c === 123) {
        depth += 1;
        if (depth > max) return false;
      } else if (c === 93 || c === 125) {
        depth -= 1;
      }
    }
    return true;
  }

  // JSON.parse for text from outside: throws a SyntaxError for nesting past
  // MAX_JSON_DEPTH as for any other text that is not JSON.
  function parseJson(text) {
    if (typeof text !== "string") throw new SyntaxError("not JSON text");
    if (!jsonDepthWithin(text, MAX_JSON_DEPTH)) throw new SyntaxError("JSON nested too deeply");
    return JSON.parse(text);
  }

  function publicErrorFromApi(status, problem) {
    const make = settings().makePublicError;
    if (isObject(problem) && own(problem, "code")) {
      const code = String(problem.code);
      if (own(API_ERROR_CODES, code)) return make(API_ERROR_CODES[code]);
    }
    if (typeof status === "number") {
      if (own(STATUS_CODES, status)) return make(STATUS_CODES[status]);
      if (status >= 500 && status <= 599) return make("AI_BUSY");
      if (status >= 400 && status <= 499) return make("INVALID_REQUEST");
    }
    return make("UNKNOWN_ERROR");
  }

  function handleFrame(frame, onEvent) {
    let name = null;
    const data = [];
    for (const line of frame.split("\n")) {
      if (line.startsWith("event:")) name = line.slice(6).trim();
      else if (line.startsWith("data:")) data.push(line.charAt(5) === " " ? line.slice(6) : line.slice(5));
    }
    if (data.length === 0) return;
    let parsed;
    try {
      parsed = parseJson(data.join("\n"));
    } catch (_) {
      return;  // a frame that is not JSON is skipped; the stream goes on
    }
    onEvent(name === null ? "message" : name, parsed);
  }

  // The characters of a frame still coming in: a final line feed may be the
  // first half of the empty line that ends it, so it is not counted, and the
  // limit holds wherever the stream was cut.
  function ownLength(text) {
    return text.endsWith("\n") ? text.length - 1 : text.length;
  }

  function createSseParser(onEvent) {
    let buffer = "";
    let scanFrom = 0;       // where the search for an empty line goes on
    let pendingCr = false;  // the last piece ended with a CR whose LF may follow
    let skipping = false;   // inside a frame that grew past MAX_SSE_FRAME

    function drain() {
      for (;;) {
        const end = buffer.indexOf("\n\n", scanFrom);
        if (end < 0) break;
        const frame = buffer.slice(0, end);
        buffer = buffer.slice(end + 2);
        scanFrom = 0;
        if (skipping) skipping = false;
        else if (frame.length <= MAX_SSE_FRAME) handleFrame(frame, onEvent);
      }
      scanFrom = Math.max(0, buffer.length - 1);
      if (ownLength(buffer) > MAX_SSE_FRAME) {
        // Keep only the last character: it may be the first half of the
        // empty line that ends this frame.
        skipping = true;
        buffer = buffer.slice(-1);
        scanFrom = 0;
      }
    }

    function push(text) {
      if (typeof text !== "string" || text.length === 0) return;
      let piece = text;
      if (pendingCr && piece.charAt(0) === "\n") piece = piece.slice(1);
      pendingCr = piece.endsWith("\r");
      buffer += piece.replace(/\r\n?/g, "\n");
      drain();
    }

    function flush() {
      const rest = buffer;
      const skipped = skipping;
      buffer = "";
      scanFrom = 0;
      pendingCr = false;
      skipping = false;
      if (!skipped && ownLength(rest) <= MAX_SSE_FRAME && rest.trim() !== "") handleFrame(rest, onEvent);
    }

    return Object.freeze({ push: push, flush: flush });
  }

  const VOICE_ID = /^[A-Za-z0-9]{10,40}$/;
  const LABEL_KEYS = Object.freeze(["accent", "gender", "age", "description"]);

  function voiceDescription(labels) {
    if (!isObject(labels)) return "";
    const parts = [];
    for (const key of LABEL_KEYS) {
      const value = labels[key];
      if (typeof value === "string" && value.trim() !== "") parts.push(value.trim());
    }
    return parts.join(" \u00b7 ").slice(0, 120);
  }

  function sanitizeApiVoices(payload) {
    if (!isObject(payload) || !Array.isArray(payload.voices)) return [];
    const voices = [];
    for (const entry of payload.voices) {
      if (voices.length >= MAX_VOICES) break;
      if (!isObject(entry) || typeof entry.voiceId !== "string" || !VOICE_ID.test(entry.voiceId)) continue;
      const name = typeof entry.name === "string" ? entry.name.trim() : "";
      voices.push({
        voiceId: entry.voiceId,
        name: name ? name.slice(0, 100) : entry.voiceId,
        description: voiceDescription(entry.labels),
      });
    }
    return voices;
  }

  // The body of POST /v1/ai/speech, keys in the order the API documents.
  // Rate and volume act on the audio here and are never sent.
  function speechRequestBody(text, config, context) {
    const prefs = settings().normalizeSettings(config);
    const body = { text: text };
    if (prefs.voiceId) body.voiceId = prefs.voiceId;
    body.quality = prefs.voiceQuality === "premium" ? "premium" : "standard";
    body.settings = { speed: prefs.speed };
    const app = isObject(context) && isObject(context.app) ? context.app : null;
    if (app && typeof app.name === "string" && app.name) {
      body.app = typeof app.title === "string" && app.title ? { name: app.name, title: app.title } : { name: app.name };
    }
    return body;
  }

  function listOf(value) {
    return Array.isArray(value) ? value : [];
  }

  // The speech answer's parts, or null when it cannot be read.
  function speechPayloadFromApi(payload) {
    if (!isObject(payload) || typeof payload.audioBase64 !== "string") return null;
    const alignment = isObject(payload.alignment) ? payload.alignment : {};
    return {
      audioBase64: payload.audioBase64,
      alignment: {
        characters: listOf(alignment.characters),
        startSeconds: listOf(alignment.startSeconds),
        endSeconds: listOf(alignment.endSeconds),
      },
    };
  }

  const NOT_BASE64 = /[^A-Za-z0-9+/=]/;

  function isBase64(text) {
    if (text.length % 4 !== 0 || NOT_BASE64.test(text)) return false;
    const pad = text.indexOf("=");
    return pad < 0 || pad === text.length - 1 || (pad === text.length - 2 && text.endsWith("=="));
  }

  // Standard base64 to bytes; null for text that is not standard base64 or
  // that holds no bytes at all.
  function bytesFromBase64(text) {
    if (typeof text !== "string" || text.length === 0 || !isBase64(text)) return null;
    // The engine's own decoder where it has one: a speech answer runs to megabytes.
    if (typeof Uint8Array.fromBase64 === "function") return Uint8Array.fromBase64(text);
    const binary = globalThis.atob(text);
    const bytes = new Uint8Array(binary.length);
    for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
    return bytes;
  }

  Object.defineProperty(globalThis, "KeltoApi", {
    value: Object.freeze({
      API_PATHS: API_PATHS,
      API_ERROR_CODES: API_ERROR_CODES,
      MAX_SSE_FRAME: MAX_SSE_FRAME,
      MAX_JSON_DEPTH: MAX_JSON_DEPTH,
      parseJson: parseJson,
      publicErrorFromApi: publicErrorFromApi,
      createSseParser: createSseParser,
      sanitizeApiVoices: sanitizeApiVoices,
      speechRequestBody: speechRequestBody,
      speechPayloadFromApi: speechPayloadFromApi,
      bytesFromBase64: bytesFromBase64,
    }),
  });
})();
