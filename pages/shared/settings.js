// The rules the player window's pages and the settings window share: the
// player preferences record with its defaults and normalisation, what the card
// may see of it, the limits on texts, actions and speeds, the catalogue of
// public errors, and the word tokens of a spoken track. No state, no window,
// no storage, no network: every function takes plain values and returns a
// new value. Defines the frozen global KeltoSettings.
(function () {
  "use strict";
  if (globalThis.KeltoSettings) return;

  const MAX_TEXT_LENGTH = 5000;
  const MAX_LLM_RESULT_LENGTH = MAX_TEXT_LENGTH;
  const VOICE_PACE_MIN = 0.7;
  const VOICE_PACE_MAX = 1.2;
  const PLAYBACK_RATE_MIN = 0.25;
  const PLAYBACK_RATE_MAX = 2;
  const PLAYBACK_RATE_PRESETS = Object.freeze([0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]);
  const LLM_CUSTOM_ACTION_MAX = 12;
  const LLM_CUSTOM_LABEL_MAX = 60;
  const LLM_CUSTOM_PROMPT_MAX = 2000;
  const LLM_ASK_HISTORY_MAX = 12;
  const LLM_TRANSLATE_TARGET_MAX = 60;
  const ACTION_HOTKEYS_MAX = LLM_CUSTOM_ACTION_MAX + 8;
  const ACTION_ID_MAX = 80;
  const VOICE_FIELD_MAX = 200;
  const MAX_WORD_TOKENS = 6000;
  const MAX_DICTATED_LENGTH = 2000;

  const PLAYBACK_ACTIONS = Object.freeze(["pause", "resume", "stop", "replay", "seek"]);
  const BUILT_IN_ACTIONS = Object.freeze(["summarize", "translate", "explain", "correct"]);
  const THEMES = Object.freeze(["system", "light", "dark"]);
  const ASK_MODES = Object.freeze(["thread", "session", "single"]);
  const BUBBLE_POSITIONS = Object.freeze(["bottom-right", "bottom-left", "top-right", "top-left"]);
  const CUSTOM_SCOPES = Object.freeze(["word", "passage", "both"]);

  const CARD_MESSAGES = Object.freeze([
    "KELTO_GET_PUBLIC_SETTINGS", "KELTO_SETUP_CHECK", "KELTO_OPEN_SETUP", "KELTO_OPEN_OPTIONS",
    "KELTO_START", "KELTO_CONTROL", "KELTO_SET_PLAYBACK_RATE", "KELTO_LLM_RUN", "KELTO_LLM_CANCEL", "KELTO_ASK_PEEK",
    "KELTO_DICTATE_START", "KELTO_DICTATE_STOP", "KELTO_DICTATE_CANCEL", "KELTO_OPEN_MIC_SETUP",
    "KELTO_TRACK",
  ]);
  const HOST_MESSAGES = Object.freeze([
    "KELTO_SHOW_TEXT", "KELTO_ASK_OPEN", "KELTO_PRESSED_OUTSIDE", "KELTO_SETTINGS_UPDATED",
    "KELTO_PLAYBACK_STATE", "KELTO_LLM_DELTA", "KELTO_DICTATE_STATE", "KELTO_DICTATE_LEVEL",
  ]);

  // Deep-frozen, so no caller can change the defaults every reader starts from.
  function deepFreeze(value) {
    if (value && typeof value === "object") {
      for (const key of Object.keys(value)) deepFreeze(value[key]);
      Object.freeze(value);
    }
    return value;
  }

  const DEFAULT_ACTION_HOTKEYS = deepFreeze({
    listen: "l", ask: "a", translate: "t", explain: "e", summarize: "s", correct: "f",
  });

  const DEFAULT_SETTINGS = deepFreeze({
    enabled: true,
    showOnSelection: true,
    theme: "system",
    voiceId: "",
    voiceName: "",
    voiceQuality: "standard",
    privacyNoticeAccepted: false,
    speed: 1,
    playbackRate: 1,
    volume: 1,
    llmEnabled: true,
    coachEnabled: false,
    captureEnabled: true,
    waveformEnabled: true,
    llmActions: { summarize: true, translate: true, explain: true, correct: true },
    descriptionLanguage: "English",
    studyEnabled: false,
    translateTarget: "English",
    autoReadResults: false,
    hotkeysEnabled: true,
    actionHotkeys: Object.assign({}, DEFAULT_ACTION_HOTKEYS),
    listenPlayerEnabled: false,
    pasteEnabled: true,
    historyOnDevice: true,
    askEnabled: true,
    voiceInputEnabled: true,
    askMode: "thread",
    llmCustomActions: [],
    reminderEnabled: false,
    reminderMinutes: 120,
    reminderOnPage: true,
    reminderSystem: false,
    practiceEnabled: false,
    assistantBubbleEnabled: false,
    excludedSites: [],
    offSites: [],
    setupHints: 0,
    assistantBubblePosition: "bottom-right",
  });

  // Only ordinary objects count: null, lists, class instances and objects
  // from odd prototypes fall back to defaults.
  function isPlainObject(value) {
    if (value === null || typeof value !== "object" || Array.isArray(value)) return false;
    const proto = Object.getPrototypeOf(value);
    // Object.prototype of this realm or of another (a value handed over from
    // another frame or context is still an ordinary object).
    return proto === null || proto === Object.prototype ||
      (Object.getPrototypeOf(proto) === null && own(proto, "hasOwnProperty"));
  }

  function own(object, key) {
    return Object.prototype.hasOwnProperty.call(object, key);
  }

  function bool(value, fallback) {
    return typeof value === "boolean" ? value : fallback;
  }

  // Cuts to max UTF-16 units, one fewer when the cut would split a surrogate
  // pair: half a pair is not valid Unicode, and the native side refuses it
  // when the preferences are saved.
  function cut(value, max) {
    if (value.length <= max) return value;
    const last = value.charCodeAt(max - 1);
    return value.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
  }

  function text(value, max, fallback) {
    return typeof value === "string" ? cut(value.trim(), max) : fallback;
  }

  function clamp(value, min, max, fallback) {
    if (typeof value !== "number" || !Number.isFinite(value)) return fallback;
    return Math.min(max, Math.max(min, value));
  }

  function roundedClamp(value, min, max, fallback) {
    return Math.round(clamp(value, min, max, fallback));
  }

  function oneOf(value, choices, fallback) {
    return typeof value === "string" && choices.includes(value) ? value : fallback;
  }

  function normalizeTheme(value) {
    return oneOf(value, THEMES, "system");
  }

  const ACTION_ID = /^[A-Za-z0-9._:-]{1,80}$/;
  const HOTKEY = /^[a-z0-9]$/;

  function isActionId(value) {
    return typeof value === "string" && ACTION_ID.test(value);
  }

  function normalizeActionHotkeys(input) {
    if (!own(input, "actionHotkeys")) return Object.assign({}, DEFAULT_ACTION_HOTKEYS);
    const given = input.actionHotkeys;
    const map = {};
    let count = 0;
    const taken = new Set();
    if (isPlainObject(given)) {
      for (const id of Object.keys(given)) {
        if (count >= ACTION_HOTKEYS_MAX) break;
        if (!isActionId(id) || own(map, id)) continue;
        const raw = given[id];
        const key = typeof raw === "string" ? raw.trim().toLowerCase() : "";
        if (!HOTKEY.test(key) || taken.has(key)) continue;
        map[id] = key;
        taken.add(key);
        count += 1;
      }
    }
    // A built-in action the saved preferences never named is new to them: it
    // gets its default key once. One they named was seen, so a key the
    // person removed stays removed.
    const seen = input.llmActions;
    if (isPlainObject(seen)) {
      for (const id of BUILT_IN_ACTIONS) {
        const key = DEFAULT_ACTION_HOTKEYS[id];
        if (own(seen, id) || own(map, id) || taken.has(key) || count >= ACTION_HOTKEYS_MAX) continue;
        map[id] = key;
        taken.add(key);
        count += 1;
      }
    }
    return map;
  }

  function normalizeLlmActions(value) {
    const given = isPlainObject(value) ? value : {};
    const result = {};
    for (const id of BUILT_IN_ACTIONS) result[id] = own(given, id) ? bool(given[id], true) : true;
    return result;
  }

  function normalizeCustomActions(value) {
    if (!Array.isArray(value)) return [];
    const kept = [];
    const ids = new Set();
    for (const item of value) {
      if (kept.length >= LLM_CUSTOM_ACTION_MAX) break;
      if (!isPlainObject(item)) continue;
      const id = text(item.id, ACTION_ID_MAX, "");
      const label = text(item.label, LLM_CUSTOM_LABEL_MAX, "");
      const prompt = text(item.prompt, LLM_CUSTOM_PROMPT_MAX, "");
      if (!id || !label || !prompt || !isActionId(id) || ids.has(id)) continue;
      ids.add(id);
      kept.push({ id: id, label: label, prompt: prompt, scope: oneOf(item.scope, CUSTOM_SCOPES, "passage") });
    }
    return kept;
  }

  function normalizeSites(value) {
    const consent = globalThis.KeltoConsent;
    // Without the site rule loaded the lists stay empty rather than unchecked.
    return consent ? consent.normalizeExcludedSites(value) : [];
  }

  function normalizeSettings(value) {
    const input = isPlainObject(value) ? value : {};
    const d = DEFAULT_SETTINGS;
    return {
      enabled: bool(input.enabled, d.enabled),
      showOnSelection: bool(input.showOnSelection, d.showOnSelection),
      theme: normalizeTheme(input.theme),
      voiceId: text(input.voiceId, VOICE_FIELD_MAX, ""),
      voiceName: text(input.voiceName, VOICE_FIELD_MAX, ""),
      voiceQuality: input.voiceQuality === "premium" ? "premium" : "standard",
      privacyNoticeAccepted: input.privacyNoticeAccepted === true,
      speed: clamp(input.speed, VOICE_PACE_MIN, VOICE_PACE_MAX, d.speed),
      playbackRate: clamp(input.playbackRate, PLAYBACK_RATE_MIN, PLAYBACK_RATE_MAX, d.playbackRate),
      volume: clamp(input.volume, 0, 1, d.volume),
      llmEnabled: bool(input.llmEnabled, d.llmEnabled),
      coachEnabled: bool(input.coachEnabled, d.coachEnabled),
      captureEnabled: bool(input.captureEnabled, d.captureEnabled),
      waveformEnabled: bool(input.waveformEnabled, d.waveformEnabled),
      llmActions: normalizeLlmActions(input.llmActions),
      descriptionLanguage: text(input.descriptionLanguage, LLM_TRANSLATE_TARGET_MAX, d.descriptionLanguage),
      studyEnabled: bool(input.studyEnabled, d.studyEnabled),
      translateTarget: text(input.translateTarget, LLM_TRANSLATE_TARGET_MAX, d.translateTarget),
      autoReadResults: bool(input.autoReadResults, d.autoReadResults),
      hotkeysEnabled: bool(input.hotkeysEnabled, d.hotkeysEnabled),
      actionHotkeys: normalizeActionHotkeys(input),
      listenPlayerEnabled: bool(input.listenPlayerEnabled, d.listenPlayerEnabled),
      pasteEnabled: bool(input.pasteEnabled, d.pasteEnabled),
      historyOnDevice: bool(input.historyOnDevice, d.historyOnDevice),
      askEnabled: bool(input.askEnabled, d.askEnabled),
      voiceInputEnabled: bool(input.voiceInputEnabled, d.voiceInputEnabled),
      askMode: oneOf(input.askMode, ASK_MODES, d.askMode),
      llmCustomActions: normalizeCustomActions(input.llmCustomActions),
      reminderEnabled: bool(input.reminderEnabled, d.reminderEnabled),
      reminderMinutes: roundedClamp(input.reminderMinutes, 1, 1440, d.reminderMinutes),
      reminderOnPage: bool(input.reminderOnPage, d.reminderOnPage),
      reminderSystem: bool(input.reminderSystem, d.reminderSystem),
      practiceEnabled: bool(input.practiceEnabled, d.practiceEnabled),
      assistantBubbleEnabled: bool(input.assistantBubbleEnabled, d.assistantBubbleEnabled),
      excludedSites: normalizeSites(input.excludedSites),
      offSites: normalizeSites(input.offSites),
      setupHints: roundedClamp(input.setupHints, 0, 3, d.setupHints),
      assistantBubblePosition: oneOf(input.assistantBubblePosition, BUBBLE_POSITIONS, d.assistantBubblePosition),
    };
  }

  // A reading's own preferences over the stored ones. Overrides that are not
  // a plain object are refused (null), so the caller can fail the request.
  function applyPreferences(stored, overrides) {
    const base = normalizeSettings(stored);
    if (overrides === undefined) return base;
    if (!isPlainObject(overrides)) return null;
    return normalizeSettings(Object.assign({}, base, overrides));
  }

  function isConfigured(value) {
    return normalizeSettings(value).privacyNoticeAccepted;
  }

  function toPublicSettings(value) {
    const settings = normalizeSettings(value);
    settings.configured = settings.privacyNoticeAccepted;
    settings.llmConfigured = settings.configured && settings.llmEnabled;
    return settings;
  }

  function isPlaybackRate(value) {
    return typeof value === "number" && Number.isFinite(value) &&
      value >= PLAYBACK_RATE_MIN && value <= PLAYBACK_RATE_MAX;
  }

  function clampLlmText(value) {
    return typeof value === "string" ? cut(value.trim(), MAX_LLM_RESULT_LENGTH) : "";
  }

  // Messages are shown as they stand; the apostrophes (U+2019 or plain) and
  // the em dashes are part of them.
  const ERROR_ROWS = [
    ["SIGN_IN_REQUIRED", "Sign in to Corvanth to use this.", false],
    ["ACCOUNT_UNAVAILABLE", "This Corvanth account is no longer available.", false],
    ["OUT_OF_CREDITS", "You\u2019re out of credits \u2014 top up or upgrade in your Corvanth dashboard.", false],
    ["PLAN_REQUIRED", "This feature is part of a paid plan. Upgrade in your Corvanth dashboard.", false],
    ["INPUT_TOO_LONG", "This selection is longer than your plan allows. Select less text or upgrade.", false],
    ["CONVERSATION_TOO_LONG", "This conversation is too long for your plan. Start a new one.", false],
    ["AI_BUSY", "The AI service is busy. Try again.", true],
    ["CONSENT_REQUIRED", "Finish setting up Corvanth first: read how it handles your text. It takes a minute.", false],
    ["INVALID_MESSAGE", "Corvanth received an invalid request.", false],
    ["INVALID_REQUEST", "Corvanth couldn\u2019t process this text or setting.", false],
    ["DISABLED", "Text to speech is currently disabled.", false],
    ["RATE_LIMITED", "Too many requests \u2014 try again in a moment.", true],
    ["OFFLINE", "Connect to the internet and try again.", true],
    ["TIMEOUT", "The audio request timed out. Try again.", true],
    ["PLAYBACK_ERROR", "Corvanth could not play the generated audio.", true],
    ["LLM_DISABLED", "AI actions are turned off. Enable them in Corvanth's settings.", false],
    ["LLM_INVALID", "The AI service could not process this request.", false],
    ["LLM_EMPTY", "The AI returned an empty response. Try again.", true],
    ["PRACTICE_DISABLED", "Pronunciation practice is turned off in settings.", false],
    ["PRACTICE_MIC_DENIED", "Corvanth needs microphone access. Enable it in settings, then try again.", false],
    ["PRACTICE_MIC_BLOCKED", "The microphone is blocked for Corvanth. Allow it in your system's privacy settings, then try again.", false],
    ["PRACTICE_NO_SPEECH", "No speech was detected. Read the text aloud and try again.", true],
    ["PRACTICE_ERROR", "The recording could not be scored. Try again.", true],
    ["DICTATE_DISABLED", "Voice input is turned off in settings.", false],
    ["DICTATE_MIC_DENIED", "Allow the microphone to speak your question.", false],
    ["DICTATE_MIC_BLOCKED", "The microphone is blocked for Corvanth. You can still type your question.", false],
    ["DICTATE_NO_SPEECH", "No speech was heard. Try again a little closer to the microphone.", true],
    ["DICTATE_TOO_LONG", "A spoken question can be up to 2 minutes long.", false],
    ["DICTATE_ERROR", "Your question couldn't be turned into text. Try again.", true],
    ["COACH_DISABLED", "Pronunciation coaching is turned off. Turn it on in settings.", false],
    ["COACH_CLIP_GONE", "That recording is no longer available. Record again, then coach it.", true],
    ["CAPTURE_DISABLED", "Screen text capture is turned off. Turn it on in Corvanth's settings.", false],
    ["CAPTURE_FAILED", "Corvanth couldn't capture this part of the screen. Some protected windows (like DRM video) can't be read.", true],
    ["EXTRACT_EMPTY", "No readable text was found there. Try snipping a tighter area around the words.", true],
    ["NOTIFICATIONS_UNAVAILABLE", "There's nowhere to show it: system notifications are off or not allowed. Turn on System notifications.", false],
    ["UNKNOWN_ERROR", "Something went wrong. Try again.", true],
  ];

  const ERROR_DEFINITIONS = deepFreeze(ERROR_ROWS.reduce(function (all, row) {
    all[row[0]] = { code: row[0], message: row[1], retryable: row[2] };
    return all;
  }, {}));

  function makePublicError(code) {
    const entry = typeof code === "string" && own(ERROR_DEFINITIONS, code)
      ? ERROR_DEFINITIONS[code] : ERROR_DEFINITIONS.UNKNOWN_ERROR;
    return { code: entry.code, message: entry.message, retryable: entry.retryable };
  }

  function playbackError() {
    return makePublicError("PLAYBACK_ERROR");
  }

  function mapRequestFailure(error, options) {
    const given = isPlainObject(options) ? options : {};
    const timedOut = given.timedOut === true;
    const online = given.online !== false;
    let name = "";
    try {
      name = error && typeof error.name === "string" ? error.name : "";
    } catch (_) {
      name = "";
    }
    if (timedOut || name === "TimeoutError") return makePublicError("TIMEOUT");
    if (!online || name === "TypeError" || name === "NetworkError") return makePublicError("OFFLINE");
    if (name === "AbortError") return makePublicError("TIMEOUT");
    return makePublicError("UNKNOWN_ERROR");
  }

  // The word and gap tokens of a spoken track from the answer's per-character
  // start times. Anything malformed gives no tokens at all: a card that
  // highlights nothing is better than one that highlights the wrong word.
  function alignmentToWords(alignment) {
    if (!isPlainObject(alignment)) return [];
    const characters = alignment.characters;
    const starts = alignment.startSeconds;
    if (!Array.isArray(characters) || !Array.isArray(starts)) return [];
    if (characters.length === 0 || characters.length !== starts.length) return [];
    const tokens = [];
    let index = 0;
    while (index < characters.length && tokens.length < MAX_WORD_TOKENS) {
      const first = characters[index];
      if (typeof first !== "string") return [];
      const blank = first.trim() === "";
      let end = index + 1;
      let run = first;
      while (end < characters.length) {
        const next = characters[end];
        if (typeof next !== "string") return [];
        if ((next.trim() === "") !== blank) break;
        run += next;
        end += 1;
      }
      if (blank) {
        tokens.push({ text: run });
      } else {
        const start = starts[index];
        tokens.push(typeof start === "number" && Number.isFinite(start) && start >= 0
          ? { text: run, start: start } : { text: run });
      }
      index = end;
    }
    return tokens;
  }

  // ---- AI requests ----------------------------------------------------------

  // The built-in actions in the bar's default order. The service writes their
  // prompts: only the text (and a translation's language) is sent.
  const LLM_BUILTIN_ACTIONS = deepFreeze([
    { id: "summarize", feature: "summarize", label: "Summarize" },
    { id: "translate", feature: "translate", label: "Translate" },
    { id: "explain", feature: "explain", label: "Explain" },
    { id: "correct", feature: "correct", label: "Fix writing" },
  ]);
  const ASK_ACTION = deepFreeze({ id: "ask", label: "Ask" });

  // The action an id runs, or null: a built-in wins (and is nothing while
  // switched off), then the person's own action of that id.
  function resolveLlmAction(preferences, actionId) {
    if (typeof actionId !== "string" || actionId === "") return null;
    const prefs = normalizeSettings(preferences);
    for (const builtIn of LLM_BUILTIN_ACTIONS) {
      if (builtIn.id !== actionId) continue;
      if (prefs.llmActions[actionId] === false) return null;
      return { kind: "builtin", id: builtIn.id, feature: builtIn.feature, label: builtIn.label };
    }
    for (const custom of prefs.llmCustomActions) {
      if (custom.id === actionId) return { kind: "custom", id: custom.id, label: custom.label, template: custom.prompt };
    }
    return null;
  }

  // Text from elsewhere is fenced as data between runs of double quotes. A
  // text holding such a run itself gets a longer fence than any run inside
  // it, so it can never close its own fence early.
  function quoteFence(value) {
    let longest = 0;
    const runs = String(value).match(/"+/g);
    if (runs) for (const run of runs) longest = Math.max(longest, run.length);
    return "\"".repeat(Math.max(3, longest + 1));
  }

  function fenced(value) {
    const fence = quoteFence(value);
    return fence + "\n" + value + "\n" + fence;
  }

  const PLACEHOLDERS = /\{\{(selection|context)\}\}/g;

  // A prompt filled with the text. Placeholders are filled in one pass, so a
  // placeholder inside the inserted text stays as it is.
  function customPrompt(template, text, passage) {
    const body = typeof template === "string" ? template : "";
    const selection = typeof text === "string" ? text : "";
    const around = typeof passage === "string" && passage.trim() !== "" && passage.trim() !== selection.trim() ? passage : "";
    if (body.indexOf("{{selection}}") >= 0) {
      return body.replace(PLACEHOLDERS, function (_, name) { return name === "selection" ? selection : around; });
    }
    return body.replace(/\{\{context\}\}/g, function () { return around; }) + "\n\nSelected text:\n" + fenced(selection);
  }

  // The earlier turns of an Ask, checked whole: at most 12, in question and
  // answer pairs, each a record of exactly role and text. Any fault gives
  // null, and the question then goes without them.
  function normalizeAskHistory(value) {
    if (!Array.isArray(value) || value.length > LLM_ASK_HISTORY_MAX || value.length % 2 !== 0) return null;
    const turns = [];
    for (let i = 0; i < value.length; i += 1) {
      const entry = value[i];
      if (!isPlainObject(entry)) return null;
      const keys = Object.keys(entry);
      if (keys.length !== 2 || !own(entry, "role") || !own(entry, "text")) return null;
      if (entry.role !== (i % 2 === 0 ? "user" : "model")) return null;
      if (typeof entry.text !== "string" || entry.text.trim() === "" || entry.text.length > MAX_TEXT_LENGTH) return null;
      turns.push({ role: entry.role, text: entry.text });
    }
    return turns;
  }

  function askQuestion(question) {
    const asked = typeof question === "string" ? question.trim() : "";
    if (asked === "" || asked.length > LLM_CUSTOM_PROMPT_MAX) throw new RangeError("a question of 1 to 2,000 characters");
    return asked;
  }

  function messageOf(turn) {
    return { role: turn.role === "model" ? "assistant" : "user", text: turn.text };
  }

  // The body of POST /v1/ai/text and the action it runs; throws for anything
  // that cannot go (the host answers LLM_INVALID).
  function buildAiTextRequest(text, actionId, preferences, question, passage, history) {
    if (typeof text !== "string" || text.trim() === "" || text.length > MAX_TEXT_LENGTH) {
      throw new RangeError("a text of 1 to 5,000 characters");
    }
    const prefs = normalizeSettings(preferences);
    if (actionId === "ask") {
      if (prefs.askEnabled !== true) throw new RangeError("Ask is off");
      const turns = (normalizeAskHistory(history === undefined ? [] : history) || [])
        .concat([{ role: "user", text: askQuestion(question) }]);
      const messages = turns.map(messageOf);
      messages[0].text = customPrompt(messages[0].text, text, passage);
      return { action: { id: ASK_ACTION.id, label: ASK_ACTION.label }, body: { feature: "ask", messages: messages } };
    }
    const action = resolveLlmAction(prefs, actionId);
    if (!action) throw new RangeError("no such action");
    const made = { action: { id: action.id, label: action.label } };
    if (action.kind === "custom") {
      made.body = { feature: "custom", messages: [{ role: "user", text: customPrompt(action.template, text, passage) }] };
      return made;
    }
    made.body = { feature: action.feature, text: text };
    if (action.id === "translate") made.body.language = prefs.translateTarget || "English";
    return made;
  }

  Object.defineProperty(globalThis, "KeltoSettings", {
    value: Object.freeze({
      MAX_TEXT_LENGTH: MAX_TEXT_LENGTH,
      MAX_LLM_RESULT_LENGTH: MAX_LLM_RESULT_LENGTH,
      VOICE_PACE_MIN: VOICE_PACE_MIN,
      VOICE_PACE_MAX: VOICE_PACE_MAX,
      PLAYBACK_RATE_MIN: PLAYBACK_RATE_MIN,
      PLAYBACK_RATE_MAX: PLAYBACK_RATE_MAX,
      PLAYBACK_RATE_PRESETS: PLAYBACK_RATE_PRESETS,
      LLM_CUSTOM_ACTION_MAX: LLM_CUSTOM_ACTION_MAX,
      LLM_CUSTOM_LABEL_MAX: LLM_CUSTOM_LABEL_MAX,
      LLM_CUSTOM_PROMPT_MAX: LLM_CUSTOM_PROMPT_MAX,
      LLM_ASK_HISTORY_MAX: LLM_ASK_HISTORY_MAX,
      LLM_TRANSLATE_TARGET_MAX: LLM_TRANSLATE_TARGET_MAX,
      ACTION_HOTKEYS_MAX: ACTION_HOTKEYS_MAX,
      MAX_WORD_TOKENS: MAX_WORD_TOKENS,
      MAX_DICTATED_LENGTH: MAX_DICTATED_LENGTH,
      PLAYBACK_ACTIONS: PLAYBACK_ACTIONS,
      BUILT_IN_ACTIONS: BUILT_IN_ACTIONS,
      CARD_MESSAGES: CARD_MESSAGES,
      HOST_MESSAGES: HOST_MESSAGES,
      DEFAULT_ACTION_HOTKEYS: DEFAULT_ACTION_HOTKEYS,
      DEFAULT_SETTINGS: DEFAULT_SETTINGS,
      ERROR_DEFINITIONS: ERROR_DEFINITIONS,
      isPlainObject: isPlainObject,
      isActionId: isActionId,
      normalizeSettings: normalizeSettings,
      normalizeTheme: normalizeTheme,
      applyPreferences: applyPreferences,
      toPublicSettings: toPublicSettings,
      isConfigured: isConfigured,
      isPlaybackRate: isPlaybackRate,
      clampLlmText: clampLlmText,
      makePublicError: makePublicError,
      playbackError: playbackError,
      mapRequestFailure: mapRequestFailure,
      alignmentToWords: alignmentToWords,
      LLM_BUILTIN_ACTIONS: LLM_BUILTIN_ACTIONS,
      resolveLlmAction: resolveLlmAction,
      quoteFence: quoteFence,
      customPrompt: customPrompt,
      normalizeAskHistory: normalizeAskHistory,
      buildAiTextRequest: buildAiTextRequest,
    }),
  });
})();
