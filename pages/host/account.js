// The account facts the player needs. Defines the frozen global
// CorvanthAccount:
//   accountState()   {settings, status}: the normalised player preferences
//                    whose privacyNoticeAccepted is the account's answer,
//                    never a stored one, and the privacy_notice status; both
//                    are asked each time, so a set-up finished in the browser
//                    counts at the next request (the native side keeps an
//                    accepted notice, so the ask is cheap);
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

  async function readState() {
    const answers = await Promise.all([invoke("player_preferences"), invoke("privacy_notice")]);
    return { preferences: answers[0], status: answers[1] };
  }

  // Each caller gets settings of its own to change.
  async function accountState() {
    const answers = await readState();
    const status = answers.status;
    const settings = Object.assign({}, globalThis.KeltoSettings.normalizeSettings(answers.preferences), {
      privacyNoticeAccepted: noticeAccepted(status),
    });
    return { settings: settings, status: status };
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
    }),
  });
})();
