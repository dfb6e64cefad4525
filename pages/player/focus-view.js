// The focus view: the card's Ask conversation in a larger dialog over the
// card's window, with its own composer, per-answer tools and microphone. It
// knows nothing of the card: it draws the plain model it is given and hands
// the person's intents back through its dependencies. Defines the frozen
// global KeltoFocusView:
//   create(deps) → {open(model), update(model), close(), isOpen(),
//     containsEvent(event), insertDictated(words), dictationLevels(levels),
//     focusComposer(), flashReplaced(button)};
//   planUpdate(shown, turns) → {removeFrom, repaint, append}: which shown
//     turns go, which are painted again and how many are new.
// deps: toHtml, tokensCss, markdownCss, onSubmit(text), onClose, onRetry,
// onCopy(index, button), onRead(index), onReplace(index, button), and
// optionally dictation (KeltoDictation) with onDictate(action).
// A model: {theme, quote, turns, running, error, canSend, canReplace,
// dictation, reading: {index, status}}.
(function () {
  "use strict";
  if (globalThis.KeltoFocusView) return;

  const CLOSE_HIDE_MS = 220;
  const FOLLOW_GAP = 12;
  const FLASH_MS = 1400;

  function planUpdate(shown, turns) {
    const before = Array.isArray(shown) ? shown : [];
    const after = Array.isArray(turns) ? turns : [];
    const shorter = Math.min(before.length, after.length);
    let removeFrom = shorter;
    for (let i = 0; i < shorter; i += 1) {
      if (before[i].role !== after[i].role) {
        removeFrom = i;
        break;
      }
    }
    const repaint = [];
    for (let i = 0; i < removeFrom; i += 1) {
      if (before[i].text !== after[i].text) repaint.push(i);
    }
    return { removeFrom: removeFrom, repaint: repaint, append: after.length - removeFrom };
  }

  const READ_LABELS = Object.freeze({
    idle: "Read aloud",
    loading: "Loading audio \u2014 click to cancel",
    playing: "Stop reading",
  });

  const LAYOUT =
    ":host{all:initial}[hidden]{display:none !important}" +
    ".fv{position:fixed;inset:0;font:500 13px/1.4 system-ui,-apple-system,'Segoe UI',Roboto,sans-serif;color:var(--text);direction:ltr}" +
    ".fv-scrim{position:absolute;inset:0;background:rgba(6,10,25,.32);opacity:0;transition:opacity 200ms ease}" +
    ".fv-dialog{position:absolute;left:50%;top:50%;width:min(760px,calc(100% - 48px));height:min(86%,900px);" +
    "transform:translate(-50%,-50%) translateY(8px) scale(.96);opacity:0;transition:opacity 220ms ease,transform 220ms ease;" +
    "display:flex;flex-direction:column;background:var(--surface);border:1px solid var(--line);border-radius:18px;" +
    "box-shadow:var(--shadow);overflow:hidden}" +
    ".fv.open .fv-scrim{opacity:1}.fv.open .fv-dialog{opacity:1;transform:translate(-50%,-50%)}" +
    "@media (max-width:640px){.fv-dialog{left:0;top:0;width:100%;height:100%;border:0;border-radius:0;transform:translateY(8px) scale(.96)}" +
    ".fv.open .fv-dialog{transform:none}}" +
    "@media (prefers-reduced-motion: reduce){.fv-scrim,.fv-dialog{transition:none}}" +
    ".fv-head{flex:none;display:flex;align-items:center;gap:8px;padding:10px 10px 10px 16px;border-bottom:1px solid var(--line)}" +
    ".fv-title{flex:1;font-size:14px;font-weight:700}.fv-spark{color:var(--accent)}" +
    ".fv-close{width:36px;height:36px;border:0;border-radius:10px;background:transparent;color:var(--muted);cursor:pointer;font-size:18px}" +
    ".fv-close:hover{background:var(--fill-hover);color:var(--text)}" +
    ".fv-quote{flex:none;margin:10px 16px 0;padding:8px 10px;border-radius:10px;background:var(--fill)}" +
    ".fv-quote-label{font-size:11px;color:var(--muted);font-weight:600}" +
    ".fv-quote-text{display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:2;overflow:hidden;unicode-bidi:plaintext}" +
    ".fv-list{flex:1;min-height:0;overflow-y:auto;overscroll-behavior:contain;padding:12px 16px;display:flex;flex-direction:column;gap:10px}" +
    ".fv-turn{display:flex;flex-direction:column;gap:4px}.fv-turn.user{align-items:flex-end}" +
    ".fv-bubble{box-sizing:border-box;padding:8px 12px;border-radius:14px;unicode-bidi:plaintext;user-select:text;-webkit-user-select:text}" +
    ".fv-turn.user .fv-bubble{max-width:80%;background:var(--accent);color:var(--on-accent);white-space:pre-wrap;overflow-wrap:anywhere}" +
    ".fv-turn.model .fv-bubble{width:100%;background:var(--fill)}" +
    ".fv-turn.model .fv-bubble>p,.fv-turn.model .fv-bubble>ul,.fv-turn.model .fv-bubble>ol,.fv-turn.model .fv-bubble>blockquote," +
    ".fv-turn.model .fv-bubble>h1,.fv-turn.model .fv-bubble>h2,.fv-turn.model .fv-bubble>h3{max-width:68ch}" +
    ".fv-tools{display:flex;gap:4px}" +
    ".fv-tool{border:1px solid var(--line);border-radius:8px;background:transparent;color:var(--muted);font-size:12px;" +
    "padding:2px 8px;cursor:pointer;display:inline-flex;align-items:center;gap:4px}" +
    ".fv-tool:hover{color:var(--text);background:var(--fill-hover)}.fv-tool[aria-pressed=true]{color:var(--accent)}" +
    ".fv-spin{display:inline-block;width:10px;height:10px;border-radius:50%;border:2px solid var(--track);border-top-color:var(--accent);" +
    "animation:fv-spin .8s linear infinite}@keyframes fv-spin{to{transform:rotate(360deg)}}" +
    ".fv-status{flex:none;margin:0 16px 6px;font-size:12px;color:var(--muted)}.fv-status.error{color:var(--error)}" +
    ".fv-retry{margin-left:6px;border:0;background:none;color:var(--accent);font-weight:600;cursor:pointer;padding:0}" +
    ".fv-composer{flex:none;padding:10px 16px 14px;border-top:1px solid var(--line)}" +
    ".fv-row{display:flex;gap:8px;align-items:flex-end}" +
    ".fv-box{flex:1;box-sizing:border-box;min-height:38px;max-height:160px;resize:none;font:400 14px/1.4 system-ui,sans-serif;" +
    "color:var(--text);background:var(--fill);border:1px solid var(--line);border-radius:10px;padding:8px 10px;unicode-bidi:plaintext}" +
    ".fv-send{flex:none;min-height:38px;padding:0 14px;border:0;border-radius:10px;background:var(--accent);color:var(--on-accent);" +
    "font-weight:600;cursor:pointer}.fv-send:disabled,.fv-box:disabled{opacity:.55;cursor:default}" +
    ".sr{position:absolute;width:1px;height:1px;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap}" +
    "button:focus-visible,textarea:focus-visible{outline:2px solid var(--accent);outline-offset:2px}";

  const MARKUP =
    '<div class="fv" data-theme="dark">' +
    '<div class="fv-scrim"></div>' +
    '<div class="fv-dialog" role="dialog" aria-modal="true" aria-labelledby="fv-title">' +
    '<div class="fv-head"><span class="fv-title" id="fv-title"><span class="fv-spark" aria-hidden="true">\u2726</span> Ask AI</span>' +
    '<button class="fv-close" type="button" aria-label="Close the expanded chat" title="Close (Esc)">\u2715</button></div>' +
    '<div class="fv-quote" hidden><div class="fv-quote-label">About your selection</div><div class="fv-quote-text" dir="auto"></div></div>' +
    '<div class="fv-list" role="log" aria-label="Conversation"></div>' +
    '<div class="fv-status" role="status" aria-live="polite" hidden><span class="fv-status-text"></span>' +
    '<button class="fv-retry" type="button" hidden>Try again</button></div>' +
    '<div class="fv-composer"><label class="sr" for="fv-box">Ask a follow-up</label>' +
    '<div class="fv-row"><textarea class="fv-box" id="fv-box" rows="1" placeholder="Ask a follow-up\u2026" dir="auto"></textarea>' +
    '<button class="fv-send" type="button">Ask</button></div></div>' +
    '</div></div>';

  function frame(fn) {
    return typeof globalThis.requestAnimationFrame === "function" ? globalThis.requestAnimationFrame(fn) : setTimeout(fn, 16);
  }

  function cancelFrame(id) {
    if (typeof globalThis.cancelAnimationFrame === "function") globalThis.cancelAnimationFrame(id);
    else clearTimeout(id);
  }

  function readStatus(value) {
    return value === "loading" || value === "playing" ? value : "idle";
  }

  function create(deps) {
    const given = deps || {};
    let host = null;
    let root = null;
    const el = {};
    let shown = [];         // {role, text, node, bubble, read, replace}
    let model = null;
    let pending = null;
    let updateFrame = 0;
    let hideTimer = 0;
    let open = false;
    let userTurns = -1;
    let following = false;
    let readSignature = "";
    let strip = null;
    let listening = false;

    function call(name) {
      const fn = given[name];
      if (typeof fn !== "function") return undefined;
      return fn.apply(null, Array.prototype.slice.call(arguments, 1));
    }

    function build() {
      host = document.createElement("div");
      host.setAttribute("data-kelto-extension-ui", "");
      host.setAttribute("data-kelto-focus-view", "");
      host.style.cssText =
        "all:initial !important;position:fixed !important;inset:0 !important;z-index:2147483647 !important;" +
        "display:none !important;direction:ltr !important;unicode-bidi:isolate !important";
      host.hidden = true;
      root = host.attachShadow({ mode: "closed" });
      const style = document.createElement("style");
      const dictation = given.dictation && typeof given.dictation.css === "string" ? given.dictation.css : "";
      style.textContent = String(given.tokensCss || "") + String(given.markdownCss || "") + dictation + LAYOUT;
      const holder = document.createElement("template");
      holder.innerHTML = MARKUP;
      root.append(style, holder.content);
      const find = function (selector) { return root.querySelector(selector); };
      Object.assign(el, {
        fv: find(".fv"), scrim: find(".fv-scrim"), dialog: find(".fv-dialog"), close: find(".fv-close"),
        quote: find(".fv-quote"), quoteText: find(".fv-quote-text"), list: find(".fv-list"),
        status: find(".fv-status"), statusText: find(".fv-status-text"), retry: find(".fv-retry"),
        composer: find(".fv-composer"), row: find(".fv-row"), box: find(".fv-box"), send: find(".fv-send"),
      });
      document.documentElement.appendChild(host);
      el.scrim.addEventListener("click", close);
      el.close.addEventListener("click", close);
      el.send.addEventListener("click", submit);
      el.retry.addEventListener("click", function () { call("onRetry"); });
      el.box.addEventListener("input", grow);
      el.list.addEventListener("click", onListClick);
      const stopFollowing = function () { following = false; };
      el.list.addEventListener("wheel", stopFollowing, { passive: true });
      el.list.addEventListener("touchmove", stopFollowing, { passive: true });
      el.list.addEventListener("pointerdown", function (event) {
        // A press on the list's own scrollbar.
        if (event.target === el.list && event.offsetX > el.list.clientWidth) following = false;
      });
      const keepScroll = function (event) {
        if (event.composedPath().indexOf(el.list) < 0) event.preventDefault();
      };
      el.fv.addEventListener("wheel", keepScroll, { passive: false });
      el.fv.addEventListener("touchmove", keepScroll, { passive: false });
      if (given.dictation && typeof given.dictation.attach === "function" && typeof given.onDictate === "function") {
        strip = given.dictation.attach(el.box, {
          onStart: function () { call("onDictate", "start"); },
          onStop: function () { call("onDictate", "stop"); },
          onCancel: function () { call("onDictate", "cancel"); },
          onAllowMic: function () { call("onDictate", "allow"); },
        }, el.row);
      }
    }

    function grow() {
      el.box.style.height = "auto";
      el.box.style.height = Math.min(160, el.box.scrollHeight + 2) + "px";
    }

    function toolButton(kind, label, text) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "fv-tool fv-" + kind;
      button.dataset.tool = kind;
      button.setAttribute("aria-label", label);
      button.title = label;
      button.textContent = text;
      return button;
    }

    function paint(entry) {
      if (entry.role === "user") {
        entry.bubble.textContent = entry.text;
        return;
      }
      let html = null;
      try {
        html = typeof given.toHtml === "function" ? given.toHtml(entry.text) : null;
      } catch (_) {
        html = null;
      }
      entry.bubble.classList.toggle("md-body", typeof html === "string");
      if (typeof html === "string") entry.bubble.innerHTML = html;
      else entry.bubble.textContent = entry.text;
    }

    function newTurn(turn) {
      const node = document.createElement("div");
      node.className = "fv-turn " + (turn.role === "user" ? "user" : "model");
      const bubble = document.createElement("div");
      bubble.className = "fv-bubble";
      bubble.setAttribute("dir", "auto");
      const tools = document.createElement("div");
      tools.className = "fv-tools";
      const entry = { role: turn.role, text: turn.text, node: node, bubble: bubble, read: null, replace: null };
      if (turn.role !== "user") {
        entry.read = toolButton("read", READ_LABELS.idle, "\u25B6");
        entry.read.setAttribute("aria-pressed", "false");
        tools.appendChild(entry.read);
      }
      tools.appendChild(toolButton("copy", "Copy", "Copy"));
      if (turn.role !== "user" && typeof given.onReplace === "function") {
        entry.replace = toolButton("replace", "Replace the selected text", "Replace");
        tools.appendChild(entry.replace);
      }
      node.append(bubble, tools);
      paint(entry);
      return entry;
    }

    function onListClick(event) {
      const button = event.target.closest ? event.target.closest("[data-tool]") : null;
      if (!button) return;
      const index = shown.findIndex(function (entry) { return entry.node.contains(button); });
      if (index < 0) return;
      const tool = button.dataset.tool;
      if (tool === "read") call("onRead", index);
      else if (tool === "replace") call("onReplace", index, button);
      else call("onCopy", index, button);
    }

    function applyReading(reading, force) {
      const index = reading && typeof reading.index === "number" ? reading.index : -1;
      const status = readStatus(reading && reading.status);
      const signature = index + ":" + status;
      if (!force && signature === readSignature) return;
      readSignature = signature;
      shown.forEach(function (entry, i) {
        if (!entry.read) return;
        const state = i === index ? status : "idle";
        entry.read.setAttribute("aria-pressed", state === "idle" ? "false" : "true");
        entry.read.setAttribute("aria-label", READ_LABELS[state]);
        entry.read.title = READ_LABELS[state];
        if (state === "loading") {
          const spin = document.createElement("span");
          spin.className = "fv-spin";
          entry.read.replaceChildren(spin);
        } else {
          entry.read.textContent = state === "playing" ? "\u25A0" : "\u25B6";
        }
      });
    }

    function follow() {
      if (!following) return;
      let newest = null;
      for (let i = shown.length - 1; i >= 0; i -= 1) {
        if (shown[i].role === "user") {
          newest = shown[i];
          break;
        }
      }
      if (!newest) {
        following = false;
        return;
      }
      const want = Math.max(0, newest.node.offsetTop - el.list.offsetTop - FOLLOW_GAP);
      // Never upwards: a reader who scrolled down stays where they are.
      if (want > el.list.scrollTop) el.list.scrollTop = want;
      if (Math.abs(el.list.scrollTop - want) <= 1) following = false;
    }

    function apply(next) {
      model = next;
      const turns = Array.isArray(next.turns) ? next.turns : [];
      el.fv.dataset.theme = next.theme === "light" ? "light" : "dark";
      const quote = typeof next.quote === "string" ? next.quote : "";
      el.quote.hidden = quote === "";
      el.quoteText.textContent = quote;
      el.quoteText.title = quote;
      const plan = planUpdate(shown, turns);
      for (const entry of shown.splice(plan.removeFrom)) entry.node.remove();
      for (const index of plan.repaint) {
        shown[index].text = turns[index].text;
        paint(shown[index]);
      }
      for (let i = plan.removeFrom; i < turns.length; i += 1) {
        const entry = newTurn(turns[i]);
        shown.push(entry);
        el.list.appendChild(entry.node);
      }
      applyReading(next.reading, plan.append > 0);
      for (const entry of shown) if (entry.replace) entry.replace.hidden = next.canReplace !== true;
      if (strip) strip.render(next.dictation || { available: false, status: "idle" });
      const error = typeof next.error === "string" ? next.error : "";
      el.status.hidden = !(next.running || error);
      el.status.classList.toggle("error", !next.running && error !== "");
      el.statusText.textContent = next.running ? "Thinking\u2026" : error;
      el.retry.hidden = next.running || error === "";
      const wasLocked = el.box.disabled;
      const locked = next.running === true || next.canSend !== true;
      el.box.disabled = locked;
      el.send.disabled = locked;
      if (wasLocked && !locked && !root.activeElement) el.box.focus({ preventScroll: true });
      const users = turns.filter(function (turn) { return turn.role === "user"; }).length;
      if (users !== userTurns) {
        userTurns = users;
        following = users > 0;
      }
      follow();
    }

    function onKey(event) {
      if (!open) return;
      const inView = event.composedPath().indexOf(host) >= 0;
      if (event.type === "keydown" && event.key === "Escape") {
        event.preventDefault();
        event.stopImmediatePropagation();
        const status = model && model.dictation ? model.dictation.status : "idle";
        if (status && status !== "idle") call("onDictate", "cancel");
        else close();
        return;
      }
      if (!inView) return;
      event.stopImmediatePropagation();
      if (event.type !== "keydown") return;
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing && root.activeElement === el.box) {
        event.preventDefault();
        submit();
        return;
      }
      if (event.key === "Tab") {
        const stops = Array.prototype.filter.call(root.querySelectorAll("button, textarea"), function (node) {
          return !node.disabled && node.offsetParent !== null && node.getClientRects().length > 0;
        });
        if (stops.length === 0) return;
        const at = stops.indexOf(root.activeElement);
        if (event.shiftKey && at <= 0) {
          event.preventDefault();
          stops[stops.length - 1].focus();
        } else if (!event.shiftKey && at === stops.length - 1) {
          event.preventDefault();
          stops[0].focus();
        }
      }
    }

    function listen(on) {
      if (on === listening) return;
      listening = on;
      const method = on ? "addEventListener" : "removeEventListener";
      for (const type of ["keydown", "keyup", "keypress"]) window[method](type, onKey, true);
    }

    function submit() {
      if (!model || model.running || model.canSend !== true) return;
      const text = el.box.value.trim();
      if (text === "") {
        el.box.focus();
        return;
      }
      el.box.value = "";
      grow();
      call("onSubmit", text);
    }

    function openView(next) {
      if (!host) build();
      clearTimeout(hideTimer);
      hideTimer = 0;
      if (updateFrame) cancelFrame(updateFrame);
      updateFrame = 0;
      pending = null;
      userTurns = -1;
      host.hidden = false;
      host.style.setProperty("display", "block", "important");
      open = true;
      apply(next || {});
      listen(true);
      frame(function () {
        if (open) el.fv.classList.add("open");
      });
      if (next && next.canSend === true && !next.running) el.box.focus({ preventScroll: true });
      else el.close.focus({ preventScroll: true });
    }

    function update(next) {
      if (!open) return;
      pending = next;
      if (updateFrame) return;
      updateFrame = frame(function () {
        updateFrame = 0;
        const latest = pending;
        pending = null;
        if (open && latest) apply(latest);
      });
    }

    function close() {
      if (!open) return;
      open = false;
      listen(false);
      if (updateFrame) cancelFrame(updateFrame);
      updateFrame = 0;
      pending = null;
      el.fv.classList.remove("open");
      hideTimer = setTimeout(function () {
        hideTimer = 0;
        if (open) return;
        host.hidden = true;
        host.style.setProperty("display", "none", "important");
      }, CLOSE_HIDE_MS);
      call("onClose");
    }

    function flashReplaced(button) {
      if (!button) return;
      const before = button.textContent;
      button.textContent = "\u2713";
      setTimeout(function () { button.textContent = before; }, FLASH_MS);
    }

    return Object.freeze({
      open: openView,
      update: update,
      close: close,
      isOpen: function () { return open; },
      containsEvent: function (event) {
        return !!host && !!event && typeof event.composedPath === "function" && event.composedPath().indexOf(host) >= 0;
      },
      insertDictated: function (words) {
        if (strip) strip.insert(words);
      },
      dictationLevels: function (levels) {
        if (strip) strip.levels(levels);
      },
      focusComposer: function () {
        if (el.box && !el.box.disabled) el.box.focus();
      },
      flashReplaced: flashReplaced,
    });
  }

  Object.defineProperty(globalThis, "KeltoFocusView", {
    value: Object.freeze({ create: create, planUpdate: planUpdate }),
  });
})();
