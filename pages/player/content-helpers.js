// Pure rules of the player card: limits, the state table, the words of a
// text, time and rate labels, where the card goes in its window, and the
// single-key lookup. No document, window or host here: every function takes
// plain values. Defines the frozen global KeltoContentHelpers.
(function () {
  "use strict";
  if (globalThis.KeltoContentHelpers) return;

  // Every text the card reads aloud must fit the speech request's limit.
  const MAX_SELECTION_LENGTH = 5000;
  // The word and gap tokens of one spoken track, at most.
  const MAX_WORD_TOKENS = 6000;
  const PLAYER_INSET = 12;
  const BUBBLE_SIZE = 56;
  // A header press becomes a window move from this far (distance in x plus y).
  const HEADER_DRAG_START = 4;
  // A bubble press stays a tap up to this far.
  const BUBBLE_TAP_SLOP = 6;

  const REPORT_STATES = Object.freeze(["loading", "ready", "playing", "paused", "complete", "stopped", "error"]);
  const ACTIVE_STATES = Object.freeze(["loading", "ready", "playing", "paused"]);
  const DISMISSIBLE_STATES = Object.freeze(["idle", "complete", "stopped", "error", "unconfigured"]);
  const PLAYBACK_RATE_PRESETS = Object.freeze([0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2]);
  const SETUP_CODES = Object.freeze(["SIGN_IN_REQUIRED", "CONSENT_REQUIRED", "DISABLED"]);

  const NO_AUDIO = "Corvanth couldn’t create audio right now.";
  const UNREACHABLE = "Couldn’t reach Corvanth. Check your connection.";

  function isRecord(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  // Non-text counts as empty; the rest is cut to the limit.
  function cutText(text) {
    return typeof text === "string" ? text.slice(0, MAX_SELECTION_LENGTH) : "";
  }

  function finiteTime(value) {
    return typeof value === "number" && Number.isFinite(value) && value >= 0 ? value : 0;
  }

  function isActive(state) {
    return ACTIVE_STATES.indexOf(state) >= 0;
  }

  function outsidePressCloses(state) {
    return DISMISSIBLE_STATES.indexOf(state) >= 0;
  }

  function clampRate(rate) {
    if (typeof rate !== "number" || !Number.isFinite(rate)) return 1;
    return Math.min(2, Math.max(0.25, rate));
  }

  // Two decimals at most, trailing zeros and point dropped: 0.25×, 1×, 1.05×.
  function rateLabel(rate) {
    return String(Number(clampRate(rate).toFixed(2))) + "×";
  }

  // The speed control's options: a rate that is no preset stands first.
  function speedOptions(rate) {
    const current = clampRate(rate);
    const options = PLAYBACK_RATE_PRESETS.map(function (value) {
      return { value: value, label: rateLabel(value), custom: false };
    });
    if (PLAYBACK_RATE_PRESETS.indexOf(current) < 0) {
      options.unshift({ value: current, label: rateLabel(current), custom: true });
    }
    return options;
  }

  // m:ss, with hours in front from one hour on; seconds rounded down.
  function formatTime(seconds) {
    const whole = Math.floor(finiteTime(seconds));
    const hours = Math.floor(whole / 3600);
    const minutes = Math.floor((whole % 3600) / 60);
    const secs = String(whole % 60).padStart(2, "0");
    if (hours > 0) return hours + ":" + String(minutes).padStart(2, "0") + ":" + secs;
    return minutes + ":" + secs;
  }

  function errorMessage(error) {
    if (error === undefined || error === null) return NO_AUDIO;
    if (typeof error === "string") return error;
    const code = isRecord(error) ? error.code : undefined;
    if (code === "OFFLINE" || code === "TIMEOUT") return UNREACHABLE;
    // The catalogue's own texts name a browser; on the desktop the program plays the audio.
    if (code === "PLAYBACK_ERROR") return "Corvanth could not play this audio.";
    if (code === "DISABLED") return "Corvanth is turned off. Enable it to listen.";
    if (isRecord(error) && typeof error.message === "string" && error.message !== "") return error.message;
    return NO_AUDIO;
  }

  function errorCode(error, fallback) {
    return isRecord(error) && typeof error.code === "string" && error.code !== "" ? error.code : fallback;
  }

  const VIEWS = {
    idle: ["Ready to listen", "Listen", "▶", "Listen to selected text", false],
    loading: ["Creating audio…", "Cancel", "×", "Cancel speech generation", false],
    ready: ["Audio ready", "Play", "▶", "Play speech", true],
    playing: ["Playing selection", "Pause", "Ⅱ", "Pause speech", true],
    paused: ["Speech paused", "Resume", "▶", "Resume speech", true],
    complete: ["Finished", "Replay", "↻", "Replay speech", false],
    stopped: ["Stopped", "Listen again", "▶", "Listen to selected text again", false],
    SIGN_IN_REQUIRED: ["Sign in needed", "Sign in", "→", "Sign in to Corvanth", false],
    CONSENT_REQUIRED: ["One step left", "Finish set-up", "→", "Finish setting up Corvanth", false],
    DISABLED: ["Settings need attention", "Open settings", "→", "Open Corvanth settings", false],
    error: ["Could not play selection", "Try again", "↻", "Try speech again", false],
    unconfigured: ["Corvanth isn’t set up yet", "Finish set-up", "→", "Finish setting up Corvanth", false],
  };

  // The status of the states that name what is read, when it is an answer.
  const ANSWER_STATUS = { playing: "Playing the answer", error: "Could not play the answer" };

  // What the status text, primary button and stop button show in a state;
  // subject "answer" when an answer is read rather than the card's text.
  function stateView(state, code, hasTrack, subject) {
    let key = state;
    if (state === "error" && SETUP_CODES.indexOf(code) >= 0) key = code;
    if (state === "ready" && !hasTrack) key = "idle";
    const row = VIEWS[key] || VIEWS.idle;
    const status = subject === "answer" && ANSWER_STATUS[key] ? ANSWER_STATUS[key] : row[0];
    return { status: status, label: row[1], glyph: row[2], spoken: row[3], stop: row[4] };
  }

  const ANNOUNCEMENTS = {
    loading: "Creating audio",
    ready: "Audio ready",
    playing: "Playing selected text",
    paused: "Speech paused",
    complete: "Speech complete",
    stopped: "Speech stopped",
  };

  function stateAnnouncement(state, subject) {
    if (state === "playing" && subject === "answer") return "Playing the answer";
    return ANNOUNCEMENTS[state] || "";
  }

  function readerReadySentence(ask, settings) {
    if (ask) return "Corvanth Ask ready. Type your question.";
    const shortcut = isRecord(settings) && typeof settings.shortcut === "string" ? settings.shortcut.trim() : "";
    if (shortcut) return "Corvanth reader ready. Press " + shortcut.split("+").join(" ") + " to listen.";
    if (isRecord(settings) && settings.listenPlayerEnabled === false) {
      return "Corvanth ready. Choose an action for the selection.";
    }
    return "Corvanth reader ready. Use the Listen button to hear the selection.";
  }

  function setupCopy(step) {
    if (step === "sign-in") {
      return {
        title: "Sign in to use Corvanth",
        text: "Explain, translate or ask about any text, right here. Free to start, no card needed.",
        button: "Sign in",
      };
    }
    return {
      title: "One step left",
      text: "Read how Corvanth handles your text. It takes a minute.",
      button: "Finish set-up",
    };
  }

  const WHITE = /^\s$/;

  // The pieces of a text as the card lays them out: {text, offset, word,
  // start?}. With tokens, a token with a start time is a word; the shown
  // characters are always the text's own, the tokens only cut and time them.
  // Without tokens, every run of non-white-space is a word without a time.
  function segmentText(text, tokens) {
    const source = typeof text === "string" ? text : "";
    const pieces = [];
    let offset = 0;
    if (Array.isArray(tokens) && tokens.length > 0) {
      for (const token of tokens) {
        if (offset >= source.length) break;
        if (!isRecord(token) || typeof token.text !== "string" || token.text === "") continue;
        const piece = source.slice(offset, offset + token.text.length);
        const timed = typeof token.start === "number" && Number.isFinite(token.start) && token.start >= 0;
        pieces.push(timed ? { text: piece, offset: offset, word: true, start: token.start }
          : { text: piece, offset: offset, word: false });
        offset += piece.length;
      }
      if (offset < source.length) pieces.push({ text: source.slice(offset), offset: offset, word: false });
      return pieces;
    }
    while (offset < source.length) {
      const white = WHITE.test(source[offset]);
      let end = offset + 1;
      while (end < source.length && WHITE.test(source[end]) === white) end += 1;
      pieces.push({ text: source.slice(offset, end), offset: offset, word: !white });
      offset = end;
    }
    return pieces;
  }

  // The last word whose start is at or before the time, or -1. The starts
  // are in spoken order.
  function wordIndexAt(starts, time) {
    let low = 0;
    let high = starts.length - 1;
    let found = -1;
    while (low <= high) {
      const middle = (low + high) >> 1;
      if (starts[middle] <= time) {
        found = middle;
        low = middle + 1;
      } else {
        high = middle - 1;
      }
    }
    return found;
  }

  // Index of the word whose offset is nearest (the first of equals), or -1.
  function nearestByOffset(offsets, offset) {
    let best = -1;
    let distance = Infinity;
    offsets.forEach(function (value, index) {
      const d = Math.abs(value - offset);
      if (d < distance) {
        distance = d;
        best = index;
      }
    });
    return best;
  }

  // Where the card goes against its anchor box: below it when it fits, else
  // beside it to the right with its top clamped into the window.
  function clampPlayerPosition(anchor, size, view, inset) {
    const room = typeof inset === "number" ? inset : PLAYER_INSET;
    const clamp = function (value, low, high) {
      return Math.max(low, Math.min(value, high));
    };
    const maxLeft = view.width - size.width - room;
    const maxTop = view.height - size.height - room;
    if (anchor.bottom + room + size.height <= view.height - room) {
      return { left: clamp(anchor.left, room, Math.max(room, maxLeft)), top: anchor.bottom + room, placement: "below" };
    }
    return {
      left: clamp(anchor.right + room, room, Math.max(room, maxLeft)),
      top: clamp(anchor.top, room, Math.max(room, maxTop)),
      placement: "beside",
    };
  }

  // A press that moved that far (x plus y) is a drag.
  function headerDragStarts(dx, dy) {
    return Math.abs(dx) + Math.abs(dy) >= HEADER_DRAG_START;
  }

  function bubbleDragStarts(dx, dy) {
    return Math.abs(dx) + Math.abs(dy) > BUBBLE_TAP_SLOP;
  }

  // The action id a single key runs under the settings, or null.
  function hotkeyAction(key, settings) {
    if (typeof key !== "string") return null;
    const lower = key.toLowerCase();
    if (!/^[a-z0-9]$/.test(lower)) return null;
    const map = isRecord(settings) && isRecord(settings.actionHotkeys) ? settings.actionHotkeys : {};
    for (const id of Object.keys(map)) {
      if (map[id] === lower) return id;
    }
    return null;
  }

  function makeRequestId(cryptoSource) {
    if (cryptoSource && typeof cryptoSource.randomUUID === "function") {
      try {
        return cryptoSource.randomUUID();
      } catch (_) {
        // falls back below
      }
    }
    let tail = "";
    while (tail.length < 8) tail += Math.random().toString(36).slice(2);
    return "kelto-" + Date.now().toString(36) + "-" + tail.slice(0, 8);
  }

  // ---- AI zone, Ask and the session stack ------------------------------------

  const BUILT_IN_ACTIONS = Object.freeze([
    Object.freeze({ id: "summarize", label: "Summarize" }),
    Object.freeze({ id: "translate", label: "Translate" }),
    Object.freeze({ id: "explain", label: "Explain" }),
    Object.freeze({ id: "correct", label: "Fix writing" }),
  ]);
  const SESSION_HISTORY_MAX = 12;
  const SESSION_LABEL_MAX = 32;
  const QUOTE_MAX = 280;
  const ASK_HISTORY_MAX = 12;

  // The preset bar's actions in order: "Fix writing" first when Replace is
  // offered, built-ins whose switch is not off, then the person's own actions
  // meant for a passage.
  function aiActionList(settings, replaceOffered) {
    const given = isRecord(settings) ? settings : {};
    const switches = isRecord(given.llmActions) ? given.llmActions : {};
    let builtIns = BUILT_IN_ACTIONS.slice();
    if (replaceOffered) builtIns = [builtIns[3]].concat(builtIns.slice(0, 3));
    const list = builtIns
      .filter(function (action) { return switches[action.id] !== false; })
      .map(function (action) { return { id: action.id, label: action.label }; });
    const custom = Array.isArray(given.llmCustomActions) ? given.llmCustomActions : [];
    for (const action of custom) {
      if (!isRecord(action) || typeof action.id !== "string" || action.id === "") continue;
      if (typeof action.label !== "string" || action.label.trim() === "" || action.scope === "word") continue;
      list.push({ id: action.id, label: action.label });
    }
    return list;
  }

  // The turns a new question carries: complete exchanges before it (a
  // question whose answer never came stays out), the last twelve turns.
  function askHistory(thread) {
    const turns = Array.isArray(thread) ? thread.slice(0, -1) : [];
    const kept = [];
    let i = 0;
    while (i < turns.length) {
      const turn = turns[i];
      const next = turns[i + 1];
      if (isRecord(turn) && turn.role === "user" && isRecord(next) && next.role === "model") {
        kept.push({ role: "user", text: String(turn.text) }, { role: "model", text: String(next.text) });
        i += 2;
      } else {
        i += 1;
      }
    }
    return kept.slice(Math.max(0, kept.length - ASK_HISTORY_MAX));
  }

  // A highlighted text as the card takes it: LF line ends, plain spaces,
  // spaces and tabs collapsed, none around line breaks, at most one empty
  // line in a row, trimmed.
  function normalizeSelectionText(value) {
    return String(value === undefined || value === null ? "" : value)
      .replace(/\r\n?/g, "\n")
      .replace(/\u00a0/g, " ")
      .replace(/[ \t]+/g, " ")
      .replace(/ ?\n ?/g, "\n")
      .replace(/\n{3,}/g, "\n\n")
      .trim();
  }

  function oneLine(value) {
    return String(value === undefined || value === null ? "" : value).replace(/\s+/g, " ").trim();
  }

  function sessionLabel(text) {
    const label = oneLine(text);
    return label.length > SESSION_LABEL_MAX ? label.slice(0, SESSION_LABEL_MAX) + "\u2026" : label;
  }

  function focusQuote(text) {
    return oneLine(text).slice(0, QUOTE_MAX);
  }

  // A dive: the live session goes into the cursor's slot (the root first
  // when there is no stack yet), later snapshots are dropped, the new one
  // is pushed; past the limit the oldest goes and the cursor moves with it.
  function diveStack(stack, cursor, live, fresh, max) {
    const limit = typeof max === "number" && max >= 2 ? max : SESSION_HISTORY_MAX;
    let list = Array.isArray(stack) && cursor >= 0 ? stack.slice(0, cursor + 1) : [];
    if (list.length === 0) list = [live];
    else list[list.length - 1] = live;
    list.push(fresh);
    while (list.length > limit) list.shift();
    return { stack: list, cursor: list.length - 1 };
  }

  // Back (-1) or forward (+1): the live session is kept in the cursor's slot.
  function stepStack(stack, cursor, live, step) {
    const list = Array.isArray(stack) ? stack.slice() : [];
    const next = cursor + step;
    if (cursor < 0 || next < 0 || next >= list.length) return null;
    list[cursor] = live;
    return { stack: list, cursor: next, target: list[next] };
  }

  // Where the "Use this" chip goes for a highlight's box, in the window.
  function diveChipPosition(box, size, view) {
    const gap = 6;
    const width = size.width;
    const height = size.height;
    let top = box.bottom + gap;
    if (top + height > view.height - 4) top = box.top - gap - height;
    top = Math.max(gap, top);
    const left = Math.max(gap, Math.min(box.left, view.width - width - gap));
    return { left: Math.round(left), top: Math.round(top) };
  }

  Object.defineProperty(globalThis, "KeltoContentHelpers", {
    value: Object.freeze({
      MAX_SELECTION_LENGTH: MAX_SELECTION_LENGTH,
      MAX_WORD_TOKENS: MAX_WORD_TOKENS,
      PLAYER_INSET: PLAYER_INSET,
      BUBBLE_SIZE: BUBBLE_SIZE,
      REPORT_STATES: REPORT_STATES,
      ACTIVE_STATES: ACTIVE_STATES,
      DISMISSIBLE_STATES: DISMISSIBLE_STATES,
      PLAYBACK_RATE_PRESETS: PLAYBACK_RATE_PRESETS,
      SETUP_CODES: SETUP_CODES,
      cutText: cutText,
      finiteTime: finiteTime,
      isActive: isActive,
      outsidePressCloses: outsidePressCloses,
      clampRate: clampRate,
      rateLabel: rateLabel,
      speedOptions: speedOptions,
      formatTime: formatTime,
      errorMessage: errorMessage,
      errorCode: errorCode,
      stateView: stateView,
      stateAnnouncement: stateAnnouncement,
      readerReadySentence: readerReadySentence,
      setupCopy: setupCopy,
      segmentText: segmentText,
      wordIndexAt: wordIndexAt,
      nearestByOffset: nearestByOffset,
      clampPlayerPosition: clampPlayerPosition,
      headerDragStarts: headerDragStarts,
      bubbleDragStarts: bubbleDragStarts,
      hotkeyAction: hotkeyAction,
      makeRequestId: makeRequestId,
      SESSION_HISTORY_MAX: SESSION_HISTORY_MAX,
      aiActionList: aiActionList,
      askHistory: askHistory,
      normalizeSelectionText: normalizeSelectionText,
      sessionLabel: sessionLabel,
      focusQuote: focusQuote,
      diveStack: diveStack,
      stepStack: stepStack,
      diveChipPosition: diveChipPosition,
    }),
  });
})();
