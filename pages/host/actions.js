// The host's handlers behind the card's requests to read aloud, to control
// the playback and its rate, and to run an AI action, and the reading of a
// snip's picture. Defines the frozen global CorvanthActions:
//   speechHandlers  KELTO_START, KELTO_CONTROL, KELTO_SET_PLAYBACK_RATE;
//   aiHandlers      KELTO_LLM_RUN, KELTO_LLM_CANCEL (stops a run the card
//                   forgot: its native fetch is aborted);
//   readWords(picture, settings, kind, privateSource)  the words in a picture
//                   ("snip" or "window"), trimmed and cut to 5,000 characters;
//   readPicture(picture)  a snip's words, or a thrown public failure.
// Every request takes where its text was chosen before its first wait, so a
// text chosen meanwhile does not change it. Counting never fails a request.
// Uses CorvanthPlayerBridge, CorvanthAccount, CorvanthAppContext,
// CorvanthServices, CorvanthFailure, CorvanthStats, CorvanthAskAbout (a
// question about ticked windows), KeltoSettings and KeltoApi, read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthActions) return;

  const MAX_TEXT_LENGTH = 5000;
  const VISION_PATH = "/v1/ai/vision";

  const bridge = function () { return globalThis.CorvanthPlayerBridge; };
  const account = function () { return globalThis.CorvanthAccount; };
  const origins = function () { return globalThis.CorvanthAppContext; };
  const services = function () { return globalThis.CorvanthServices; };
  const settingsRules = function () { return globalThis.KeltoSettings; };
  const fail = function (code) { globalThis.CorvanthFailure.fail(code); };

  function ignore() {}

  function count(event, properties) {
    try {
      const stats = globalThis.CorvanthStats;
      if (stats && typeof stats.track === "function") Promise.resolve(stats.track(event, properties)).catch(ignore);
    } catch (_) {
      // Statistics never break what they count.
    }
  }

  function clock() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  function isPlainObject(value) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
    const proto = Object.getPrototypeOf(value);
    return proto === null || proto === Object.prototype || Object.getPrototypeOf(proto) === null;
  }

  function requireRequestId(message) {
    if (typeof message.requestId !== "string" || message.requestId === "") fail("INVALID_REQUEST");
  }

  // Preferences for one reading: laid over the stored ones, never over the
  // account's notice answer.
  function withPreferences(settings, preferences) {
    if (preferences === undefined || preferences === null) return settings;
    if (!isPlainObject(preferences)) fail("INVALID_REQUEST");
    const rules = settingsRules();
    const applied = typeof rules.applyPreferences === "function"
      ? rules.applyPreferences(settings, preferences)
      : rules.normalizeSettings(Object.assign({}, settings, preferences));
    if (!isPlainObject(applied)) fail("INVALID_REQUEST");
    return Object.assign({}, applied, { privacyNoticeAccepted: settings.privacyNoticeAccepted });
  }

  async function start(message) {
    const from = origins().chosenNow();
    requireRequestId(message);
    if (typeof message.text !== "string" || message.text.trim() === "") fail("INVALID_REQUEST");
    // Everything the request needs is asked at once (its own token from
    // api_access among it); the account's state decides before anything is
    // sent.
    const asked = [services().access(), origins().requestContextFor({ historyOnDevice: true }, from), services().speaker()];
    for (const one of asked) one.catch(ignore);
    const state = await account().accountState();
    const settings = withPreferences(state.settings, message.preferences);
    if (settings.enabled === false) fail("DISABLED");
    account().requireReady(state.status);
    count("action_run", { action: "listen", surface: "player" });
    const answers = await Promise.all([
      asked[0],
      origins().privateHere(settings) ? { private: true, app: null } : asked[1],
      asked[2],
    ]);
    const access = answers[0];
    const context = answers[1];
    const player = answers[2];
    // A session that ended since the readiness check sends nothing.
    if (!access || typeof access.token !== "string" || access.token === "") fail("SIGN_IN_REQUIRED");
    // The stored rate is the person's last choice; the engine keeps it for
    // this track and the next ones.
    player.setRate(settings.playbackRate);
    player.play({
      requestId: message.requestId,
      target: { kind: "desktop" },
      text: message.text.slice(0, MAX_TEXT_LENGTH),
      config: settings,
      auth: { apiUrl: access.apiUrl, token: access.token },
      history: { private: context.private, page: null, app: context.app },
    });
    return { ok: true, requestId: message.requestId };
  }

  async function control(message) {
    requireRequestId(message);
    count("playback", { control: message.action === "replay" ? "play" : message.action });
    const player = await services().speaker();
    const answer = await player.control({ requestId: message.requestId, action: message.action, value: message.value });
    return answer && answer.ok === true ? { ok: true, requestId: message.requestId } : answer;
  }

  // Only the rate goes, laid over the stored preferences natively, so a
  // change another window made meanwhile stays.
  async function setPlaybackRate(message) {
    const rate = settingsRules().normalizeSettings({ playbackRate: message.rate }).playbackRate;
    await bridge().invoke("save_player_preferences", { preferences: { playbackRate: rate }, merge: true });
    (await services().speaker()).setRate(rate);
    return { ok: true, playbackRate: rate };
  }

  function buildRequest(message, settings) {
    let built = null;
    try {
      built = settingsRules().buildAiTextRequest(
        message.text, message.action, settings,
        message.prompt === undefined ? "" : message.prompt,
        message.context === undefined ? "" : message.context,
        message.history === undefined ? [] : message.history);
    } catch (_) {
      built = null;
    }
    if (!built || !isPlainObject(built.body) || !built.action || typeof built.action.id !== "string") fail("LLM_INVALID");
    return built;
  }

  // Runs still streaming, by request id, so the card can stop one it no
  // longer waits for (closed, replaced by a newer run, or dismissed).
  const runs = new Map();
  // Whether the last run found this computer keeping history (at first: yes).
  let keptHistory = true;

  async function llmRun(message) {
    const from = origins().chosenNow();
    requireRequestId(message);
    const stop = new AbortController();
    runs.set(message.requestId, stop);
    try {
      return await streamRun(message, from, stop.signal);
    } finally {
      if (runs.get(message.requestId) === stop) runs.delete(message.requestId);
    }
  }

  async function streamRun(message, from, signal) {
    // The request's token is asked for at once, beside the account's state,
    // and so is where the text came from when the last run found this
    // computer keeping history: the answer starts round trips sooner. The
    // account's state decides all the same.
    const token = services().token();
    token.catch(ignore);
    const early = keptHistory ? origins().requestContextFor({ historyOnDevice: true }, from) : null;
    if (early) early.catch(ignore);
    const state = await account().accountState();
    keptHistory = state.settings.historyOnDevice !== false;
    const settings = state.settings;
    if (settings.llmEnabled === false) fail("LLM_DISABLED");
    account().requireReady(state.status);
    let built;
    let notice = "";
    if (message.askAbout !== undefined && message.askAbout !== null) {
      const asked = await globalThis.CorvanthAskAbout.askAboutRequest(message, settings, function (picture) {
        return readWords(picture, settings, "window", true);
      });
      built = asked.request;
      notice = typeof asked.notice === "string" ? asked.notice : "";
    } else {
      built = buildRequest(message, settings);
    }
    const context = early && keptHistory ? await early : await origins().requestContextFor(settings, from);
    const body = context.app ? Object.assign({}, built.body, { app: context.app }) : built.body;
    const action = { id: built.action.id, label: String(built.action.label) };
    count("action_run", { action: action.id, surface: "player" });
    const started = clock();
    const duration = function () { return Math.max(0, Math.round(clock() - started)); };
    let answer;
    try {
      const client = await services().client();
      answer = await client.streamText(body, function (delta) {
        if (signal.aborted) return;
        bridge().deliver({ type: "KELTO_LLM_DELTA", requestId: message.requestId, delta: delta });
      }, { private: context.private === true, signal: signal, token: token });
    } catch (error) {
      const outcome = signal.aborted || (error && error.cancelled === true) ? "cancelled" : "error";
      count("action_result", { action: action.id, outcome: outcome, durationMs: duration() });
      throw error;
    }
    count("action_result", { action: action.id, outcome: "ok", durationMs: duration() });
    const text = settingsRules().clampLlmText(answer && answer.text);
    if (text === "") fail("LLM_EMPTY");
    const reply = { ok: true, requestId: message.requestId, action: action, text: text };
    if (notice !== "") reply.notice = notice;
    return reply;
  }

  // Stops a run the card forgot; an unknown or finished id changes nothing.
  async function llmCancel(message) {
    const stop = message && typeof message.requestId === "string" ? runs.get(message.requestId) : undefined;
    if (stop) {
      runs.delete(message.requestId);
      stop.abort();
    }
    return { ok: true };
  }

  function visionPath() {
    const api = globalThis.KeltoApi;
    return api && api.API_PATHS && typeof api.API_PATHS.vision === "string" ? api.API_PATHS.vision : VISION_PATH;
  }

  async function readWords(picture, settings, kind, privateSource) {
    count("action_run", { action: kind === "window" ? "window_picture" : "capture", surface: "player" });
    const here = origins().privateHere(settings);
    const secret = globalThis.CorvanthRules.pictureReadPrivate(kind, here) === true || privateSource === true;
    const given = picture !== null && typeof picture === "object" ? picture : {};
    const client = await services().client();
    const answer = await client.json(visionPath(), {
      method: "POST",
      body: { image: { mimeType: given.mimeType, base64: given.base64 } },
      private: secret,
    });
    const text = answer !== null && typeof answer === "object" ? answer.text : undefined;
    return typeof text === "string" ? settingsRules().clampLlmText(text) : "";
  }

  async function readPicture(picture) {
    const state = await account().accountState();
    if (state.settings.captureEnabled === false) fail("CAPTURE_DISABLED");
    if (state.settings.llmEnabled === false) fail("LLM_DISABLED");
    account().requireReady(state.status);
    // A snip whose verdict is missing counts as private.
    const privateSource = !(picture !== null && typeof picture === "object" && picture.private === false);
    const words = await readWords(picture, state.settings, "snip", privateSource);
    if (words === "") fail("LLM_EMPTY");
    return words;
  }

  Object.defineProperty(globalThis, "CorvanthActions", {
    value: Object.freeze({
      speechHandlers: Object.freeze({
        KELTO_START: start,
        KELTO_CONTROL: control,
        KELTO_SET_PLAYBACK_RATE: setPlaybackRate,
      }),
      aiHandlers: Object.freeze({ KELTO_LLM_RUN: llmRun, KELTO_LLM_CANCEL: llmCancel }),
      readWords: readWords,
      readPicture: readPicture,
    }),
  });
})();
