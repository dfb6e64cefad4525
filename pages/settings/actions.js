// The settings window's two editors of the AI actions section: "Your own
// actions" (a name, an instruction and where the button shows) and
// "Keyboard" (at most one letter or digit per action of the player). The
// module keeps nothing: the page hands it the elements by id, it reports
// every edit through onChange, and collect() answers what to store.
//
// Defines the frozen global CorvanthActionEditors:
//   normaliseCustomActions(value) → a clean list of custom actions
//   cleanHotkeyChar(value) → one lower-case letter or digit, or ""
//   normaliseActionHotkeys(value) → a clean map of action id to key
//   createActionEditors({onChange}) → {render(preferences), collect(), refreshHotkeys()}
(function () {
  "use strict";
  if (globalThis.CorvanthActionEditors) return;

  const CUSTOM_ACTION_MAX = 12;
  const CUSTOM_LABEL_MAX = 60;
  const CUSTOM_PROMPT_MAX = 2000;
  const CUSTOM_SCOPES = Object.freeze(["word", "passage", "both"]);
  const DEFAULT_SCOPE = "passage";
  const ACTION_ID = /^[A-Za-z0-9-]{1,80}$/;
  const HOTKEY = /^[a-z0-9]$/;
  const RESERVED = Object.freeze([
    Object.freeze({ id: "listen", label: "Listen (read aloud)" }),
    Object.freeze({ id: "ask", label: "Ask AI" }),
  ]);
  const BUILT_IN = Object.freeze([
    Object.freeze({ id: "summarize", label: "Summarize" }),
    Object.freeze({ id: "translate", label: "Translate" }),
    Object.freeze({ id: "explain", label: "Explain" }),
    Object.freeze({ id: "correct", label: "Fix writing" }),
  ]);
  const SCOPE_LABELS = Object.freeze({ passage: "Passage bar", word: "Word study", both: "Both" });

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function trimmed(value) {
    return typeof value === "string" ? value.trim() : "";
  }

  function scopeOf(value) {
    return CUSTOM_SCOPES.includes(value) ? value : DEFAULT_SCOPE;
  }

  function normaliseCustomActions(value) {
    if (!Array.isArray(value)) return [];
    const kept = [];
    for (const item of value) {
      if (kept.length >= CUSTOM_ACTION_MAX) break;
      if (!isObject(item)) continue;
      const label = trimmed(item.label);
      const prompt = trimmed(item.prompt);
      if (!label || !prompt) continue;
      const action = {};
      if (typeof item.id === "string" && ACTION_ID.test(item.id)) action.id = item.id;
      action.label = label.slice(0, CUSTOM_LABEL_MAX);
      action.prompt = prompt.slice(0, CUSTOM_PROMPT_MAX);
      action.scope = scopeOf(item.scope);
      kept.push(action);
    }
    return kept;
  }

  function cleanHotkeyChar(value) {
    const text = value === undefined || value === null ? "" : String(value).trim().toLowerCase();
    return HOTKEY.test(text) ? text : "";
  }

  function normaliseActionHotkeys(value) {
    const keys = {};
    if (!isObject(value)) return keys;
    const taken = new Set();
    for (const [id, raw] of Object.entries(value)) {
      const key = cleanHotkeyChar(raw);
      if (!id || !key || taken.has(key)) continue;
      taken.add(key);
      keys[id] = key;
    }
    return keys;
  }

  let idsMade = 0;

  // "custom-", the time in base 36, how many ids this page made, 8 random characters.
  function newId() {
    idsMade += 1;
    const crypto = globalThis.crypto;
    const random = crypto && typeof crypto.randomUUID === "function"
      ? crypto.randomUUID().slice(0, 8)
      : Math.random().toString(36).slice(2, 10).padEnd(8, "0");
    return "custom-" + Date.now().toString(36) + "-" + idsMade + "-" + random;
  }

  function createActionEditors(options) {
    const onChange = options && typeof options.onChange === "function" ? options.onChange : function () {};
    const byId = (id) => document.getElementById(id);
    const list = byId("custom-action-list");
    const empty = byId("custom-action-empty");
    const add = byId("add-custom-action");
    const keysList = byId("hotkeys-list");
    // Keys of actions whose rows are not drawn now (a built-in switched
    // off) stay here, so switching it on again brings its key back.
    let keys = {};

    function rows() {
      return list ? Array.from(list.querySelectorAll(".s-action")) : [];
    }

    function updateEmpty() {
      const count = rows().length;
      if (empty) empty.hidden = count > 0;
      if (add) add.disabled = count >= CUSTOM_ACTION_MAX;
    }

    function makeRow(action) {
      const row = document.createElement("div");
      row.className = "s-action";
      row.dataset.id = action.id && ACTION_ID.test(action.id) ? action.id : newId();

      const name = document.createElement("input");
      name.type = "text";
      name.className = "s-input";
      name.maxLength = CUSTOM_LABEL_MAX;
      name.placeholder = "Action name (e.g. Rephrase)";
      name.setAttribute("aria-label", "Custom action name");
      name.value = action.label || "";
      name.dataset.field = "label";

      const prompt = document.createElement("textarea");
      prompt.className = "s-input s-instruction";
      prompt.rows = 2;
      prompt.maxLength = CUSTOM_PROMPT_MAX;
      prompt.placeholder = "Rephrase this more clearly: {{selection}}";
      prompt.setAttribute("aria-label", "Custom action prompt");
      prompt.value = action.prompt || "";
      prompt.dataset.field = "prompt";

      const scopeLabel = document.createElement("label");
      scopeLabel.className = "s-action-scope";
      scopeLabel.append("Show in ");
      const scope = document.createElement("select");
      scope.setAttribute("aria-label", "Where this action appears");
      scope.dataset.field = "scope";
      for (const value of ["passage", "word", "both"]) {
        const option = document.createElement("option");
        option.value = value;
        option.textContent = SCOPE_LABELS[value];
        scope.appendChild(option);
      }
      scope.value = scopeOf(action.scope);
      scopeLabel.appendChild(scope);

      const remove = document.createElement("button");
      remove.type = "button";
      remove.className = "s-btn quiet s-remove";
      remove.textContent = "Remove";

      const foot = document.createElement("div");
      foot.className = "s-action-foot";
      foot.append(scopeLabel, remove);
      row.append(name, prompt, foot);

      name.addEventListener("input", function (event) {
        refreshHotkeys();
        onChange(event);
      });
      prompt.addEventListener("input", (event) => onChange(event));
      scope.addEventListener("change", (event) => onChange(event));
      remove.addEventListener("click", function () {
        row.remove();
        updateEmpty();
        refreshHotkeys();
        onChange();
      });
      return row;
    }

    function keyable() {
      const actions = RESERVED.slice();
      for (const builtIn of BUILT_IN) {
        const toggle = byId("action-" + builtIn.id);
        if (toggle && toggle.checked) actions.push(builtIn);
      }
      for (const row of rows()) {
        const label = trimmed(row.querySelector('[data-field="label"]').value);
        if (label) actions.push({ id: row.dataset.id, label: label });
      }
      return actions;
    }

    function keyBoxes() {
      return keysList ? Array.from(keysList.querySelectorAll("input[data-action]")) : [];
    }

    function drawKeys() {
      if (!keysList) return;
      keysList.replaceChildren();
      for (const action of keyable()) {
        const label = document.createElement("label");
        label.className = "s-key-row";
        const text = document.createElement("span");
        text.textContent = action.label;
        const box = document.createElement("input");
        box.type = "text";
        box.className = "s-input s-key";
        box.maxLength = 1;
        box.dataset.action = action.id;
        box.setAttribute("aria-label", "Shortcut key for " + action.label);
        box.value = keys[action.id] || "";
        // Typing over a key replaces it: the box holds one character.
        box.addEventListener("focus", () => box.select());
        box.addEventListener("input", function (event) {
          const key = cleanHotkeyChar(box.value);
          const clash = key !== "" && keyBoxes().some((other) => other !== box && cleanHotkeyChar(other.value) === key);
          box.value = clash ? "" : key;
          if (box.value) keys[action.id] = box.value;
          else delete keys[action.id];
          onChange(event);
        });
        label.append(text, box);
        keysList.appendChild(label);
      }
    }

    function refreshHotkeys() {
      for (const box of keyBoxes()) {
        const key = cleanHotkeyChar(box.value);
        if (key) keys[box.dataset.action] = key;
        else delete keys[box.dataset.action];
      }
      drawKeys();
    }

    function collectActions() {
      const actions = [];
      for (const row of rows()) {
        if (actions.length >= CUSTOM_ACTION_MAX) break;
        const label = trimmed(row.querySelector('[data-field="label"]').value);
        const prompt = trimmed(row.querySelector('[data-field="prompt"]').value);
        if (!label || !prompt) continue;
        actions.push({
          id: row.dataset.id,
          label: label.slice(0, CUSTOM_LABEL_MAX),
          prompt: prompt.slice(0, CUSTOM_PROMPT_MAX),
          scope: scopeOf(row.querySelector('[data-field="scope"]').value),
        });
      }
      return actions;
    }

    function collectKeys() {
      const out = {};
      const taken = new Set();
      for (const box of keyBoxes()) {
        const id = box.dataset.action;
        const key = cleanHotkeyChar(box.value);
        if (!id || !key || taken.has(key)) continue;
        taken.add(key);
        out[id] = key;
      }
      return out;
    }

    function render(preferences) {
      const prefs = isObject(preferences) ? preferences : {};
      if (list) {
        list.replaceChildren(...normaliseCustomActions(prefs.llmCustomActions).map(makeRow));
      }
      updateEmpty();
      keys = normaliseActionHotkeys(prefs.actionHotkeys);
      drawKeys();
    }

    if (add) {
      add.addEventListener("click", function () {
        if (!list || rows().length >= CUSTOM_ACTION_MAX) return;
        const row = makeRow({});
        list.appendChild(row);
        updateEmpty();
        onChange();
        row.querySelector('[data-field="label"]').focus({ preventScroll: true });
      });
    }
    for (const builtIn of BUILT_IN) {
      const toggle = byId("action-" + builtIn.id);
      if (toggle) toggle.addEventListener("change", refreshHotkeys);
    }

    return Object.freeze({
      render: render,
      collect: () => ({ llmCustomActions: collectActions(), actionHotkeys: collectKeys() }),
      refreshHotkeys: refreshHotkeys,
    });
  }

  Object.defineProperty(globalThis, "CorvanthActionEditors", {
    value: Object.freeze({
      CUSTOM_ACTION_MAX: CUSTOM_ACTION_MAX,
      CUSTOM_LABEL_MAX: CUSTOM_LABEL_MAX,
      CUSTOM_PROMPT_MAX: CUSTOM_PROMPT_MAX,
      normaliseCustomActions: normaliseCustomActions,
      cleanHotkeyChar: cleanHotkeyChar,
      normaliseActionHotkeys: normaliseActionHotkeys,
      createActionEditors: createActionEditors,
    }),
  });
})();
