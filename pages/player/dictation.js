// Voice input in a composer: the microphone button inside the text field,
// the strip that covers the field while a question is spoken (a pulsing dot,
// the clock, the level meter, Cancel and Done) and the note under the
// composer. It draws what the card's model says and reports the person's
// intents; it never records or sends anything itself. Defines the frozen
// global KeltoDictation:
//   attach(field, intents, noteAfter) → {render(view), levels(levels),
//     insert(words), focusField};
//   spliceWords(value, start, end, words, limit) → {value, caret};
//   formatClock(seconds), MAX_SECONDS, css.
// intents: onStart, onStop, onCancel, onAllowMic. A view is {available,
// disabled, status ("idle", "starting", "recording", "transcribing"),
// startedAt, note, noteKind ("error" or "info"), needsMic, allowLabel}.
// Uses KeltoWaveform, read when drawing.
(function () {
  "use strict";
  if (globalThis.KeltoDictation) return;

  const MAX_SECONDS = 120;
  const WARN_SECONDS = 105;
  const CLOCK_EVERY_MS = 250;
  const METER_WIDTH = 120;
  const METER_HEIGHT = 22;

  function formatClock(seconds) {
    const whole = typeof seconds === "number" && Number.isFinite(seconds) ? Math.max(0, Math.floor(seconds)) : 0;
    const rest = whole % 60;
    return Math.floor(whole / 60) + ":" + (rest < 10 ? "0" : "") + rest;
  }

  function cutUnits(text, max) {
    if (text.length <= max) return text;
    const last = text.charCodeAt(max - 1);
    return text.slice(0, last >= 0xd800 && last <= 0xdbff ? max - 1 : max);
  }

  function spliceWords(value, start, end, words, limit) {
    const text = typeof value === "string" ? value : "";
    const from = Math.max(0, Math.min(typeof start === "number" ? start : text.length, text.length));
    const to = Math.max(from, Math.min(typeof end === "number" ? end : from, text.length));
    const piece = typeof words === "string" ? words.trim() : "";
    if (piece === "") return { value: text, caret: to };
    const before = text.slice(0, from);
    const after = text.slice(to);
    let insert = (before !== "" && !/\s$/.test(before) ? " " : "") + piece +
      (after !== "" && !/^[\s.,;:!?)]/.test(after) ? " " : "");
    if (typeof limit === "number" && limit > 0) {
      const room = limit - before.length - after.length;
      if (room <= 0) return { value: text, caret: to };
      insert = cutUnits(insert, room);
    }
    return { value: before + insert + after, caret: before.length + insert.length };
  }

  const MIC =
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">' +
    '<rect x="9" y="3" width="6" height="11" rx="3"/><path d="M5 11a7 7 0 0 0 14 0M12 18v3"/></svg>';

  const CSS =
    ".dict-wrap{position:relative;display:block;flex:1;min-width:0}" +
    ".dict-wrap>.dict-field{width:100%;box-sizing:border-box;padding-right:42px}" +
    ".dict-mic{position:absolute;right:4px;top:50%;transform:translateY(-50%);width:32px;height:32px;border:0;" +
    "border-radius:8px;background:transparent;color:var(--muted);display:grid;place-items:center;cursor:pointer;padding:0}" +
    ".dict-mic svg{width:18px;height:18px}.dict-mic:hover{background:var(--fill-hover);color:var(--text)}" +
    ".dict-mic:disabled{opacity:.45;cursor:default}" +
    ".dict-strip{position:absolute;inset:0;display:flex;align-items:center;gap:8px;padding:0 6px 0 10px;box-sizing:border-box;" +
    "border-radius:10px;background:var(--surface);border:1px solid var(--accent);color:var(--text);font-size:12px}" +
    ".dict-dot{flex:none;width:9px;height:9px;border-radius:50%;background:var(--error);animation:kelto-dict-pulse 1s ease-in-out infinite alternate}" +
    "@keyframes kelto-dict-pulse{from{opacity:1}to{opacity:.35}}" +
    ".dict-clock{flex:none;font-variant-numeric:tabular-nums;color:var(--muted)}.dict-clock.late{color:var(--error)}" +
    ".dict-meter{flex:1;min-width:0;width:120px;height:22px}" +
    ".dict-words{flex:1;min-width:0;color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
    ".dict-spin{flex:none;width:12px;height:12px;border-radius:50%;border:2px solid var(--track);border-top-color:var(--accent);" +
    "animation:kelto-dict-spin .8s linear infinite}@keyframes kelto-dict-spin{to{transform:rotate(360deg)}}" +
    ".dict-cancel,.dict-done{flex:none;width:28px;height:28px;border-radius:8px;border:1px solid var(--line);background:var(--fill);" +
    "color:var(--text);cursor:pointer;padding:0;font-size:14px}" +
    ".dict-done{background:var(--accent);border-color:var(--accent);color:var(--on-accent)}" +
    ".dict-note{margin:6px 0 0;font-size:12px;color:var(--muted)}.dict-note.error{color:var(--error)}" +
    ".dict-allow{margin-left:6px;border:0;background:none;padding:0;color:var(--accent);font-weight:600;cursor:pointer;font-size:12px}" +
    "@media (prefers-reduced-motion: reduce){.dict-dot,.dict-spin{animation:none}}";

  const IDLE = Object.freeze({ available: false, disabled: true, status: "idle", startedAt: 0, note: "", noteKind: "info", needsMic: false, allowLabel: "" });

  function frame(fn) {
    return typeof globalThis.requestAnimationFrame === "function" ? globalThis.requestAnimationFrame(fn) : setTimeout(fn, 16);
  }

  function attach(field, intents, noteAfter) {
    const given = intents || {};
    const doc = field.ownerDocument;
    const make = function (tag, className, attributes) {
      const node = doc.createElement(tag);
      if (className) node.className = className;
      for (const name of Object.keys(attributes || {})) node.setAttribute(name, attributes[name]);
      return node;
    };
    const wrap = make("span", "dict-wrap");
    field.parentNode.insertBefore(wrap, field);
    wrap.appendChild(field);
    field.classList.add("dict-field");
    const mic = make("button", "dict-mic", { type: "button", "aria-label": "Speak your question", title: "Speak your question" });
    mic.innerHTML = MIC;
    mic.hidden = true;
    const strip = make("div", "dict-strip", { role: "group" });
    strip.hidden = true;
    const dot = make("span", "dict-dot", { "aria-hidden": "true" });
    const clock = make("span", "dict-clock", { "aria-hidden": "true" });
    const meter = make("canvas", "dict-meter", { "aria-hidden": "true" });
    const spin = make("span", "dict-spin", { "aria-hidden": "true" });
    const words = make("span", "dict-words");
    const cancel = make("button", "dict-cancel", { type: "button", "aria-label": "Cancel", title: "Cancel" });
    cancel.textContent = "\u2715";
    const done = make("button", "dict-done", { type: "button", "aria-label": "Done: write it in the box", title: "Done: write it in the box" });
    done.textContent = "\u2713";
    strip.append(dot, clock, meter, spin, words, cancel, done);
    wrap.append(mic, strip);
    const note = make("p", "dict-note", { role: "status" });
    note.hidden = true;
    const noteText = make("span", "dict-note-text");
    const allow = make("button", "dict-allow", { type: "button" });
    note.append(noteText, allow);
    const anchor = noteAfter || wrap;
    anchor.parentNode.insertBefore(note, anchor.nextSibling);

    let view = IDLE;
    let history = [];
    let drawPending = false;
    let clockTimer = 0;

    function call(name) {
      if (typeof given[name] === "function") given[name]();
    }

    mic.addEventListener("mousedown", function (event) { event.preventDefault(); });
    mic.addEventListener("click", function () { call("onStart"); });
    cancel.addEventListener("click", function () { call("onCancel"); });
    done.addEventListener("click", function () { call("onStop"); });
    allow.addEventListener("click", function () { call("onAllowMic"); });
    strip.addEventListener("keydown", function (event) {
      if (event.key !== "Escape") return;
      event.preventDefault();
      event.stopPropagation();
      call("onCancel");
    });

    function tick() {
      const seconds = view.startedAt ? (Date.now() - view.startedAt) / 1000 : 0;
      clock.textContent = formatClock(seconds);
      clock.classList.toggle("late", seconds >= WARN_SECONDS);
    }

    function draw() {
      drawPending = false;
      if (view.status !== "recording" || typeof meter.getContext !== "function") return;
      const waveform = globalThis.KeltoWaveform;
      const context = meter.getContext("2d");
      if (!waveform || !context) return;
      const ratio = Math.min(3, Math.max(1, globalThis.devicePixelRatio || 1));
      const shownWidth = meter.clientWidth || METER_WIDTH;
      const shownHeight = meter.clientHeight || METER_HEIGHT;
      meter.width = Math.round(shownWidth * ratio);
      meter.height = Math.round(shownHeight * ratio);
      context.clearRect(0, 0, meter.width, meter.height);
      let colour = "";
      try {
        colour = globalThis.getComputedStyle(meter).getPropertyValue("--accent").trim();
      } catch (_) {
        colour = "";
      }
      context.fillStyle = colour || "#0166E2";
      const bar = Math.max(1, Math.round(2 * ratio));
      const step = Math.max(2, Math.round(3 * ratio));
      const smallest = Math.max(1, Math.round(ratio));
      const middle = meter.height / 2;
      let x = meter.width - bar;
      for (let i = history.length - 1; i >= 0 && x >= 0; i -= 1) {
        const half = waveform.barHeight(history[i], middle - smallest, smallest);
        const height = Math.max(1, half * 2);
        context.fillRect(x, Math.round(middle - height / 2), bar, height);
        x -= step;
      }
    }

    function render(next) {
      const before = view;
      view = Object.assign({}, IDLE, next || {});
      const busy = view.status !== "idle";
      mic.hidden = !view.available;
      mic.disabled = !!view.disabled || busy;
      strip.hidden = !busy;
      const recording = view.status === "recording";
      dot.hidden = clock.hidden = meter.hidden = done.hidden = !recording;
      spin.hidden = words.hidden = recording || !busy;
      words.textContent = view.status === "starting" ? "Starting the microphone\u2026" : "Writing what you said\u2026";
      strip.setAttribute("aria-label", recording ? "Recording your question" : words.textContent);
      if (recording) {
        tick();
        if (!clockTimer) clockTimer = setInterval(tick, CLOCK_EVERY_MS);
      } else {
        clearInterval(clockTimer);
        clockTimer = 0;
        history = [];
      }
      note.hidden = !view.note;
      note.classList.toggle("error", view.noteKind === "error");
      noteText.textContent = view.note || "";
      allow.hidden = !view.needsMic;
      allow.textContent = view.allowLabel || "Allow microphone";
      if (recording && before.status !== "recording") done.focus();
      else if (busy && before.status === "idle") cancel.focus();
    }

    function levels(incoming) {
      if (view.status !== "recording") return;
      const waveform = globalThis.KeltoWaveform;
      if (!waveform) return;
      history = waveform.pushLevels(history, incoming, waveform.WAVEFORM_CAPACITY);
      if (!drawPending) {
        drawPending = true;
        frame(draw);
      }
    }

    function insert(spoken) {
      const limit = field.maxLength > 0 ? field.maxLength : 0;
      const start = typeof field.selectionStart === "number" ? field.selectionStart : field.value.length;
      const end = typeof field.selectionEnd === "number" ? field.selectionEnd : start;
      const made = spliceWords(field.value, start, end, spoken, limit);
      if (made.value !== field.value) field.value = made.value;
      field.focus();
      try {
        field.setSelectionRange(made.caret, made.caret);
      } catch (_) {
        // a field without a caret
      }
      field.dispatchEvent(new Event("input", { bubbles: true }));
    }

    return Object.freeze({
      render: render,
      levels: levels,
      insert: insert,
      focusField: function () { field.focus(); },
    });
  }

  Object.defineProperty(globalThis, "KeltoDictation", {
    value: Object.freeze({
      MAX_SECONDS: MAX_SECONDS,
      css: CSS,
      attach: attach,
      formatClock: formatClock,
      spliceWords: spliceWords,
    }),
  });
})();
