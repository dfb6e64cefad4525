// The Shortcuts section of the settings window: a row per purpose with its
// keys, "Change" to record the next keys pressed, "Reset to default", a
// note line and a warning banner. The page only reports what was pressed;
// the native side decides (change_shortcut) and the page shows its answer.
// While a row records, the program's own shortcuts are paused so their
// keys reach the page; every way out of a recording resumes them.
//
// A recording is listening (keys awaited), busy (a command is under way)
// or asked (the warning waits for its buttons). At most one row records;
// an answer that comes after its recording stopped or was replaced is
// dropped.
//
// Defines the frozen global CorvanthShortcuts:
//   startShortcuts({saved}): binds the rows once. saved(problem) follows
//     each change in force; problem is the sentence of a settings.json that
//     could not take it, else empty.
//   showShortcuts(names): names is {read, ask, grab}; rewrites the page's
//     texts that name a default shortcut and redraws the rows.
(function () {
  "use strict";
  if (globalThis.CorvanthShortcuts) return;

  const LISTENING = "Press the new keys. Esc cancels.";
  const AGAIN = "Try other keys, or press Esc to cancel.";
  const FAILED = "That didn't work. Please try again.";
  const PLACEHOLDER = "Press the new keys…";
  const PURPOSES = Object.freeze(["read", "ask", "grab"]);
  const MODIFIER_KEYS = Object.freeze(["Control", "Alt", "AltGraph", "Shift"]);

  const keys = () => globalThis.CorvanthShortcutKeys;
  const invoke = (name, args) => window.corvanthBridge.invoke(name, args);

  const rows = {};
  let texts = [];
  let recording = null;
  let onSaved = function () {};

  function keyCaps(element, names) {
    element.replaceChildren();
    if (names.length === 0) {
      element.textContent = PLACEHOLDER;
      return;
    }
    names.forEach(function (name, index) {
      if (index > 0) element.append(" + ");
      const cap = document.createElement("kbd");
      cap.textContent = name;
      element.appendChild(cap);
    });
  }

  function showHeld(row, names) {
    row.keys.replaceChildren();
    if (names.length === 0) {
      row.keys.textContent = PLACEHOLDER;
      return;
    }
    keyCaps(row.keys, names);
    row.keys.append(" + …");
  }

  function setNote(row, text) {
    row.note.textContent = text || "";
    row.note.hidden = !text;
  }

  function showRows() {
    return invoke("shortcut_list").then(function (items) {
      if (!Array.isArray(items)) return;
      for (const item of items) {
        const row = item && rows[item.purpose];
        if (!row || (recording && recording.row === row)) continue;
        keyCaps(row.keys, Array.isArray(item.keys) ? item.keys.map(String) : []);
        row.reset.hidden = item.isDefault === true;
        row.warning.hidden = true;
        setNote(row, typeof item.problem === "string" ? item.problem : "");
      }
    }, function () {});
  }

  function otherRows(row, disabled) {
    for (const other of Object.values(rows)) {
      if (other === row) continue;
      other.change.disabled = disabled;
      other.reset.disabled = disabled;
    }
  }

  function begin(row, purpose, listening) {
    recording = {
      purpose: purpose,
      row: row,
      listening: listening,
      busy: false,
      asked: false,
      pressed: null,
      refused: "",
      keys: keys().keyWatch(),
    };
    row.change.textContent = "Cancel";
    row.reset.hidden = true;
    row.warning.hidden = true;
    otherRows(row, true);
    return recording;
  }

  function stop(message) {
    if (!recording) return;
    const row = recording.row;
    recording = null;
    row.change.textContent = "Change";
    otherRows(row, false);
    invoke("resume_shortcuts").catch(function () {});
    showRows().then(function () {
      if (message) setNote(row, message);
    });
  }

  function listen(row) {
    showHeld(row, []);
    setNote(row, LISTENING);
    invoke("pause_shortcuts").catch(function () {});
  }

  function record(purpose) {
    const row = rows[purpose];
    if (recording && recording.row === row) {
      stop();
      return;
    }
    stop();
    begin(row, purpose, true);
    listen(row);
  }

  function reset(purpose) {
    stop();
    const current = begin(rows[purpose], purpose, false);
    submit(current, null, false);
  }

  function answer(current, outcome) {
    const row = current.row;
    const word = outcome && typeof outcome.outcome === "string" ? outcome.outcome : "refused";
    const message = outcome && typeof outcome.message === "string" ? outcome.message : "";
    if (word === "saved") {
      stop();
      onSaved(message);
      return;
    }
    if (word === "warning") {
      current.listening = false;
      current.asked = true;
      keyCaps(row.keys, String(outcome.keys || "").split("+").filter(Boolean));
      setNote(row, "");
      row.warningText.textContent = message;
      row.warning.hidden = false;
      row.anyway.focus();
      return;
    }
    if (!current.listening) {
      stop(message);
      return;
    }
    current.refused = message;
    showHeld(row, []);
    setNote(row, message ? message + " " + AGAIN : AGAIN);
  }

  function submit(current, pressed, anyway) {
    current.busy = true;
    // A warning keeps the press it was given, for "Use it anyway".
    if (pressed) current.pressed = pressed;
    invoke("change_shortcut", { purpose: current.purpose, pressed: pressed, anyway: anyway })
      .catch(() => ({ outcome: "refused", message: FAILED }))
      .then(function (outcome) {
        if (recording !== current) return;
        current.busy = false;
        answer(current, outcome);
      });
  }

  function missed(current, pressed) {
    current.busy = true;
    invoke("shortcut_missed", { pressed: pressed })
      .catch(() => null)
      .then(function (text) {
        if (recording !== current) return;
        current.busy = false;
        if (typeof text === "string" && text !== "") stop(text);
      });
  }

  function onKeyDown(event) {
    const current = recording;
    if (!current) return;
    current.keys.down(event);
    const read = keys().readKey(event);
    if (read.kind === "cancel") {
      event.preventDefault();
      event.stopPropagation();
      stop();
      return;
    }
    if (!current.listening) return;
    event.preventDefault();
    event.stopPropagation();
    if (event.repeat || current.busy) return;
    if (read.kind === "held") showHeld(current.row, read.keys);
    else submit(current, read.pressed, false);
  }

  function onKeyUp(event) {
    const current = recording;
    if (!current) return;
    const pressed = current.keys.up(event);
    if (!current.listening || current.busy) return;
    if (pressed) {
      missed(current, pressed);
      return;
    }
    if (MODIFIER_KEYS.includes(event.key)) {
      const held = [];
      if (event.ctrlKey) held.push("Ctrl");
      if (event.altKey) held.push("Alt");
      if (event.shiftKey) held.push("Shift");
      showHeld(current.row, held);
    }
  }

  function collectTexts() {
    const found = [];
    const section = document.getElementById("section-shortcuts");
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (section && section.contains(node)) continue;
      if (keys().namesShortcut(node.nodeValue)) found.push({ node: node, text: node.nodeValue });
    }
    return found;
  }

  function showShortcuts(names) {
    for (const entry of texts) entry.node.nodeValue = keys().nameShortcuts(entry.text, names);
    return showRows();
  }

  function startShortcuts(options) {
    if (options && typeof options.saved === "function") onSaved = options.saved;
    for (const split of document.querySelectorAll("[data-shortcut]")) {
      const purpose = split.dataset.shortcut;
      if (!PURPOSES.includes(purpose)) continue;
      const root = split.closest(".s-row") || split;
      const row = {
        root: root,
        keys: root.querySelector("[data-keys]"),
        change: root.querySelector("[data-change]"),
        reset: root.querySelector("[data-reset]"),
        note: root.querySelector("[data-note]"),
        warning: root.querySelector("[data-warning]"),
        warningText: root.querySelector("[data-warning-text]"),
        anyway: root.querySelector("[data-anyway]"),
        again: root.querySelector("[data-again]"),
      };
      rows[purpose] = row;
      row.change.addEventListener("click", () => record(purpose));
      row.reset.addEventListener("click", () => reset(purpose));
      row.anyway.addEventListener("click", function () {
        const current = recording;
        if (!current || current.row !== row || !current.asked || current.busy) return;
        submit(current, current.pressed, true);
      });
      row.again.addEventListener("click", function () {
        const current = recording;
        if (!current || current.row !== row || !current.asked) return;
        current.asked = false;
        current.pressed = null;
        current.listening = true;
        row.warning.hidden = true;
        listen(row);
        row.change.focus();
      });
    }
    texts = collectTexts();
    window.addEventListener("keydown", onKeyDown, true);
    window.addEventListener("keyup", onKeyUp, true);
    window.addEventListener("blur", function () {
      if (recording) stop(recording.refused);
    });
    document.addEventListener("mousedown", function (event) {
      if (recording && !recording.row.root.contains(event.target)) stop();
    }, true);
  }

  Object.defineProperty(globalThis, "CorvanthShortcuts", {
    value: Object.freeze({
      LISTENING: LISTENING,
      AGAIN: AGAIN,
      FAILED: FAILED,
      startShortcuts: startShortcuts,
      showShortcuts: showShortcuts,
      showRows: showRows,
    }),
  });
})();
