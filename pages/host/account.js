// The account facts the player needs. Defines the frozen global
// CorvanthAccount:
//   accountState()   {settings, status}: the normalised player preferences
//                    whose privacyNoticeAccepted is the account's answer,
//                    never a stored one, and the privacy_notice status;
//                    the answers are kept up to 30 s, so a request does not
//                    wait for what the page already knows;
//   forget()         drops the kept answers (on "player:preferences", and
//                    after the page saved a preference itself);
//   publicSettings() what the card may see, with the read shortcut's keys
//                    (shortcut) and where set-up stands (setupStep);
//   requireReady(status) throws SIGN_IN_REQUIRED, OFFLINE or CONSENT_REQUIRED
//                    when the account is not ready.
// Uses CorvanthPlayerBridge, KeltoSettings, CorvanthRules and CorvanthFailure,
// read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthAccount) return;

  const invoke = function (name, args) { return globalThis.CorvanthPlayerBridge.invoke(name, args); };

  function noticeAccepted(status) {
    const notice = status !== null && typeof status === "object" ? status.notice : null;
    return notice !== null && typeof notice === "object" && notice.accepted === true;
  }

  // The shell tells the page of every change with "player:preferences"; the
  // age cap covers what only the service knows (the notice answered elsewhere).
  const STATE_REUSE_MS = 30000;
  let kept = null;  // {promise, at}

  function clock() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  async function readState() {
    const answers = await Promise.all([invoke("player_preferences"), invoke("privacy_notice")]);
    return { preferences: answers[0], status: answers[1] };
  }

  function keptAnswers() {
    const at = clock();
    if (kept && at - kept.at < STATE_REUSE_MS) return kept.promise;
    const entry = { promise: readState(), at: at };
    kept = entry;
    entry.promise.catch(function () {
      if (kept === entry) kept = null;
    });
    return entry.promise;
  }

  // Each caller gets settings of its own to change.
  async function accountState() {
    const answers = await keptAnswers();
    const status = answers.status;
    const settings = Object.assign({}, globalThis.KeltoSettings.normalizeSettings(answers.preferences), {
      privacyNoticeAccepted: noticeAccepted(status),
    });
    return { settings: settings, status: status };
  }

  function forget() {
    kept = null;
  }

  // The shortcut's name only labels a hint: without it the settings still go.
  function readShortcut() {
    return invoke("shortcut_names").then(function (names) {
      return names !== null && typeof names === "object" && typeof names.read === "string" ? names.read : "";
    }, function () {
      return "";
    });
  }

  async function publicSettings() {
    const answers = await Promise.all([accountState(), readShortcut()]);
    const state = answers[0];
    const settings = globalThis.KeltoSettings.toPublicSettings(state.settings);
    settings.shortcut = answers[1];
    settings.setupStep = globalThis.CorvanthRules.setupStepFor(state.status);
    return settings;
  }

  function requireReady(status) {
    const code = globalThis.CorvanthRules.notReadyCode(status);
    if (code) globalThis.CorvanthFailure.fail(code);
  }

  Object.defineProperty(globalThis, "CorvanthAccount", {
    value: Object.freeze({
      accountState: accountState,
      publicSettings: publicSettings,
      requireReady: requireReady,
      forget: forget,
    }),
  });
})();
