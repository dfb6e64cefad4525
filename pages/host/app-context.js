// Where the player's text came from, the account's switches, and what a
// request may carry about it. Defines the frozen global CorvanthAppContext:
//   rememberChosen({app, title, selection})  on "player:show"; asks at once
//                                            whether the selection may be
//                                            private, for the request to come;
//   rememberNothingChosen()                  on "player:ask";
//   chosenNow()                              the origin now; a request takes
//                                            it before its first wait;
//   forgetConsents()                         on "player:preferences";
//   privateHere(settings)                    this computer keeps no history;
//   analyticsAllowed(), analyticsChoice()    the "analytics" switch;
//   requestContextFor(settings, from)        {private, app} of a request;
//   windowNaming(settings)                   {app, title} an Ask may name.
// The switches (app_consents) are reused for 30 s at most.
// Uses CorvanthPlayerBridge and CorvanthRules, read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthAppContext) return;

  const CONSENTS_REUSE_MS = 30000;

  // selection: the native side's number (positive), 0 before any show, null
  // after Ask opened with nothing selected.
  let chosen = Object.freeze({ app: "", title: "", selection: 0 });
  let remembered = null;  // {value, at}
  let generation = 0;     // bumped by forgetConsents, so a late answer is not kept
  // The private check of the last show, asked when it was shown: {selection,
  // promise}. Only a "no" is kept once answered; a "yes" may have been a
  // check that ran out of time, so it is asked again.
  let check = null;

  const invoke = function (name, args) { return globalThis.CorvanthPlayerBridge.invoke(name, args); };
  const rules = function () { return globalThis.CorvanthRules; };

  function clock() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  function rememberChosen(origin) {
    const given = origin !== null && typeof origin === "object" ? origin : {};
    const selection = Number.isSafeInteger(given.selection) && given.selection > 0 ? given.selection : 0;
    chosen = Object.freeze({
      app: typeof given.app === "string" ? given.app : "",
      title: typeof given.title === "string" ? given.title : "",
      selection: selection,
    });
    if (selection > 0) {
      const entry = { selection: selection, promise: askPrivate(selection) };
      check = entry;
      entry.promise.then(function (secret) {
        if (secret && check === entry) check = null;
      });
    }
  }

  function rememberNothingChosen() {
    chosen = Object.freeze({ app: "", title: "", selection: null });
  }

  function chosenNow() {
    return chosen;
  }

  function forgetConsents() {
    remembered = null;
    generation += 1;
  }

  async function switches() {
    const at = clock();
    if (remembered && at - remembered.at < CONSENTS_REUSE_MS) return remembered.value;
    const asked = generation;
    const value = await invoke("app_consents");
    if (asked === generation) remembered = { value: value, at: at };
    return value;
  }

  function privateHere(settings) {
    return settings !== null && typeof settings === "object" && settings.historyOnDevice === false;
  }

  async function analyticsAllowed() {
    const value = await switches();
    return value !== null && typeof value === "object" && value.analytics === true;
  }

  async function analyticsChoice() {
    return rules().analyticsAnswer(await switches());
  }

  async function askPrivate(selection) {
    try {
      return (await invoke("selection_private", { selection: selection })) !== false;
    } catch (_) {
      return true;
    }
  }

  function isPrivate(from) {
    if (from.selection === null || from.selection === undefined) return Promise.resolve(false);
    if (check && check.selection === from.selection) return check.promise;
    return askPrivate(from.selection);
  }

  // A switch that cannot be read sends less: no app, no title.
  async function allowedSwitches() {
    try {
      const value = await switches();
      const on = value !== null && typeof value === "object";
      return { app: on && value.app === true, title: on && value.title === true };
    } catch (_) {
      return { app: false, title: false };
    }
  }

  async function requestContextFor(settings, from) {
    if (privateHere(settings)) return { private: true, app: null };
    const origin = from !== null && typeof from === "object" ? from : { app: "", title: "", selection: 0 };
    const secret = await isPrivate(origin);
    const allowed = secret || rules().cleanAppName(origin.app) === ""
      ? { app: false, title: false }
      : await allowedSwitches();
    return rules().requestContext(settings, { app: origin.app, title: origin.title, private: secret }, allowed);
  }

  async function windowNaming(settings) {
    if (privateHere(settings)) return {};
    const allowed = await allowedSwitches();
    return { app: allowed.app, title: allowed.app && allowed.title };
  }

  Object.defineProperty(globalThis, "CorvanthAppContext", {
    value: Object.freeze({
      CONSENTS_REUSE_MS: CONSENTS_REUSE_MS,
      rememberChosen: rememberChosen,
      rememberNothingChosen: rememberNothingChosen,
      chosenNow: chosenNow,
      forgetConsents: forgetConsents,
      privateHere: privateHere,
      analyticsAllowed: analyticsAllowed,
      analyticsChoice: analyticsChoice,
      requestContextFor: requestContextFor,
      windowNaming: windowNaming,
    }),
  });
})();
