// Stand-ins for the shared page rules (KeltoSettings, KeltoApi, CorvanthRules)
// in the player host's node tests, used only while the real files are not in
// the tree. Each follows the documented behaviour of the few members the
// host calls; the real files' own tests hold them to the full rules.
(function () {
  "use strict";
  const isPlain = (v) => v !== null && typeof v === "object" && !Array.isArray(v) &&
    (Object.getPrototypeOf(v) === null || Object.getPrototypeOf(Object.getPrototypeOf(v)) === null);
  const clamp = (v, lo, hi, d) => (typeof v === "number" && Number.isFinite(v) ? Math.min(hi, Math.max(lo, v)) : d);
  const bool = (v, d) => (typeof v === "boolean" ? v : d);
  const ERRORS = {
    SIGN_IN_REQUIRED: ["Sign in to Corvanth to use this.", false],
    OUT_OF_CREDITS: ["You’re out of credits — top up or upgrade in your Corvanth dashboard.", false],
    AI_BUSY: ["The AI service is busy. Try again.", true],
    CONSENT_REQUIRED: ["Finish setting up Corvanth first: read how it handles your text. It takes a minute.", false],
    INVALID_REQUEST: ["Corvanth couldn’t process this text or setting.", false],
    DISABLED: ["Text to speech is currently disabled.", false],
    RATE_LIMITED: ["Too many requests — try again in a moment.", true],
    OFFLINE: ["Connect to the internet and try again.", true],
    TIMEOUT: ["The audio request timed out. Try again.", true],
    PLAYBACK_ERROR: ["Chrome could not play the generated audio.", true],
    LLM_DISABLED: ["AI actions are turned off. Enable them in Corvanth's settings.", false],
    LLM_INVALID: ["The AI service could not process this request.", false],
    LLM_EMPTY: ["The AI returned an empty response. Try again.", true],
    CAPTURE_DISABLED: ["Screen text capture is turned off. Turn it on in Corvanth's settings.", false],
    UNKNOWN_ERROR: ["Something went wrong. Try again.", true],
  };
  function makePublicError(code) {
    const key = Object.prototype.hasOwnProperty.call(ERRORS, code) ? code : "UNKNOWN_ERROR";
    return { code: key, message: ERRORS[key][0], retryable: ERRORS[key][1] };
  }
  function normalizeSettings(value) {
    const v = isPlain(value) ? value : {};
    return {
      enabled: bool(v.enabled, true),
      voiceId: typeof v.voiceId === "string" ? v.voiceId.trim().slice(0, 200) : "",
      voiceQuality: v.voiceQuality === "premium" ? "premium" : "standard",
      privacyNoticeAccepted: v.privacyNoticeAccepted === true,
      speed: clamp(v.speed, 0.7, 1.2, 1),
      playbackRate: clamp(v.playbackRate, 0.25, 2, 1),
      volume: clamp(v.volume, 0, 1, 1),
      llmEnabled: bool(v.llmEnabled, true),
      captureEnabled: bool(v.captureEnabled, true),
      historyOnDevice: bool(v.historyOnDevice, true),
    };
  }
  function alignmentToWords(alignment) {
    if (!isPlain(alignment)) return [];
    const chars = alignment.characters;
    const starts = alignment.startSeconds;
    if (!Array.isArray(chars) || !Array.isArray(starts) || chars.length === 0 || chars.length !== starts.length) return [];
    const tokens = [];
    let i = 0;
    while (i < chars.length && tokens.length < 6000) {
      if (typeof chars[i] !== "string") return [];
      const space = chars[i].trim() === "";
      let j = i;
      let text = "";
      while (j < chars.length && typeof chars[j] === "string" && (chars[j].trim() === "") === space) text += chars[j++];
      if (j < chars.length && typeof chars[j] !== "string") return [];
      const start = starts[i];
      tokens.push(space || !(Number.isFinite(start) && start >= 0) ? { text } : { text, start });
      i = j;
    }
    return tokens;
  }
  Object.defineProperty(globalThis, "KeltoSettings", {
    value: Object.freeze({
      normalizeSettings,
      applyPreferences(stored, overrides) {
        if (!isPlain(overrides)) return null;
        return normalizeSettings(Object.assign({}, normalizeSettings(stored), overrides));
      },
      toPublicSettings(value) {
        const s = normalizeSettings(value);
        s.configured = s.privacyNoticeAccepted;
        s.llmConfigured = s.configured && s.llmEnabled;
        return s;
      },
      makePublicError,
      playbackError: () => makePublicError("PLAYBACK_ERROR"),
      mapRequestFailure(error, options) {
        const o = isPlain(options) ? options : {};
        const name = error && error.name;
        if (o.timedOut === true || name === "TimeoutError") return makePublicError("TIMEOUT");
        if (o.online === false || name === "TypeError" || name === "NetworkError") return makePublicError("OFFLINE");
        if (name === "AbortError") return makePublicError("TIMEOUT");
        return makePublicError("UNKNOWN_ERROR");
      },
      isPlaybackRate: (v) => typeof v === "number" && Number.isFinite(v) && v >= 0.25 && v <= 2,
      clampLlmText: (v) => (typeof v === "string" ? v.trim().slice(0, 5000) : ""),
      alignmentToWords,
      // The AI request's builder, reduced to what the host relies on: a body
      // and the resolved action, or a refusal.
      buildAiTextRequest(text, action, prefs, prompt, context, history) {
        if (typeof text !== "string" || text.trim() === "" || typeof action !== "string") throw new TypeError("refused");
        const label = action.charAt(0).toUpperCase() + action.slice(1);
        return { action: { id: action, label }, body: { action, text } };
      },
    }),
  });

  const API_CODES = { UNAUTHENTICATED: "SIGN_IN_REQUIRED", INSUFFICIENT_CREDITS: "OUT_OF_CREDITS", RATE_LIMITED: "RATE_LIMITED" };
  Object.defineProperty(globalThis, "KeltoApi", {
    value: Object.freeze({
      API_PATHS: Object.freeze({ text: "/v1/ai/text", vision: "/v1/ai/vision", speech: "/v1/ai/speech", events: "/v1/events" }),
      publicErrorFromApi(status, problem) {
        const code = isPlain(problem) && "code" in problem ? String(problem.code) : "";
        if (Object.prototype.hasOwnProperty.call(API_CODES, code)) return makePublicError(API_CODES[code]);
        if (status === 401) return makePublicError("SIGN_IN_REQUIRED");
        if (status === 402) return makePublicError("OUT_OF_CREDITS");
        if (status === 429) return makePublicError("RATE_LIMITED");
        if (status >= 500 && status <= 599) return makePublicError("AI_BUSY");
        if (status >= 400 && status <= 499) return makePublicError("INVALID_REQUEST");
        return makePublicError("UNKNOWN_ERROR");
      },
      speechRequestBody(text, config, context) {
        const prefs = normalizeSettings(config);
        const body = { text };
        if (prefs.voiceId) body.voiceId = prefs.voiceId;
        body.quality = prefs.voiceQuality;
        body.settings = { speed: prefs.speed };
        const app = context && isPlain(context.app) ? context.app : null;
        if (app && app.name) body.app = app.title ? { name: app.name, title: app.title } : { name: app.name };
        return body;
      },
      speechPayloadFromApi(payload) {
        if (!isPlain(payload) || typeof payload.audioBase64 !== "string") return null;
        const a = isPlain(payload.alignment) ? payload.alignment : {};
        const list = (v) => (Array.isArray(v) ? v : []);
        return { audioBase64: payload.audioBase64, alignment: { characters: list(a.characters), startSeconds: list(a.startSeconds), endSeconds: list(a.endSeconds) } };
      },
    }),
  });

  const signedIn = (s) => isPlain(s) && s.signedIn === true;
  const accepted = (s) => signedIn(s) && isPlain(s.notice) && s.notice.accepted === true;
  function cleanAppName(name) {
    return (typeof name === "string" ? name : "").replace(/[^\p{L}\p{N} ._()+-]/gu, "").slice(0, 100);
  }
  Object.defineProperty(globalThis, "CorvanthRules", {
    value: Object.freeze({
      formattedHtml: (html) => (typeof html === "string" && /<(?:ul|ol|table|strong|em|code|pre|h[1-6]|blockquote|a)\b/.test(html) ? html : null),
      setupStepFor: (s) => (!signedIn(s) ? "sign-in" : accepted(s) ? "" : "finish"),
      notReadyCode: (s) => (!signedIn(s) ? "SIGN_IN_REQUIRED" : !isPlain(s.notice) ? "OFFLINE" : accepted(s) ? "" : "CONSENT_REQUIRED"),
      cleanAppName,
      requestContext(settings, source, allowed) {
        if ((isPlain(settings) && settings.historyOnDevice === false) || !isPlain(source) || source.private !== false) return { private: true, app: null };
        const name = cleanAppName(source.app);
        if (!name || !isPlain(allowed) || allowed.app !== true) return { private: false, app: null };
        const title = allowed.title === true && typeof source.title === "string" ? source.title.slice(0, 300) : "";
        return { private: false, app: title ? { name, title } : { name } };
      },
      pictureReadPrivate: (kind, privateHere) => kind === "window" || privateHere === true,
      analyticsAnswer: (c) => (!isPlain(c) || c.signedIn !== true || (c.problem !== null && c.problem !== undefined) ? "unknown" : c.analytics === true ? "on" : "off"),
      windowSize(box) {
        const n = (v) => (Number.isFinite(v) ? v : 0);
        return { width: Math.min(400, Math.ceil(n(box.left) + n(box.width)) + 24), height: Math.ceil(n(box.top) + n(box.height)) + 24 };
      },
      droppedAfterDrag: (e) => !!e && (e.type === "pointerdown" || (e.type === "pointermove" && e.buttons === 0)),
    }),
  });
})();
