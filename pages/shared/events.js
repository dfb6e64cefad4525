// The usage-statistics event catalogue: which events exist, which properties
// each may carry and the rule a value must pass. Only counts and fixed
// choices, never text, addresses, applications or titles. Defines the frozen
// global KeltoEvents:
//   EVENT_CATALOG  event name → { property name → rule }, in catalogue order;
//   PAGE_EVENTS    the events the card itself may report;
//   makeEvent(event, properties, nowMs) → { event, occurredAt, properties }
//                  or null when the catalogue lacks the event.
(function () {
  "use strict";
  if (globalThis.KeltoEvents) return;

  function choice() {
    return Object.freeze({ kind: "choice", choices: Object.freeze(Array.from(arguments)) });
  }
  const TOKEN = Object.freeze({ kind: "token" });
  const COUNT = Object.freeze({ kind: "count" });
  const MAX_COUNT = 1000000000;
  const TOKEN_TEXT = /^[A-Za-z0-9_.-]{1,40}$/;

  const EVENT_CATALOG = Object.freeze({
    extension_installed: Object.freeze({ reason: choice("install", "update") }),
    popup_opened: Object.freeze({}),
    player_opened: Object.freeze({
      trigger: choice("selection", "shortcut", "bubble", "capture", "context_menu", "pinned"),
    }),
    action_run: Object.freeze({
      action: TOKEN,
      surface: choice("player", "inspector", "focus_view", "popup", "bubble", "review"),
    }),
    action_result: Object.freeze({ action: TOKEN, outcome: choice("ok", "error", "cancelled"), durationMs: COUNT }),
    playback: Object.freeze({ control: choice("play", "pause", "resume", "seek", "stop", "speed", "word_jump") }),
    setting_changed: Object.freeze({ setting: TOKEN }),
    consent_viewed: Object.freeze({}),
    consent_saved: Object.freeze({ categoriesOn: COUNT }),
    vocab_saved: Object.freeze({}),
    vocab_reviewed: Object.freeze({ result: choice("good", "again") }),
    error_shown: Object.freeze({ code: TOKEN }),
  });

  const PAGE_EVENTS = Object.freeze(["player_opened", "playback"]);

  function passes(rule, value) {
    if (rule.kind === "choice") return typeof value === "string" && rule.choices.includes(value);
    if (rule.kind === "token") return typeof value === "string" && TOKEN_TEXT.test(value);
    return Number.isInteger(value) && value >= 0 && value <= MAX_COUNT;
  }

  function makeEvent(event, properties, nowMs) {
    if (typeof event !== "string" || !Object.prototype.hasOwnProperty.call(EVENT_CATALOG, event)) return null;
    const given = properties !== null && typeof properties === "object" ? properties : {};
    const rules = EVENT_CATALOG[event];
    const kept = {};
    for (const name of Object.keys(rules)) {
      if (Object.prototype.hasOwnProperty.call(given, name) && passes(rules[name], given[name])) {
        kept[name] = given[name];
      }
    }
    const when = typeof nowMs === "number" && Number.isFinite(nowMs) ? nowMs : Date.now();
    return { event: event, occurredAt: new Date(when).toISOString(), properties: kept };
  }

  Object.defineProperty(globalThis, "KeltoEvents", {
    value: Object.freeze({ EVENT_CATALOG: EVENT_CATALOG, PAGE_EVENTS: PAGE_EVENTS, makeEvent: makeEvent }),
  });
})();
