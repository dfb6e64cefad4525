// The player window's surface: fits the window to the card the card reports,
// tells the native side when the card closes or is pinned, and starts and
// ends window moves. Defines the frozen global CorvanthSurface:
//   surface(box)      box {visible, bubble, pinned, left, top, width, height}
//                     in CSS pixels inside the window;
//   dragWindow(press) a press {x, y} on the card's header or bubble starts a
//                     system move of the window;
//   pressedOutside()  a press on another application: the card hears it,
//                     and a close it makes meanwhile keeps the keyboard there;
//   holds()           whether the page has the width last asked of the
//                     window (as the native side holds it: 60..1200 by
//                     60..1600) and at least its height, or none was asked
//                     since the card last closed: a frame of it then shows
//                     the whole card in a window of the size asked.
// Uses CorvanthPlayerBridge, CorvanthRules (windowSize, droppedAfterDrag) and
// CorvanthStats (flushStats), all read when called.
(function () {
  "use strict";
  if (globalThis.CorvanthSurface) return;

  const state = {
    shown: false,
    lastFit: "",
    fitWidth: 0,
    fitHeight: 0,
    pinned: false,
    pressedElsewhere: false,
    watchingDrop: false,
  };

  function ignore() {}
  const bridge = function () { return globalThis.CorvanthPlayerBridge; };
  const rules = function () { return globalThis.CorvanthRules; };

  function surface(box) {
    const given = box !== null && typeof box === "object" ? box : {};
    if (given.visible !== true) {
      if (state.shown) {
        // Failures of player_closed reach the page's error watcher.
        bridge().invoke("player_closed", { pressedElsewhere: state.pressedElsewhere });
        const stats = globalThis.CorvanthStats;
        if (stats && typeof stats.flushStats === "function") {
          try {
            Promise.resolve(stats.flushStats()).catch(ignore);
          } catch (_) {
            // Statistics never break what they count.
          }
        }
      }
      // A real dismiss unpins, and the native side reopens the window at full
      // size, so the next show must fit it again.
      state.shown = false;
      state.pinned = false;
      state.lastFit = "";
      state.fitWidth = 0;
      state.fitHeight = 0;
      return;
    }
    state.shown = true;
    const pinned = given.pinned === true;
    if (pinned !== state.pinned) {
      state.pinned = pinned;
      bridge().invoke("player_pinned", { pinned: pinned }).catch(ignore);
    }
    const size = rules().windowSize(given);
    const bubble = given.bubble === true;
    const fit = size.width + "x" + size.height + (bubble ? " bubble" : "");
    if (fit !== state.lastFit) {
      state.lastFit = fit;
      state.fitWidth = Math.min(1200, Math.max(60, size.width));
      state.fitHeight = Math.min(1600, Math.max(60, size.height));
      bridge().invoke("player_fit", { width: size.width, height: size.height, bubble: bubble });
    }
  }

  function onPointer(event) {
    if (!rules().droppedAfterDrag(event)) return;
    stopWatching();
    bridge().invoke("player_dropped").catch(ignore);
  }

  function stopWatching() {
    window.removeEventListener("pointermove", onPointer, true);
    window.removeEventListener("pointerdown", onPointer, true);
    state.watchingDrop = false;
  }

  function dragWindow(pressed) {
    const press = pressed !== null && typeof pressed === "object" &&
      Number.isFinite(pressed.x) && Number.isFinite(pressed.y)
      ? { x: pressed.x, y: pressed.y }
      : null;
    bridge().invoke("player_drag", { press: press }).catch(ignore);
    if (state.watchingDrop) return;
    // The page hears no pointer events while the system moves the window; the
    // first one after tells that the move has ended.
    state.watchingDrop = true;
    window.addEventListener("pointermove", onPointer, true);
    window.addEventListener("pointerdown", onPointer, true);
  }

  // Whether the window's page is at least as tall as the size last asked, at
  // its width: a frame drawn taller shows the whole card at its top, which a
  // window cut to the asked size shows as it will stay.
  function holds() {
    if (state.fitWidth === 0) return true;
    return window.innerWidth === state.fitWidth && window.innerHeight >= state.fitHeight;
  }

  function pressedOutside() {
    state.pressedElsewhere = true;
    try {
      bridge().deliver({ type: "KELTO_PRESSED_OUTSIDE" });
    } finally {
      state.pressedElsewhere = false;
    }
  }

  Object.defineProperty(globalThis, "CorvanthSurface", {
    value: Object.freeze({ surface: surface, dragWindow: dragWindow, pressedOutside: pressedOutside, holds: holds }),
  });
})();
