// The player's set-up requests. Defines the frozen global CorvanthSetup with
// setupHandlers, keyed by message type; each handler resolves to its answer:
//   KELTO_GET_PUBLIC_SETTINGS  {ok, settings}
//   KELTO_SETUP_CHECK          {ok, step}: "sign-in", "finish" or "" (ready);
//                              when ready, every open set-up card first gets
//                              the settings (KELTO_SETTINGS_UPDATED)
//   KELTO_OPEN_SETUP           {ok} once the native side opened set-up
//   KELTO_OPEN_OPTIONS         {ok} once the settings window is shown
// Uses CorvanthPlayerBridge, CorvanthAccount and CorvanthRules, read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthSetup) return;

  const bridge = function () { return globalThis.CorvanthPlayerBridge; };

  const setupHandlers = Object.freeze({
    KELTO_GET_PUBLIC_SETTINGS: async function () {
      return { ok: true, settings: await globalThis.CorvanthAccount.publicSettings() };
    },
    KELTO_SETUP_CHECK: async function () {
      const step = globalThis.CorvanthRules.setupStepFor(await bridge().invoke("privacy_notice"));
      if (step === "") {
        const settings = await globalThis.CorvanthAccount.publicSettings();
        bridge().deliver({ type: "KELTO_SETTINGS_UPDATED", settings: settings });
      }
      return { ok: true, step: step };
    },
    KELTO_OPEN_SETUP: async function () {
      await bridge().invoke("open_setup");
      return { ok: true };
    },
    KELTO_OPEN_OPTIONS: async function () {
      await bridge().invoke("open_settings");
      return { ok: true };
    },
  });

  Object.defineProperty(globalThis, "CorvanthSetup", {
    value: Object.freeze({ setupHandlers: setupHandlers }),
  });
})();
