// The "Ask about" list of an Ask card opened with nothing selected: the open
// windows with a tick box each, what each ticked window would give, and a
// line that says what goes with the question. It draws the card's model and
// reports the person's intents; window titles and application names come
// from other programs and are only ever set as text. Defines the frozen
// global KeltoAskAbout:
//   attach(container, intents) → {update(model), isOpen(), close(focusToggle)};
//   summary(model), sentLine(model), css.
// model: {windows: [{id, app, title}], ticked: [id], peeks: {id: {kind, words}},
// busy}; a peek's kind is "pending", "text", "picture", "closed" or
// "unreadable" (the window turned private, or its focus is a password
// field); intents: onTick(id, ticked), onUntickAll().
(function () {
  "use strict";
  if (globalThis.KeltoAskAbout) return;

  function isRecord(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function windowsOf(model) {
    return isRecord(model) && Array.isArray(model.windows) ? model.windows.filter(isRecord) : [];
  }

  function tickedOf(model) {
    return isRecord(model) && Array.isArray(model.ticked) ? model.ticked : [];
  }

  function peekOf(model, id) {
    const peeks = isRecord(model) && isRecord(model.peeks) ? model.peeks : {};
    return Object.prototype.hasOwnProperty.call(peeks, id) && isRecord(peeks[id]) ? peeks[id] : { kind: "pending" };
  }

  function appOf(window) {
    return typeof window.app === "string" ? window.app : "";
  }

  function tickedWindows(model) {
    const ticked = tickedOf(model);
    return windowsOf(model).filter(function (window) { return ticked.indexOf(window.id) >= 0; });
  }

  function joined(parts) {
    if (parts.length <= 1) return parts.join("");
    return parts.slice(0, -1).join(", ") + " and " + parts[parts.length - 1];
  }

  function words(count) {
    const n = typeof count === "number" && Number.isFinite(count) ? count : 0;
    return n + (n === 1 ? " word" : " words");
  }

  function possessive(name) {
    return /s$/i.test(name) ? name + "'" : name + "'s";
  }

  function summary(model) {
    const ticked = tickedWindows(model);
    if (ticked.length === 0) return "Ask about: no window";
    if (ticked.length <= 2) return "Ask about: " + ticked.map(appOf).join(" and ");
    return "Ask about: " + ticked.length + " windows";
  }

  function sentLine(model) {
    if (windowsOf(model).length === 0) return "";
    const ticked = tickedWindows(model);
    if (ticked.length === 0) return "Only your question goes.";
    const parts = ticked.map(function (window) {
      const app = appOf(window);
      const peek = peekOf(model, window.id);
      if (peek.kind === "text") return possessive(app) + " text (" + words(peek.words) + ")";
      if (peek.kind === "picture") return "a picture of the " + app + " window";
      if (peek.kind === "closed") return "nothing from " + app + " (it was closed)";
      if (peek.kind === "unreadable") return "nothing from " + app + " (it couldn't be read)";
      return app + " (checking\u2026)";
    });
    return "Goes with your question: " + joined(parts) + ".";
  }

  function tagOf(peek) {
    if (peek.kind === "text") return { text: words(peek.words), accent: false };
    if (peek.kind === "picture") return { text: "Picture", accent: true };
    if (peek.kind === "closed") return { text: "Closed", accent: false };
    if (peek.kind === "unreadable") return { text: "Can't be read", accent: false };
    return { text: "\u2026", accent: false };
  }

  const WINDOWS =
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linejoin="round" aria-hidden="true">' +
    '<rect x="3" y="5" width="13" height="11" rx="2"/><path d="M8 19h11a2 2 0 0 0 2-2V9"/></svg>';

  const CSS =
    ".aa{margin:0 0 8px}" +
    ".aa-toggle{display:flex;align-items:center;gap:8px;width:100%;min-height:34px;padding:0 10px;border:1px solid var(--line);" +
    "border-radius:10px;background:var(--fill);color:var(--text);font-size:12px;font-weight:600;cursor:pointer;text-align:left}" +
    ".aa-toggle svg{flex:none;width:16px;height:16px;color:var(--accent)}" +
    ".aa-summary{flex:1;min-width:0;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
    ".aa-chevron{flex:none;transition:transform 120ms}.aa-toggle[aria-expanded=true] .aa-chevron{transform:rotate(180deg)}" +
    ".aa-group{margin-top:6px;padding:6px;border:1px solid var(--line);border-radius:10px;max-height:220px;overflow-y:auto}" +
    ".aa-row{display:flex;align-items:center;gap:8px;padding:5px 4px;border-radius:8px;cursor:pointer}" +
    ".aa-row:hover{background:var(--fill-hover)}" +
    ".aa-row input{flex:none;margin:0;accent-color:var(--accent)}" +
    ".aa-names{flex:1;min-width:0;display:flex;flex-direction:column}" +
    ".aa-app{font-size:12px;font-weight:600;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
    ".aa-title{font-size:11px;color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
    ".aa-tag{flex:none;font-size:11px;color:var(--muted);padding:1px 6px;border-radius:6px;background:var(--fill)}" +
    ".aa-tag.accent{color:var(--accent)}" +
    ".aa-untick{margin-top:4px;border:0;background:none;color:var(--accent);font-size:12px;font-weight:600;cursor:pointer;padding:4px}" +
    ".aa-untick:disabled{color:var(--muted);cursor:default}" +
    ".aa-note{margin:4px 4px 0;font-size:11px;color:var(--muted)}" +
    ".aa-sent{margin:6px 2px 0;font-size:12px;color:var(--muted)}";

  function attach(container, intents) {
    const given = intents || {};
    const doc = container.ownerDocument;
    const make = function (tag, className) {
      const node = doc.createElement(tag);
      if (className) node.className = className;
      return node;
    };
    const root = make("div", "aa");
    const toggle = make("button", "aa-toggle");
    toggle.type = "button";
    toggle.setAttribute("aria-expanded", "false");
    const icon = make("span");
    icon.innerHTML = WINDOWS;
    const summaryText = make("span", "aa-summary");
    const chevron = make("span", "aa-chevron");
    chevron.setAttribute("aria-hidden", "true");
    chevron.textContent = "\u25BE";
    toggle.append(icon.firstChild, summaryText, chevron);
    const group = make("div", "aa-group");
    group.setAttribute("role", "group");
    group.setAttribute("aria-label", "Windows to ask about");
    group.hidden = true;
    const rows = make("div", "aa-rows");
    const untick = make("button", "aa-untick");
    untick.type = "button";
    untick.textContent = "Untick all: a fresh question";
    const note = make("p", "aa-note");
    note.textContent = "The AI sees app names and window titles only if you allow them in Settings.";
    group.append(rows, untick, note);
    const sent = make("p", "aa-sent");
    sent.setAttribute("aria-live", "polite");
    root.append(toggle, group, sent);
    container.appendChild(root);

    let model = { windows: [], ticked: [], peeks: {}, busy: false };
    let shownIds = "";
    let open = false;
    const boxes = new Map();

    function setOpen(next) {
      open = next;
      group.hidden = !open;
      toggle.setAttribute("aria-expanded", open ? "true" : "false");
    }

    toggle.addEventListener("click", function () { setOpen(!open); });
    untick.addEventListener("click", function () {
      if (typeof given.onUntickAll === "function") given.onUntickAll();
    });
    root.addEventListener("keydown", function (event) {
      if (event.key !== "Escape" || !open) return;
      event.preventDefault();
      event.stopPropagation();
      setOpen(false);
      toggle.focus();
    });

    function buildRows(windows) {
      rows.replaceChildren();
      boxes.clear();
      for (const window of windows) {
        const row = make("label", "aa-row");
        const box = make("input");
        box.type = "checkbox";
        box.addEventListener("change", function () {
          if (typeof given.onTick === "function") given.onTick(window.id, box.checked);
        });
        const names = make("span", "aa-names");
        const app = make("span", "aa-app");
        app.textContent = appOf(window);
        const title = make("span", "aa-title");
        const titleText = typeof window.title === "string" ? window.title : "";
        title.textContent = titleText;
        title.title = titleText;
        names.append(app, title);
        const tag = make("span", "aa-tag");
        row.append(box, names, tag);
        rows.appendChild(row);
        boxes.set(window.id, { box: box, tag: tag });
      }
    }

    function update(next) {
      model = isRecord(next) ? next : model;
      const windows = windowsOf(model);
      const ids = JSON.stringify(windows.map(function (window) { return window.id; }));
      if (ids !== shownIds) {
        shownIds = ids;
        buildRows(windows);
      }
      const ticked = tickedOf(model);
      for (const [id, parts] of boxes) {
        const on = ticked.indexOf(id) >= 0;
        parts.box.checked = on;
        parts.box.disabled = model.busy === true;
        parts.tag.hidden = !on;
        if (on) {
          const tag = tagOf(peekOf(model, id));
          parts.tag.textContent = tag.text;
          parts.tag.classList.toggle("accent", tag.accent);
        }
      }
      untick.disabled = ticked.length === 0 || model.busy === true;
      summaryText.textContent = summary(model);
      sent.textContent = sentLine(model);
      root.hidden = windows.length === 0;
    }

    return Object.freeze({
      update: update,
      isOpen: function () { return open; },
      close: function (focusToggle) {
        if (!open) return;
        setOpen(false);
        if (focusToggle) toggle.focus();
      },
    });
  }

  Object.defineProperty(globalThis, "KeltoAskAbout", {
    value: Object.freeze({ attach: attach, summary: summary, sentLine: sentLine, css: CSS }),
  });
})();
