// What a key press in the shortcut editor means, the watch for keys that
// only go up (another application took their press), and the rewriting of
// page texts that name a default shortcut. Pure: no page elements, no
// commands.
//
// Defines the frozen global CorvanthShortcutKeys:
//   heldKeys(event) → ["Ctrl", "Alt", "Shift"], those held, in that order
//   readKey(event) → {kind: "cancel"} | {kind: "held", keys} | {kind: "pressed", pressed}
//   keyWatch() → {down(event), up(event) → a Pressed or null}
//   nameShortcuts(text, names) → the text naming the shortcuts in force
//   namesShortcut(text) → whether the text names a default shortcut
(function () {
  "use strict";
  if (globalThis.CorvanthShortcutKeys) return;

  const MODIFIER_KEYS = Object.freeze(["Control", "Alt", "AltGraph", "Shift"]);
  const ALL_MODIFIER_KEYS = Object.freeze(["Control", "Alt", "AltGraph", "Shift", "Meta", "OS"]);
  const PURPOSE_OF = Object.freeze({ S: "read", A: "ask", G: "grab" });
  const DEFAULT_SHORTCUT = /Ctrl\+Alt\+([SAG])\b/g;

  // AltGr is Ctrl+Alt to the system, so it counts as both.
  function altGraph(event) {
    return event.key === "AltGraph" && event.type !== "keyup";
  }

  function heldKeys(event) {
    const keys = [];
    const both = altGraph(event);
    if (event.ctrlKey || both) keys.push("Ctrl");
    if (event.altKey || both) keys.push("Alt");
    if (event.shiftKey) keys.push("Shift");
    return keys;
  }

  function windowsKey(event) {
    return event.key === "Meta" || event.key === "OS" || event.metaKey === true;
  }

  function pressedOf(event, held, meta) {
    return {
      code: typeof event.code === "string" ? event.code : "",
      keyCode: typeof event.keyCode === "number" ? event.keyCode : 0,
      ctrl: held.ctrl,
      alt: held.alt,
      shift: held.shift,
      meta: meta,
    };
  }

  function readKey(event) {
    if (event.key === "Escape" && !event.ctrlKey && !event.altKey && !event.shiftKey && !event.metaKey) {
      return { kind: "cancel" };
    }
    const meta = windowsKey(event);
    if (MODIFIER_KEYS.includes(event.key) && !meta) return { kind: "held", keys: heldKeys(event) };
    return {
      kind: "pressed",
      pressed: pressedOf(event, { ctrl: Boolean(event.ctrlKey), alt: Boolean(event.altKey), shift: Boolean(event.shiftKey) }, meta),
    };
  }

  // One per recording. A combination starts when a modifier goes down after
  // all were up; a modifier once held in it stays held, so a person may let
  // go of Ctrl just before the letter.
  function keyWatch() {
    const seen = new Set();
    let held = { ctrl: false, alt: false, shift: false };
    let released = true;

    function update(event) {
      const now = { ctrl: Boolean(event.ctrlKey), alt: Boolean(event.altKey), shift: Boolean(event.shiftKey) };
      if (!now.ctrl && !now.alt && !now.shift) {
        released = true;
      } else if (released) {
        held = now;
        released = false;
      } else {
        held = { ctrl: held.ctrl || now.ctrl, alt: held.alt || now.alt, shift: held.shift || now.shift };
      }
    }

    return Object.freeze({
      down(event) {
        update(event);
        if (!ALL_MODIFIER_KEYS.includes(event.key)) seen.add(event.keyCode);
      },
      up(event) {
        update(event);
        if (ALL_MODIFIER_KEYS.includes(event.key)) return null;
        if (seen.has(event.keyCode)) {
          seen.delete(event.keyCode);
          return null;
        }
        return pressedOf(event, held, event.metaKey === true);
      },
    });
  }

  function nameShortcuts(text, names) {
    const given = names !== null && typeof names === "object" ? names : {};
    return String(text).replace(DEFAULT_SHORTCUT, function (match, letter) {
      const name = given[PURPOSE_OF[letter]];
      return typeof name === "string" && name !== "" ? name : match;
    });
  }

  function namesShortcut(text) {
    DEFAULT_SHORTCUT.lastIndex = 0;
    const found = DEFAULT_SHORTCUT.test(String(text));
    DEFAULT_SHORTCUT.lastIndex = 0;
    return found;
  }

  Object.defineProperty(globalThis, "CorvanthShortcutKeys", {
    value: Object.freeze({
      heldKeys: heldKeys,
      readKey: readKey,
      keyWatch: keyWatch,
      nameShortcuts: nameShortcuts,
      namesShortcut: namesShortcut,
    }),
  });
})();
