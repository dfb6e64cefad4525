// The theme of the small windows (the pill, the note and the card): the
// person's choice in the player preferences, read at load and again on
// "player:preferences" (sent whenever another window saves them). "light" or
// "dark" sets the root's theme attribute; anything else, or an answer that
// cannot be read, leaves the attribute off so the page follows the system
// (theme.css).
//
// Defines the frozen global CorvanthWindowTheme: apply(theme), read().
(function () {
  "use strict";
  if (globalThis.CorvanthWindowTheme) return;

  function apply(theme) {
    const root = document.documentElement;
    if (theme === "light" || theme === "dark") root.dataset.theme = theme;
    else delete root.dataset.theme;
  }

  let asked = 0;

  // A late answer never undoes a newer one.
  function read() {
    const bridge = globalThis.corvanthBridge;
    if (!bridge || typeof bridge.invoke !== "function") return Promise.resolve();
    const mine = ++asked;
    return Promise.resolve(bridge.invoke("player_preferences")).then(function (preferences) {
      if (mine !== asked) return;
      apply(preferences !== null && typeof preferences === "object" ? preferences.theme : undefined);
    }, function () {});
  }

  Object.defineProperty(globalThis, "CorvanthWindowTheme", {
    value: Object.freeze({ apply: apply, read: read }),
  });

  const bridge = globalThis.corvanthBridge;
  if (bridge && typeof bridge.listen === "function") bridge.listen("player:preferences", read);
  read();
})();
