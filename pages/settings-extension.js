// The line of the settings section "When you select text" that says where
// the Corvanth browser extension shows its own button (extension_note),
// hidden in shortcut-only mode, where Corvanth shows its button nowhere.
//
// Defines the frozen global CorvanthExtensionLine:
//   extensionLine(note, mode) → the line, or null
//   showExtensionLine(mode): mode() answers the mode of the latest settings,
//     read when the note arrives
//   startExtensionLine(mode): listens for "extension-note", then shows once
(function () {
  "use strict";
  if (globalThis.CorvanthExtensionLine) return;

  function extensionLine(note, mode) {
    return typeof note === "string" && note !== "" && mode !== "hotkeyOnly" ? note : null;
  }

  function showExtensionLine(mode) {
    return window.corvanthBridge.invoke("extension_note").catch(() => null).then(function (note) {
      const line = extensionLine(note, typeof mode === "function" ? mode() : mode);
      const paragraph = document.getElementById("extension-note");
      if (!paragraph) return;
      paragraph.textContent = line || "";
      paragraph.hidden = line === null;
    });
  }

  function startExtensionLine(mode) {
    window.corvanthBridge.listen("extension-note", () => showExtensionLine(mode));
    return showExtensionLine(mode);
  }

  Object.defineProperty(globalThis, "CorvanthExtensionLine", {
    value: Object.freeze({
      extensionLine: extensionLine,
      showExtensionLine: showExtensionLine,
      startExtensionLine: startExtensionLine,
    }),
  });
})();
