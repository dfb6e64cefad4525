// The host's side of an Ask about open windows: the peek at one ticked
// window, and the request of a question about the ticked windows with the
// notice about those that did not go whole. Defines the frozen global
// CorvanthAskAbout:
//   askAboutHandlers  KELTO_ASK_PEEK;
//   askAboutRequest(message, settings, readImage) → {request, notice};
//   inputLimit()      the plan's input limit in characters, 0 when unknown.
// The plan's limit is read from /v1/entitlements at most every 5 minutes; a
// failed read keeps nothing, so the next Ask tries again.
// Uses CorvanthPlayerBridge, CorvanthAppContext, CorvanthServices,
// CorvanthRules, CorvanthFailure, KeltoAskRequest and KeltoApi, read when
// called.
(function () {
  "use strict";
  if (globalThis.CorvanthAskAbout) return;

  const MAX_TICKED = 20;
  const LIMIT_REUSE_MS = 5 * 60 * 1000;
  const ENTITLEMENTS_PATH = "/v1/entitlements";

  const bridge = function () { return globalThis.CorvanthPlayerBridge; };
  const fail = function (code) { globalThis.CorvanthFailure.fail(code); };

  let limit = { chars: 0, at: 0, read: false };

  function clock() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  function isRecord(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function entitlementsPath() {
    const api = globalThis.KeltoApi;
    return api && api.API_PATHS && typeof api.API_PATHS.entitlements === "string" ? api.API_PATHS.entitlements : ENTITLEMENTS_PATH;
  }

  async function inputLimit() {
    const now = clock();
    if (limit.read && now - limit.at <= LIMIT_REUSE_MS) return limit.chars;
    try {
      const client = await globalThis.CorvanthServices.client();
      const answer = await client.json(entitlementsPath(), { method: "GET" });
      const features = isRecord(answer) && isRecord(answer.features) ? answer.features : {};
      const chars = typeof features.maxInputChars === "number" && Number.isFinite(features.maxInputChars)
        ? features.maxInputChars : 0;
      limit = { chars: chars, at: now, read: true };
      return chars;
    } catch (_) {
      return 0;
    }
  }

  // {generation: an integer, ids: at most 20 texts}, else LLM_INVALID.
  function checkedAskAbout(message) {
    const about = message.askAbout;
    if (message.action !== "ask" || !isRecord(about) || !Number.isSafeInteger(about.generation) ||
        !Array.isArray(about.ids) || about.ids.length > MAX_TICKED ||
        !about.ids.every(function (id) { return typeof id === "string"; })) {
      fail("LLM_INVALID");
    }
    return { generation: about.generation, ids: about.ids.slice() };
  }

  async function readWindows(about, readImage) {
    const reads = [];
    const gone = [];
    if (about.ids.length === 0) return { reads: reads, gone: gone };
    const contents = await bridge().invoke("ask_content", { generation: about.generation, ids: about.ids });
    for (const content of Array.isArray(contents) ? contents : []) {
      const item = isRecord(content) ? content : {};
      const app = typeof item.app === "string" ? item.app : "";
      const title = typeof item.title === "string" ? item.title : "";
      if (item.kind === "text") {
        reads.push({ app: app, title: title, kind: "text", text: typeof item.text === "string" ? item.text : "" });
      } else if (item.kind === "picture") {
        // One after the other: each is a request to the service.
        const words = await readImage(item.image);
        if (words === "") gone.push({ app: app, outcome: "unreadable" });
        else reads.push({ app: app, title: title, kind: "picture", text: words });
      } else {
        gone.push({ app: app, outcome: item.kind === "closed" ? "closed" : "unreadable" });
      }
    }
    return { reads: reads, gone: gone };
  }

  async function askAboutRequest(message, settings, readImage) {
    const about = checkedAskAbout(message);
    const windows = await readWindows(about, readImage);
    const answers = await Promise.all([globalThis.CorvanthAppContext.windowNaming(settings), inputLimit()]);
    let built;
    try {
      built = globalThis.KeltoAskRequest.buildAskAboutRequest({
        question: message.prompt,
        reads: windows.reads,
        allowed: answers[0],
        config: settings,
        history: message.history === undefined ? [] : message.history,
        maxInputChars: answers[1],
      });
    } catch (_) {
      built = null;
    }
    if (!built || !isRecord(built.body)) fail("LLM_INVALID");
    const outcomes = windows.reads.map(function (read, index) {
      const sent = built.sent[index] || {};
      return { app: read.app, outcome: sent.leftOut ? "leftOut" : sent.cut ? "cut" : "sent" };
    }).concat(windows.gone);
    return { request: built, notice: globalThis.CorvanthRules.askNotice(outcomes) };
  }

  async function peek(message) {
    const answer = await bridge().invoke("ask_peek", { generation: message.generation, id: message.id });
    const given = isRecord(answer) ? answer : {};
    const words = typeof given.words === "number" && Number.isFinite(given.words) && given.words >= 0 ? given.words : 0;
    return { ok: true, kind: typeof given.kind === "string" ? given.kind : "closed", words: words };
  }

  Object.defineProperty(globalThis, "CorvanthAskAbout", {
    value: Object.freeze({
      MAX_TICKED: MAX_TICKED,
      LIMIT_REUSE_MS: LIMIT_REUSE_MS,
      askAboutHandlers: Object.freeze({ KELTO_ASK_PEEK: peek }),
      askAboutRequest: askAboutRequest,
      inputLimit: inputLimit,
    }),
  });
})();
