// The player card: the text chosen in another application, reading it aloud
// with the spoken word lit, the speed control and the set-up card, and the
// card's side of its window: the host element, placement, size reports, pin,
// the ⋯ menu, the bubble, dragging and the keyboard.
//
// It reaches the program only through the host seam KeltoHost (send,
// onMessage, surface, dragWindow, features, cardInWindow), read when used.
// Runs once per page (__keltoContentPlayerLoaded) and not at all without
// KeltoContentHelpers and KeltoUiTokens. Text from other applications, and
// every word of a speech answer, is inserted as text, never as markup.
//
// Still empty places, filled by the features that own them: the AI zone, the
// Ask box, the focus view, the stack of earlier texts and dictation. Until
// they arrive no single key opens them and the focus view counts as closed.
(function () {
  "use strict";
  if (globalThis.__keltoContentPlayerLoaded) return;
  Object.defineProperty(globalThis, "__keltoContentPlayerLoaded", { value: true });
  const H = globalThis.KeltoContentHelpers;
  const T = globalThis.KeltoUiTokens;
  if (!H || !T) return;

  const INSET = H.PLAYER_INSET;
  const PLAYER_HOST_WIDTH = "min(368px, calc(100vw - 24px))";
  const UNCONFIGURED_MESSAGE = "Finish setting up Corvanth to use it.";
  const LOST_SESSION = "Corvanth lost the current audio session. Try again.";
  const SEEKABLE = ["ready", "playing", "paused", "complete"];
  const SETUP_CODES = H.SETUP_CODES;

  function seam() {
    return globalThis.KeltoHost;
  }

  function isRecord(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  // The card's state (one per page).
  const card = {
    visible: false,
    playback: "idle",
    text: "",
    speakingText: "",
    requestId: null,
    currentTime: 0,
    duration: 0,
    error: "",
    errorCode: "",
    setupStep: null,
    settings: null,
    playbackRate: 1,
    expanded: false,
    source: "host",
    editing: false,
    tokens: [],
    wordList: [],
    currentWord: -1,
    pendingSeek: null,
    pendingWordOffset: null,
  };

  // Where the card stands in its window.
  const surface = {
    pinned: false,
    minimized: false,
    parked: null,
    menuOpen: false,
    anchor: null,
    last: null,
    hold: false,
    capped: false,
  };

  let built = false;
  let hostEl = null;
  let root = null;
  const el = {};
  let timedStarts = [];
  let timedWords = [];
  let announcedState = "";
  let announceTimer = 0;
  let placeFrame = 0;
  let headerPress = null;
  let bubblePress = null;
  let scrubbing = false;
  let watchersMade = false;

  // ---- talking to the host ------------------------------------------------

  function send(message, callback) {
    const host = seam();
    if (!host || typeof host.send !== "function") return;
    host.send(message, function (answer) {
      if (callback) callback(answer);
    });
  }

  function failed(answer) {
    return !isRecord(answer) || answer.ok === false || (answer.error !== undefined && answer.error !== null);
  }

  function settingsSay(key, value) {
    return isRecord(card.settings) && card.settings[key] === value;
  }

  // Settings that never arrived count as set up.
  function configured() {
    return !settingsSay("configured", false);
  }

  function features() {
    const host = seam();
    return host && isRecord(host.features) ? host.features : {};
  }

  // ---- announcements and notes --------------------------------------------

  function announceLive(text) {
    if (!built) return;
    el.live.textContent = "";
    clearTimeout(announceTimer);
    // Emptied first, so a repeated sentence is read again.
    announceTimer = setTimeout(function () {
      el.live.textContent = text;
    }, 20);
  }

  function announceState(state) {
    if (state === announcedState) return;
    announcedState = state;
    const sentence = H.stateAnnouncement(state);
    if (sentence) announceLive(sentence);
  }

  let toast = null;
  function showToast(text, detail) {
    if (!toast) {
      const hostNode = document.createElement("div");
      hostNode.setAttribute("data-kelto-extension-ui", "");
      hostNode.style.cssText =
        "all:initial !important;position:fixed !important;left:50% !important;bottom:24px !important;" +
        "transform:translateX(-50%) !important;z-index:2147483647 !important;pointer-events:none !important;" +
        "display:block !important";
      const shadow = hostNode.attachShadow({ mode: "closed" });
      const style = document.createElement("style");
      style.textContent =
        ".note{background:#0B1230;color:#F7F9FC;border-radius:12px;padding:8px 14px;white-space:nowrap;" +
        "font:600 13px/1.4 system-ui,-apple-system,'Segoe UI',Roboto,sans-serif}.detail{color:#C7D0DF}";
      const note = document.createElement("div");
      note.className = "note";
      note.setAttribute("role", "status");
      note.hidden = true;
      shadow.append(style, note);
      document.documentElement.appendChild(hostNode);
      toast = { note: note, timer: 0 };
    }
    toast.note.textContent = String(text);
    if (detail) {
      const span = document.createElement("span");
      span.className = "detail";
      span.textContent = " " + String(detail);
      toast.note.appendChild(span);
    }
    toast.note.hidden = false;
    clearTimeout(toast.timer);
    toast.timer = setTimeout(function () {
      toast.note.hidden = true;
    }, 1900);
  }

  // ---- tracks -------------------------------------------------------------

  function sendControl(action, value) {
    if (!card.requestId) return;
    const requestId = card.requestId;
    const message = { type: "KELTO_CONTROL", requestId: requestId, action: action };
    if (action === "seek") message.value = value;
    send(message, function (answer) {
      if (action === "stop" || !failed(answer) || card.requestId !== requestId) return;
      const error = isRecord(answer) ? answer.error : undefined;
      setError(error ? H.errorMessage(error) : LOST_SESSION, H.errorCode(error, "PLAYBACK_ERROR"));
    });
  }

  function forgetTrack() {
    card.requestId = null;
    card.speakingText = "";
    card.currentTime = 0;
    card.duration = 0;
    card.error = "";
    card.errorCode = "";
    card.tokens = [];
    card.pendingSeek = null;
    card.pendingWordOffset = null;
  }

  function setError(message, code) {
    card.playback = "error";
    card.error = message;
    card.errorCode = code || "";
    announcedState = "error";
    render();
    schedulePosition();
  }

  function toUnconfigured() {
    card.playback = "unconfigured";
    card.error = UNCONFIGURED_MESSAGE;
    card.errorCode = "";
  }

  function speakText(text) {
    if (typeof text !== "string" || text === "") return;
    if (settingsSay("enabled", false)) return;
    if (text === card.text && card.editing) setEditing(false);
    if (!configured()) {
      toUnconfigured();
      render();
      return;
    }
    sendControl("stop");
    card.speakingText = text;
    card.requestId = H.makeRequestId(globalThis.crypto);
    card.currentTime = 0;
    card.duration = 0;
    card.error = "";
    card.errorCode = "";
    card.playback = "loading";
    const requestId = card.requestId;
    render();
    announceState("loading");
    schedulePosition();
    send({ type: "KELTO_START", requestId: requestId, text: text }, function (answer) {
      if (card.requestId !== requestId || !failed(answer)) return;
      const error = isRecord(answer) ? answer.error : undefined;
      setError(H.errorMessage(error), H.errorCode(error, ""));
    });
  }

  function stopPlayback() {
    if (card.requestId) sendControl("stop");
    card.requestId = null;
    card.currentTime = 0;
    card.duration = 0;
    card.pendingSeek = null;
    card.pendingWordOffset = null;
    card.playback = "stopped";
    render();
    announceState("stopped");
  }

  function seekTo(time) {
    card.currentTime = time;
    sendControl("seek", time);
  }

  // Whether the primary button would start reading the card's text.
  function primaryReadsAloud() {
    const state = card.playback;
    if (state === "unconfigured" || state === "loading" || state === "playing" || state === "paused") return false;
    if (state === "complete" || (state === "ready" && card.requestId)) return false;
    return !(state === "error" && SETUP_CODES.indexOf(card.errorCode) >= 0);
  }

  function onPrimary() {
    const state = card.playback;
    const code = card.errorCode;
    if (state === "unconfigured") return send({ type: "KELTO_OPEN_SETUP" });
    if (state === "error" && (code === "SIGN_IN_REQUIRED" || code === "CONSENT_REQUIRED")) {
      return send({ type: "KELTO_OPEN_SETUP" });
    }
    if (state === "error" && code === "DISABLED") return send({ type: "KELTO_OPEN_OPTIONS" });
    if (state === "loading") return stopPlayback();
    if (state === "playing") {
      sendControl("pause");
      card.playback = "paused";
    } else if (state === "paused" || (state === "ready" && card.requestId)) {
      sendControl("resume");
      card.playback = "playing";
    } else if (state === "complete") {
      sendControl("replay");
      card.currentTime = 0;
      card.playback = "playing";
    } else {
      return speakText(card.text);
    }
    render();
    announceState(card.playback);
  }

  // A report of the host's speech engine.
  function setPlaybackState(report) {
    if (!card.requestId || report.requestId !== card.requestId) return;
    const state = report.state;
    if (H.REPORT_STATES.indexOf(state) < 0) return;
    const before = card.playback;
    if ("currentTime" in report) card.currentTime = H.finiteTime(report.currentTime);
    if ("duration" in report) card.duration = H.finiteTime(report.duration);
    card.playback = state;
    if (state === "error") {
      card.error = H.errorMessage(report.error);
      card.errorCode = H.errorCode(report.error, "");
    } else {
      card.error = "";
      card.errorCode = "";
    }
    // Words of another text (an answer read aloud) never go over the card's.
    if (Array.isArray(report.words) && card.speakingText === card.text) {
      card.tokens = report.words.slice(0, H.MAX_WORD_TOKENS);
      layoutWords();
    }
    if (state === "ready") {
      if (card.pendingSeek !== null) {
        seekTo(card.pendingSeek);
      } else if (card.pendingWordOffset !== null) {
        const index = H.nearestByOffset(timedWords.map(function (w) { return w.offset; }), card.pendingWordOffset);
        if (index >= 0) seekTo(timedWords[index].start);
      }
      card.pendingSeek = null;
      card.pendingWordOffset = null;
    }
    if (state === "stopped") {
      card.requestId = null;
      card.currentTime = 0;
      card.duration = 0;
      card.pendingSeek = null;
      card.pendingWordOffset = null;
    }
    render();
    if (state !== before || card.error) schedulePosition();
    announceState(state);
  }

  // ---- words --------------------------------------------------------------

  function layoutWords() {
    card.wordList = [];
    card.currentWord = -1;
    timedStarts = [];
    timedWords = [];
    if (!built) return;
    const fragment = document.createDocumentFragment();
    for (const piece of H.segmentText(card.text, card.tokens)) {
      if (!piece.word) {
        fragment.appendChild(document.createTextNode(piece.text));
        continue;
      }
      const span = document.createElement("span");
      span.className = "word";
      span.setAttribute("role", "button");
      span.tabIndex = 0;
      span.textContent = piece.text;
      span.dataset.index = String(card.wordList.length);
      const word = { el: span, offset: piece.offset, index: card.wordList.length };
      if (typeof piece.start === "number") {
        word.start = piece.start;
        timedStarts.push(piece.start);
        timedWords.push(word);
      }
      card.wordList.push(word);
      fragment.appendChild(span);
    }
    el.text.replaceChildren(fragment);
  }

  function jumpToWord(word) {
    const state = card.playback;
    const ownTrack = card.requestId && card.speakingText === card.text;
    if (typeof word.start === "number" && ownTrack && SEEKABLE.indexOf(state) >= 0) {
      seekTo(word.start);
      if (state !== "playing") {
        sendControl("resume");
        card.playback = "playing";
        announceState("playing");
      }
      render();
      return;
    }
    if (typeof word.start === "number") {
      card.pendingSeek = word.start;
      card.pendingWordOffset = null;
    } else {
      card.pendingSeek = null;
      card.pendingWordOffset = word.offset;
    }
    speakText(card.text);
  }

  function selectedText() {
    const selection = typeof root.getSelection === "function" ? root.getSelection() : document.getSelection();
    return selection ? String(selection) : "";
  }

  function highlight() {
    let index = -1;
    const spoken = card.playback === "playing" || card.playback === "paused";
    if (spoken && card.requestId && card.speakingText === card.text) {
      index = H.wordIndexAt(timedStarts, card.currentTime);
    }
    const next = index >= 0 ? timedWords[index] : null;
    const previous = card.currentWord >= 0 ? card.wordList[card.currentWord] : null;
    const nextIndex = next ? next.index : -1;
    if (nextIndex === card.currentWord) return;
    if (previous) previous.el.classList.remove("spoken");
    card.currentWord = nextIndex;
    if (!next) return;
    next.el.classList.add("spoken");
    if (card.expanded) {
      // Just enough scroll to show the word, 8 px to spare.
      const box = el.text;
      const top = next.el.offsetTop - box.offsetTop;
      const bottom = top + next.el.offsetHeight;
      if (top - 8 < box.scrollTop) box.scrollTop = Math.max(0, top - 8);
      else if (bottom + 8 > box.scrollTop + box.clientHeight) box.scrollTop = bottom + 8 - box.clientHeight;
    }
  }

  // ---- drawing ------------------------------------------------------------

  function renderProgress() {
    const length = card.duration;
    const position = length > 0 ? Math.min(card.currentTime, length) : card.currentTime;
    if (!scrubbing) {
      el.range.max = String(length > 0 ? length : 1);
      el.range.value = String(length > 0 ? position : 0);
    }
    const live = ["ready", "playing", "paused"].indexOf(card.playback) >= 0;
    el.range.disabled = !(length > 0 && card.requestId && live);
    el.range.style.setProperty("--filled", (length > 0 ? (position / length) * 100 : 0) + "%");
    el.range.setAttribute("aria-valuetext", H.formatTime(position) + " of " + H.formatTime(length));
    el.elapsed.textContent = H.formatTime(position);
    el.total.textContent = H.formatTime(length);
    highlight();
  }

  function renderPin() {
    el.pin.setAttribute("aria-pressed", surface.pinned ? "true" : "false");
    el.pin.setAttribute("aria-label", surface.pinned ? "Unpin the player" : "Pin the player open");
    el.pin.title = surface.pinned ? "Pinned — stays open on outside click" : "Pin open (stays on outside click)";
  }

  function renderSetup() {
    const shown = card.playback === "unconfigured";
    el.setup.hidden = !shown;
    if (!shown) return;
    const step = card.setupStep || (isRecord(card.settings) ? card.settings.setupStep : "") || "";
    const copy = H.setupCopy(step);
    el.setupTitle.textContent = copy.title;
    el.setupText.textContent = copy.text;
    el.setupLabel.textContent = copy.button;
  }

  function render() {
    if (!built) return;
    const state = card.playback;
    const ask = card.source === "ask";
    const listenOff = settingsSay("listenPlayerEnabled", false);
    el.card.dataset.state = state;
    el.card.dataset.mode = ask ? "ask" : "text";
    el.card.dataset.listen = listenOff ? "off" : "on";
    el.label.textContent = ask ? "Ask anything" : "Selected text";
    el.message.textContent = card.error;
    renderSetup();
    el.edit.hidden = !card.text;

    const view = H.stateView(state, card.errorCode, Boolean(card.requestId));
    el.statusText.textContent = view.status;
    el.glyph.textContent = view.glyph;
    el.primaryLabel.textContent = view.label;
    el.primary.setAttribute("aria-label", view.spoken);
    el.primary.disabled = primaryReadsAloud() && !card.text;
    // Hidden, not removed: the stop button keeps its place.
    el.stop.style.visibility = view.stop ? "visible" : "hidden";
    el.stop.disabled = !view.stop;

    const playingNow = state === "loading" || state === "playing" || state === "paused";
    let status = true;
    let progress = true;
    let controls = true;
    if (state === "unconfigured" || ask) {
      status = progress = controls = false;
    } else if (listenOff) {
      status = controls = playingNow || state === "error";
      progress = playingNow;
    }
    el.textBlock.hidden = ask;
    el.status.hidden = !status;
    el.progress.hidden = !progress;
    el.controls.hidden = !controls;
    el.message.hidden = !card.error || state === "unconfigured";
    el.aiZone.hidden = true;
    el.askBox.hidden = true;
    renderProgress();
    renderPin();
  }

  function updateExpandButton() {
    if (!built) return;
    const overflow = el.text.scrollHeight - el.text.clientHeight > 1;
    el.moreText.hidden = card.editing || !(overflow || card.expanded);
  }

  function setExpanded(expanded) {
    card.expanded = expanded;
    el.text.classList.toggle("expanded", expanded);
    el.moreText.textContent = expanded ? "Show less" : "Show more";
    el.moreText.setAttribute("aria-expanded", expanded ? "true" : "false");
  }

  function setEditing(on) {
    if (on && !card.text) return;
    card.editing = on;
    if (!built) return;
    el.editBox.hidden = !on;
    el.text.hidden = on;
    el.hint.hidden = !on;
    el.edit.textContent = on ? "✓" : "✎";
    el.edit.title = on ? "Done editing" : "Edit text";
    el.edit.setAttribute("aria-label", on ? "Done editing" : "Edit text");
    if (on) {
      el.editBox.value = card.text;
      requestAnimationFrame(function () {
        el.editBox.focus();
      });
    }
    updateExpandButton();
    schedulePosition();
  }

  function onEditInput() {
    const value = H.cutText(el.editBox.value);
    if (value !== el.editBox.value) el.editBox.value = value;
    if (value === card.text) return;
    const old = card.text;
    card.text = value;
    if (card.speakingText === old) {
      sendControl("stop");
      forgetTrack();
    }
    card.tokens = [];
    card.pendingSeek = null;
    card.pendingWordOffset = null;
    if (configured()) {
      card.playback = "idle";
      card.error = "";
      card.errorCode = "";
    } else {
      toUnconfigured();
    }
    layoutWords();
    render();
  }

  function fillSpeed() {
    if (!built) return;
    const options = H.speedOptions(card.playbackRate);
    el.speed.replaceChildren();
    for (const option of options) {
      const node = document.createElement("option");
      node.value = String(option.value);
      node.textContent = option.label;
      if (option.custom) node.dataset.custom = "";
      el.speed.appendChild(node);
    }
    el.speed.value = String(H.clampRate(card.playbackRate));
  }

  function onSpeedChange() {
    const rate = H.clampRate(Number(el.speed.value));
    card.playbackRate = rate;
    fillSpeed();
    send({ type: "KELTO_SET_PLAYBACK_RATE", rate: rate });
    announceLive("Playback speed " + H.rateLabel(rate));
  }

  function applyTheme() {
    if (!built) return;
    const setting = isRecord(card.settings) ? card.settings.theme : undefined;
    let dark = true;
    if (setting === "light" || setting === "dark") {
      dark = setting === "dark";
    } else {
      try {
        dark = window.matchMedia("(prefers-color-scheme: dark)").matches;
      } catch (_) {
        dark = true;
      }
    }
    el.root.dataset.theme = dark ? "dark" : "light";
    hostEl.style.setProperty("color-scheme", dark ? "dark" : "light", "important");
    applyGround();
  }

  // Without a compositor the window cannot be see-through (the shell marks the
  // page's root data-opaque): the whole window takes the card's ground and
  // edge, so the card fills it.
  function applyGround() {
    const page = document.documentElement;
    const opaque = page.hasAttribute("data-opaque");
    el.root.toggleAttribute("data-opaque", opaque);
    if (!opaque) {
      page.style.removeProperty("background");
      page.style.removeProperty("box-shadow");
      return;
    }
    const tokens = getComputedStyle(el.root);
    page.style.setProperty("background", tokens.getPropertyValue("--surface").trim() || "#FFFFFF");
    page.style.setProperty("box-shadow", "inset 0 0 0 1px " + (tokens.getPropertyValue("--line").trim() || "#CCD3E0"));
  }

  // ---- opening and closing -------------------------------------------------

  function openSetupCard() {
    card.setupStep = null;
    renderSetup();
    if (features().setupCheck !== false) {
      send({ type: "KELTO_SETUP_CHECK" }, function (answer) {
        if (!isRecord(answer) || answer.ok !== true) return;
        if (answer.step !== "sign-in" && answer.step !== "finish") return;
        card.setupStep = answer.step;
        renderSetup();
      });
    }
    announceLive(el.setupTitle.textContent);
  }

  function applyTextPayload(text, source) {
    if (!built) build();
    sendControl("stop");
    forgetTrack();
    surface.last = null;
    card.text = H.cutText(text);
    card.source = source;
    surface.anchor = { left: 0, top: 0, right: 0, bottom: 0 };
    setExpanded(false);
    card.visible = true;
    send({
      type: "KELTO_TRACK",
      event: "player_opened",
      properties: { trigger: source === "ask" ? "shortcut" : "selection" },
    });
    surface.minimized = false;
    setEditing(false);
    layoutWords();
    el.text.scrollTop = 0;
    // Where the placement on the next frame puts a fresh card, so the first
    // size report already fits the window to it.
    if (!surface.pinned && !surface.parked) place(INSET, INSET);
    showSurface();
    if (configured()) {
      card.playback = "idle";
    } else {
      toUnconfigured();
    }
    announcedState = card.playback;
    render();
    if (card.playback === "idle") announceLive(H.readerReadySentence(source === "ask", card.settings));
    else openSetupCard();
    requestAnimationFrame(function () {
      updateExpandButton();
      schedulePosition();
    });
  }

  function dismissPlayer() {
    if (!card.visible) return;
    forgetTrack();
    card.text = "";
    card.source = "host";
    surface.anchor = null;
    setEditing(false);
    setExpanded(false);
    card.playback = "idle";
    announcedState = "idle";
    card.wordList = [];
    headerPress = null;
    bubblePress = null;
    surface.pinned = false;
    surface.parked = null;
    surface.last = null;
    closeMenu(false);
    surface.minimized = false;
    card.visible = false;
    layoutWords();
    render();
    showSurface();
  }

  // The close button and Esc: the track stops too.
  function closePlayer() {
    if (!card.visible) return;
    sendControl("stop");
    dismissPlayer();
  }

  // A press on another application, or in the window's room around the card.
  function pressedElsewhere() {
    closeMenu(false);
    if (!card.visible || surface.pinned || surface.minimized) return;
    if (!H.outsidePressCloses(card.playback)) return;
    if (card.playback === "complete" || card.playback === "error") sendControl("stop");
    dismissPlayer();
  }

  function settingsArrived(value, updated) {
    const next = isRecord(value) ? value : {};
    if (
      updated && card.playback === "error" && SETUP_CODES.indexOf(card.errorCode) >= 0 &&
      next.enabled !== false && next.configured !== false
    ) {
      card.playback = "idle";
      card.error = "";
      card.errorCode = "";
    }
    card.settings = next;
    applyTheme();
    if (typeof next.playbackRate === "number") {
      card.playbackRate = H.clampRate(next.playbackRate);
      fillSpeed();
    }
    reportSurface();
    if (next.enabled === false) {
      closePlayer();
      return;
    }
    if (next.showOnSelection === false) {
      if (H.outsidePressCloses(card.playback)) closePlayer();
      return;
    }
    if (!card.visible || (H.isActive(card.playback) && card.requestId)) return;
    if (card.playback === "unconfigured" && configured()) {
      card.playback = "idle";
      card.error = "";
    } else if (card.text && !configured()) {
      toUnconfigured();
    }
    render();
  }

  // ---- the surface ----------------------------------------------------------

  function setHostStyle(name, value) {
    if (value === null) hostEl.style.removeProperty(name);
    else hostEl.style.setProperty(name, value, "important");
  }

  function showSurface() {
    if (card.visible && !surface.minimized) {
      el.bubble.hidden = true;
      el.card.hidden = false;
      setHostStyle("width", PLAYER_HOST_WIDTH);
      setHostStyle("height", null);
      hostEl.hidden = false;
      setHostStyle("display", "block");
    } else if (card.visible) {
      el.card.hidden = true;
      el.bubble.hidden = false;
      setHostStyle("height", "auto");
      setHostStyle("width", "auto");
      const left = Math.max(INSET, Math.min(INSET, window.innerWidth - H.BUBBLE_SIZE - INSET));
      const top = Math.max(INSET, Math.min(INSET, window.innerHeight - H.BUBBLE_SIZE - INSET));
      setHostStyle("left", left + "px");
      setHostStyle("top", top + "px");
      hostEl.hidden = false;
      setHostStyle("display", "block");
    } else {
      hostEl.hidden = true;
      setHostStyle("display", "none");
    }
    reportSurface();
  }

  function makeWatchers() {
    if (watchersMade) return;
    watchersMade = true;
    if (typeof ResizeObserver === "function") {
      const sizes = new ResizeObserver(reportSurface);
      sizes.observe(hostEl);
      sizes.observe(el.card);
      // A card cut short by its window keeps its box while its content grows.
      sizes.observe(el.body);
    }
    if (typeof MutationObserver === "function") {
      new MutationObserver(reportSurface).observe(hostEl, { attributes: true, attributeFilter: ["style", "hidden"] });
    }
  }

  function reportSurface() {
    const host = seam();
    if (!built || !host || typeof host.surface !== "function") return;
    makeWatchers();
    if (hostEl.hidden) {
      host.surface({ visible: false, bubble: false, pinned: surface.pinned, left: 0, top: 0, width: 0, height: 0 });
      return;
    }
    const box = hostEl.getBoundingClientRect();
    let height = box.height;
    if (!surface.minimized) {
      // The full height, also of a card its window cuts short.
      const borders = el.card.offsetHeight - el.card.clientHeight;
      height = Math.max(height, el.card.scrollHeight + borders);
    }
    host.surface({
      visible: true,
      bubble: surface.minimized,
      pinned: surface.pinned,
      left: box.left,
      top: box.top,
      width: box.width,
      height: height,
    });
  }

  // ---- placement ----------------------------------------------------------

  function schedulePosition() {
    if (placeFrame) cancelAnimationFrame(placeFrame);
    placeFrame = requestAnimationFrame(function () {
      placeFrame = 0;
      positionNow();
    });
  }

  // The card only changed its own height: keep it where it was placed.
  function holdPlacementReposition() {
    surface.hold = true;
    schedulePosition();
  }

  function clamp(value, low, high) {
    return Math.max(low, Math.min(value, Math.max(low, high)));
  }

  function place(left, top) {
    setHostStyle("left", Math.round(left) + "px");
    setHostStyle("top", Math.round(top) + "px");
  }

  function cap(height) {
    el.card.style.setProperty("max-height", Math.max(0, Math.floor(height)) + "px");
    surface.capped = true;
  }

  function sameAnchor(a, b) {
    return (
      Math.abs(a.left - b.left) <= 2 && Math.abs(a.top - b.top) <= 2 &&
      Math.abs(a.right - b.right) <= 2 && Math.abs(a.bottom - b.bottom) <= 2
    );
  }

  function positionNow() {
    if (!built || !card.visible || surface.minimized) return;
    const hold = surface.hold;
    surface.hold = false;
    if (surface.capped) {
      el.card.style.removeProperty("max-height");
      surface.capped = false;
    }
    const view = { width: window.innerWidth, height: window.innerHeight };
    const width = hostEl.offsetWidth;
    const height = el.card.offsetHeight;
    if (surface.parked) {
      place(
        clamp(surface.parked.left, INSET, view.width - width - INSET),
        clamp(surface.parked.top, INSET, view.height - height - INSET),
      );
      return;
    }
    if (surface.pinned) return;
    const anchor = surface.anchor || { left: 0, top: 0, right: 0, bottom: 0 };
    const last = surface.last;
    if (last && (hold || sameAnchor(anchor, last.anchor))) {
      keepOnScreen(view, width, height);
      return;
    }
    const spot = H.clampPlayerPosition(anchor, { width: width, height: height }, view, INSET);
    place(spot.left, spot.top);
    el.card.dataset.placement = spot.placement;
    surface.last = { anchor: Object.assign({}, anchor), side: spot.placement, top: spot.top, bottom: spot.top + height };
  }

  function keepOnScreen(view, width, height) {
    const box = hostEl.getBoundingClientRect();
    const left = clamp(box.left, INSET, view.width - width - INSET);
    let top;
    if (surface.last.side === "below") {
      top = surface.last.top;
      if (top + height > view.height - INSET) cap(view.height - INSET - top);
    } else if (height > view.height - 2 * INSET) {
      cap(view.height - 2 * INSET);
      top = INSET;
    } else {
      top = clamp(box.top, INSET, view.height - height - INSET);
    }
    place(left, top);
  }

  // ---- pin, menu, bubble ----------------------------------------------------

  function togglePin() {
    surface.pinned = !surface.pinned;
    renderPin();
    announceLive(surface.pinned ? "Player pinned — stays open" : "Player unpinned");
    reportSurface();
    schedulePosition();
  }

  function shownItems() {
    return Array.prototype.filter.call(el.menu.querySelectorAll("[role=menuitem]"), function (item) {
      return !item.hidden;
    });
  }

  function openMenu() {
    surface.menuOpen = true;
    el.menu.hidden = false;
    const toggle = el.more.getBoundingClientRect();
    el.menu.style.top = Math.round(toggle.bottom + 6) + "px";
    el.menu.style.right = Math.max(8, Math.round(window.innerWidth - toggle.right)) + "px";
    el.more.setAttribute("aria-expanded", "true");
    const first = shownItems()[0];
    if (first) first.focus();
  }

  function closeMenu(focusToggle) {
    if (!surface.menuOpen) return;
    surface.menuOpen = false;
    el.menu.hidden = true;
    el.more.setAttribute("aria-expanded", "false");
    if (focusToggle) el.more.focus();
  }

  function moveMenuFocus(step) {
    const items = shownItems();
    if (items.length === 0) return;
    const at = items.indexOf(root.activeElement);
    const next = at < 0 ? 0 : (at + step + items.length) % items.length;
    items[next].focus();
  }

  function minimize() {
    if (!card.visible || surface.minimized) return;
    closeMenu(false);
    surface.minimized = true;
    showSurface();
    el.bubble.focus();
    announceLive("Minimized to a bubble");
  }

  function bubbleTap() {
    if (!card.visible || !surface.minimized) return;
    surface.minimized = false;
    surface.parked = { left: INSET, top: INSET };
    showSurface();
    render();
    schedulePosition();
    // The Ask box takes the caret once Ask arrives; until then the card's own
    // first control does, so the keyboard stays in the card.
    el.close.focus();
    requestAnimationFrame(schedulePosition);
    announceLive("Assistant opened");
  }

  // ---- the keyboard -----------------------------------------------------------

  function isTextField(node) {
    if (!node || node.nodeType !== 1) return false;
    if (node.isContentEditable) return true;
    if (node.tagName === "TEXTAREA") return true;
    if (node.tagName !== "INPUT") return false;
    const type = (node.getAttribute("type") || "text").toLowerCase();
    return ["text", "search", "email", "url", "tel", "password", "number"].indexOf(type) >= 0;
  }

  function isField(node) {
    return isTextField(node) || (node && (node.tagName === "SELECT" || node.tagName === "INPUT"));
  }

  // Ask and the AI actions offer no key until they arrive in the card.
  function actionAvailable(id) {
    if (id === "listen") return Boolean(card.text);
    return false;
  }

  function runAction(id) {
    if (id === "listen") onPrimary();
  }

  const takenKeys = new WeakSet();

  function singleKey(event) {
    if (takenKeys.has(event)) return;
    if (!card.visible || surface.minimized) return;
    const settings = card.settings;
    if (!isRecord(settings) || settings.hotkeysEnabled === false) return;
    if (event.repeat || event.ctrlKey || event.metaKey || event.altKey || event.shiftKey) return;
    if (isTextField(document.activeElement) || (root && isTextField(root.activeElement))) return;
    const id = H.hotkeyAction(event.key, settings);
    if (!id || !actionAvailable(id)) return;
    takenKeys.add(event);
    event.preventDefault();
    event.stopImmediatePropagation();
    runAction(id);
  }

  // The window sees every key first.
  function onWindowKey(event) {
    if (root && isTextField(root.activeElement)) {
      // Typing in the card's fields goes no further than the window.
      event.stopPropagation();
      if (event.type !== "keydown" || event.key !== "Escape") return;
      if (root.activeElement === el.editBox) setEditing(false);
      else closePlayer();
      return;
    }
    if (event.type === "keydown") singleKey(event);
  }

  function onDocumentKey(event) {
    singleKey(event);
    if (event.key !== "Escape" || !card.visible) return;
    if (root && root.activeElement) return;
    closePlayer();
  }

  function onCardKey(event) {
    const target = event.composedPath()[0];
    if (event.key === "Escape" && !surface.minimized) {
      event.stopPropagation();
      if (surface.menuOpen) closeMenu(true);
      else closePlayer();
      return;
    }
    if (surface.menuOpen && (event.key === "ArrowDown" || event.key === "ArrowUp")) {
      event.preventDefault();
      moveMenuFocus(event.key === "ArrowDown" ? 1 : -1);
      return;
    }
    if (isField(target)) event.stopPropagation();
  }

  // ---- pointers -------------------------------------------------------------

  const HEADER_CONTROLS = ["BUTTON", "A", "INPUT", "SELECT", "TEXTAREA"];

  function onHeaderDown(event) {
    if (event.button !== 0) return;
    for (const node of event.composedPath()) {
      if (node === el.header) break;
      if (node.nodeType !== 1) continue;
      if (HEADER_CONTROLS.indexOf(node.tagName) >= 0 || node.getAttribute("role") === "menu" || node.classList.contains("tip")) return;
    }
    event.preventDefault();
    headerPress = { id: event.pointerId, x: event.clientX, y: event.clientY };
  }

  function startWindowMove(press) {
    const host = seam();
    // A host that cannot move its window keeps the card still.
    if (host && typeof host.dragWindow === "function") host.dragWindow({ x: press.x, y: press.y });
  }

  function onWindowPointerMove(event) {
    if (headerPress && event.pointerId === headerPress.id) {
      if ((event.buttons & 1) === 0) {
        headerPress = null;
      } else if (H.headerDragStarts(event.clientX - headerPress.x, event.clientY - headerPress.y)) {
        const press = headerPress;
        headerPress = null;
        startWindowMove(press);
      }
    }
    if (bubblePress && event.pointerId === bubblePress.id) {
      if (H.bubbleDragStarts(event.clientX - bubblePress.x, event.clientY - bubblePress.y)) {
        const press = bubblePress;
        bubblePress = null;
        try {
          el.bubble.releasePointerCapture(press.id);
        } catch (_) {
          // already released
        }
        startWindowMove(press);
      }
    }
  }

  function onWindowPointerEnd(event) {
    if (headerPress && event.pointerId === headerPress.id) headerPress = null;
    if (bubblePress && event.pointerId === bubblePress.id) {
      bubblePress = null;
      if (event.type === "pointerup") bubbleTap();
    }
  }

  function onBubbleDown(event) {
    if (event.button !== 0) return;
    event.preventDefault();
    bubblePress = { id: event.pointerId, x: event.clientX, y: event.clientY };
    try {
      el.bubble.setPointerCapture(event.pointerId);
    } catch (_) {
      // a synthetic pointer cannot be captured; window listeners still follow it
    }
  }

  function onWindowPointerDown(event) {
    if (!built) return;
    if (event.target === hostEl || hostEl.contains(event.target)) return;
    pressedElsewhere();
  }

  function onCardPointerDown(event) {
    if (!surface.menuOpen) return;
    const path = event.composedPath();
    if (path.indexOf(el.menu) < 0 && path.indexOf(el.more) < 0) closeMenu(false);
  }

  // ---- host messages ----------------------------------------------------------

  function onHostMessage(message) {
    if (!isRecord(message) || typeof message.type !== "string") return;
    switch (message.type) {
      case "KELTO_SHOW_TEXT": {
        const text = H.cutText(message.text);
        if (text.trim() === "") return;
        applyTextPayload(text, "host");
        return;
      }
      case "KELTO_ASK_OPEN":
        applyTextPayload("", "ask");
        return;
      case "KELTO_SETTINGS_UPDATED":
        settingsArrived(message.settings, true);
        return;
      case "KELTO_PLAYBACK_STATE":
        setPlaybackState(message);
        return;
      case "KELTO_PRESSED_OUTSIDE":
        pressedElsewhere();
        return;
      default:
    }
  }

  // ---- building ---------------------------------------------------------------

  const MARK =
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2.6" stroke-linecap="round" aria-hidden="true">' +
    '<path d="M17 6.8A7 7 0 1 0 17 17.2"/><path d="M12 9v6"/></svg>';
  const PIN =
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">' +
    '<path d="M9 4h6l-1 6 3 3H7l3-3z"/><path d="M12 13v7"/></svg>';
  const CLOSE =
    '<svg viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" aria-hidden="true">' +
    '<path d="M6 6l12 12M18 6L6 18"/></svg>';

  const MARKUP =
    '<div class="root">' +
    '<section class="card" role="region" aria-label="Text-to-speech player" data-state="idle" data-mode="text" data-listen="on" data-placement="below">' +
    '<header class="header">' +
    '<button class="hbtn back" type="button" aria-label="Back" hidden>‹</button>' +
    '<button class="hbtn forward" type="button" aria-label="Forward" hidden>›</button>' +
    '<span class="mark">' + MARK + '</span><span class="label">Selected text</span>' +
    '<button class="hbtn pin" type="button" data-feature="pin" aria-pressed="false">' + PIN + '</button>' +
    '<button class="hbtn more" type="button" aria-label="More options" title="More" aria-haspopup="menu" aria-expanded="false">⋯</button>' +
    '<button class="hbtn close" type="button" aria-label="Close player" title="Close">' + CLOSE + '</button>' +
    '</header>' +
    '<div class="body">' +
    '<div class="textblock">' +
    '<button class="edit" type="button" title="Edit text" aria-label="Edit text">✎</button>' +
    '<p class="text" dir="auto"></p>' +
    '<textarea class="editbox" maxlength="5000" aria-label="Edit text" dir="auto" hidden></textarea>' +
    '<p class="hint" hidden>Editing — tap ✓ or press Esc when you\'re done.</p>' +
    '<button class="more-text" type="button" aria-expanded="false" hidden>Show more</button>' +
    '</div>' +
    '<div class="setup" hidden><p class="setup-title"></p><p class="setup-text"></p>' +
    '<button class="setup-button" type="button"><span class="setup-label"></span><span aria-hidden="true">→</span></button></div>' +
    '<div class="status"><span class="bars" aria-hidden="true"><i></i><i></i><i></i><i></i><i></i></span>' +
    '<span class="status-text"></span><select class="speed" aria-label="Playback speed"></select></div>' +
    '<div class="message" role="alert" hidden></div>' +
    '<div class="progress"><label class="sr" for="kelto-position">Speech position</label>' +
    '<input class="range" id="kelto-position" type="range" min="0" max="1" step="any" value="0" disabled>' +
    '<span class="elapsed">0:00</span><span class="total">0:00</span></div>' +
    '<div class="controls"><button class="primary" type="button" aria-label="Listen to selected text">' +
    '<span class="glyph" aria-hidden="true">▶</span><span class="primary-label">Listen</span></button>' +
    '<button class="stop" type="button" aria-label="Stop speech" title="Stop">■</button></div>' +
    '<div class="ai-zone" hidden></div>' +
    '<div class="ask-box" hidden></div>' +
    '</div>' +
    '</section>' +
    '<div class="live sr" aria-live="polite" aria-atomic="true"></div>' +
    '<div class="menu" role="menu" hidden>' +
    '<button role="menuitem" type="button" data-item="minimize">Minimize to a bubble</button>' +
    '<div class="separator" role="separator"></div>' +
    '<button role="menuitem" type="button" data-item="settings" aria-label="Open Corvanth settings">Settings…</button>' +
    '</div>' +
    '<button class="bubble" type="button" aria-label="Open the Corvanth player again" hidden>' +
    MARK + '<span class="bubble-label">Corvanth</span></button>' +
    '</div>';

  function styleText() {
    const font = "system-ui,-apple-system,'Segoe UI',Roboto,'Helvetica Neue',Arial,sans-serif";
    let css =
      T.css(".root") +
      "[hidden]{display:none !important}" +
      ".root{font:500 13px/1.4 " + font + ";color:var(--text);direction:ltr}" +
      "button,select,input,textarea{font-family:" + font + "}" +
      ".card{box-sizing:border-box;width:100%;max-height:calc(100vh - 24px);overflow-y:auto;overflow-x:hidden;" +
      "scrollbar-width:thin;scrollbar-color:var(--scrollbar) transparent;background:var(--surface);" +
      "border:1px solid var(--line);border-radius:16px;box-shadow:var(--shadow);color:var(--text);" +
      "animation:kelto-card-in 150ms ease-out both;transform-origin:top center}" +
      ".card[data-placement=beside]{transform-origin:center}" +
      "@keyframes kelto-card-in{from{opacity:0;transform:translateY(5px)}to{opacity:1;transform:none}}" +
      "@media (prefers-reduced-motion: reduce){.card{animation:none}}" +
      ".root[data-opaque] .card{border-color:transparent;border-radius:0;box-shadow:none}" +
      ".root[data-opaque] .bubble{box-shadow:none}" +
      ".header{position:sticky;top:0;z-index:2;display:flex;align-items:center;gap:2px;min-height:50px;" +
      "box-sizing:border-box;padding:5px 6px 5px 14px;background:var(--surface);cursor:grab;" +
      "user-select:none;-webkit-user-select:none}" +
      ".hbtn{flex:none;width:40px;height:40px;border-radius:11px;border:0;padding:0;background:transparent;" +
      "color:var(--muted);display:inline-grid;place-items:center;cursor:pointer;font-size:18px;line-height:1}" +
      ".hbtn svg{width:18px;height:18px}.hbtn:hover{background:var(--fill-hover);color:var(--text)}" +
      ".hbtn[aria-pressed=true]{background:rgba(34,147,253,.18);color:var(--accent)}" +
      ".mark{flex:none;width:15px;height:15px;color:var(--accent);display:inline-grid}.mark svg{width:15px;height:15px}" +
      ".label{flex:1;min-width:0;margin-left:7px;font-size:12px;font-weight:600;color:var(--muted);" +
      "white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
      ".body{padding:2px 16px 16px}" +
      ".textblock{position:relative}" +
      ".text{margin:0;padding-right:30px;font:400 15px/1.5 " + font + ";white-space:pre-wrap;" +
      "overflow-wrap:anywhere;word-break:break-word;unicode-bidi:plaintext;user-select:text;-webkit-user-select:text}" +
      ".text:not(.expanded){display:-webkit-box;-webkit-box-orient:vertical;-webkit-line-clamp:3;overflow:hidden}" +
      ".text.expanded{max-height:178px;overflow-y:auto;scrollbar-width:thin}" +
      ".word{border-radius:3px;cursor:pointer;transition:background-color 110ms,color 110ms}" +
      ".word:hover{background:rgba(34,147,253,.22)}" +
      ".word.spoken{background:var(--accent);color:var(--on-accent)}" +
      ".word:focus-visible{outline:2px solid var(--accent);outline-offset:1px}" +
      ".edit{position:absolute;top:0;right:0;width:28px;height:28px;border:0;border-radius:8px;" +
      "background:transparent;color:var(--muted);cursor:pointer;font-size:15px}" +
      ".edit:hover{background:var(--fill-hover);color:var(--text)}" +
      ".editbox{display:block;width:100%;box-sizing:border-box;min-height:96px;max-height:178px;resize:vertical;" +
      "font:400 15px/1.5 " + font + ";color:var(--text);background:var(--fill);border:1px solid var(--line);" +
      "border-radius:10px;padding:8px 34px 8px 10px}" +
      ".hint{margin:6px 0 0;font-size:12px;color:var(--muted)}" +
      ".more-text{border:0;background:none;padding:4px 0 0;color:var(--accent);font-weight:600;font-size:12px;cursor:pointer}" +
      ".setup{margin-top:12px;padding:12px;border-radius:12px;background:var(--fill);border:1px solid var(--border-soft)}" +
      ".setup-title{margin:0;font-size:14px;font-weight:700}" +
      ".setup-text{margin:4px 0 10px;color:var(--muted)}" +
      ".setup-button{display:inline-flex;gap:8px;align-items:center;min-height:38px;padding:0 14px;border:0;" +
      "border-radius:10px;background:var(--accent);color:var(--on-accent);font-weight:600;cursor:pointer}" +
      ".status{display:flex;align-items:center;gap:8px;margin-top:12px}" +
      ".bars{display:inline-flex;align-items:center;gap:2px;height:14px}" +
      ".bars i{display:block;width:3px;height:14px;border-radius:2px;background:var(--accent);transform:scaleY(.35)}" +
      ".card[data-state=loading] .bars i,.card[data-state=playing] .bars i{animation:kelto-bar 720ms ease-in-out infinite alternate}" +
      ".bars i:nth-child(2){animation-delay:-140ms}.bars i:nth-child(3){animation-delay:-280ms}" +
      ".bars i:nth-child(4){animation-delay:-420ms}.bars i:nth-child(5){animation-delay:-560ms}" +
      "@keyframes kelto-bar{from{transform:scaleY(.35)}to{transform:scaleY(1)}}" +
      "@media (prefers-reduced-motion: reduce){.bars i{animation:none !important}}" +
      ".status-text{flex:1;min-width:0;font-size:12px;color:var(--muted);white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
      ".speed{flex:none;border:1px solid var(--line);border-radius:8px;background:var(--fill);color:var(--text);" +
      "font-size:12px;padding:3px 4px}" +
      ".message{margin-top:10px;padding:8px 10px;border-radius:10px;background:var(--info-soft);color:var(--info)}" +
      ".card[data-state=error] .message{background:var(--error-soft);color:var(--error)}" +
      ".progress{display:flex;align-items:center;gap:8px;margin-top:10px;font-size:12px;color:var(--muted);" +
      "font-variant-numeric:tabular-nums}" +
      // The filled share is drawn by the card, the same in every engine.
      ".range{flex:1;min-width:0;margin:0;height:4px;border-radius:2px;-webkit-appearance:none;appearance:none;" +
      "background:linear-gradient(to right,var(--accent) var(--filled,0%),var(--track) var(--filled,0%))}" +
      ".range::-webkit-slider-thumb{-webkit-appearance:none;width:12px;height:12px;border:0;border-radius:50%;background:var(--accent)}" +
      ".range:disabled::-webkit-slider-thumb{background:var(--muted)}" +
      ".controls{display:flex;gap:8px;margin-top:12px}" +
      ".primary{flex:1;min-height:42px;display:inline-flex;align-items:center;justify-content:center;gap:8px;" +
      "border:0;border-radius:10px;background:var(--accent);color:var(--on-accent);font-size:14px;font-weight:600;cursor:pointer}" +
      ".primary:hover{background:var(--accent-hover)}.primary:disabled{opacity:.5;cursor:default}" +
      ".stop{flex:none;width:40px;height:40px;border:1px solid var(--line);border-radius:10px;" +
      "background:var(--fill);color:var(--text);cursor:pointer}" +
      ".sr{position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}" +
      ".menu{position:fixed;z-index:3;min-width:200px;max-height:min(70vh,440px);overflow-y:auto;box-sizing:border-box;" +
      "padding:6px;background:var(--surface);border:1px solid var(--line);border-radius:12px;box-shadow:var(--shadow)}" +
      ".menu [role=menuitem]{display:block;width:100%;text-align:left;border:0;border-radius:8px;background:none;" +
      "color:var(--text);font-size:13px;font-weight:500;padding:8px 10px;cursor:pointer}" +
      ".menu [role=menuitem]:hover,.menu [role=menuitem]:focus{background:var(--fill-hover);outline:none}" +
      ".menu .separator{height:1px;margin:6px 4px;background:var(--line)}" +
      ".bubble{display:grid;place-items:center;width:56px;height:56px;border-radius:50%;border:0;padding:0;" +
      "background:linear-gradient(140deg,#0166E2,#2293FD);color:#FFFFFF;cursor:grab;" +
      "box-shadow:0 10px 24px rgba(3,11,59,.35)}" +
      ".bubble svg{width:28px;height:28px}" +
      ".bubble:focus-visible{outline:2px solid #2293FD;outline-offset:3px}" +
      "button:focus-visible{outline:2px solid var(--accent);outline-offset:2px}";
    const host = seam();
    if (host && host.cardInWindow === true) css += T.fittedShadow(".root") + T.fittedBubble(".bubble");
    return css;
  }

  // A control of a feature the host marks false is hidden; a separator shows
  // only between shown items, and only the first of several in a row.
  function applyFeatures() {
    const offered = features();
    for (const node of root.querySelectorAll("[data-feature]")) {
      if (offered[node.dataset.feature] === false) node.hidden = true;
    }
    let shownBefore = false;
    let pending = null;
    for (const node of el.menu.children) {
      if (node.getAttribute("role") === "separator") {
        node.hidden = true;
        if (shownBefore && !pending) pending = node;
      } else if (!node.hidden) {
        if (pending) pending.hidden = false;
        pending = null;
        shownBefore = true;
      }
    }
  }

  function build() {
    if (built) return;
    built = true;
    hostEl = document.createElement("div");
    hostEl.id = "kelto-extension-player";
    hostEl.setAttribute("data-kelto-extension-ui", "");
    hostEl.style.cssText =
      "all:initial !important;position:fixed !important;z-index:2147483647 !important;top:0 !important;" +
      "left:0 !important;width:" + PLAYER_HOST_WIDTH + " !important;max-width:calc(100vw - 24px) !important;" +
      "color-scheme:dark !important;direction:ltr !important;unicode-bidi:isolate !important;" +
      "pointer-events:auto !important;isolation:isolate !important;display:none !important";
    hostEl.hidden = true;
    root = hostEl.attachShadow({ mode: "closed" });
    const style = document.createElement("style");
    style.textContent = styleText();
    root.appendChild(style);
    const holder = document.createElement("template");
    holder.innerHTML = MARKUP;
    root.appendChild(holder.content);
    const find = function (selector) {
      return root.querySelector(selector);
    };
    Object.assign(el, {
      root: find(".root"),
      card: find(".card"),
      header: find(".header"),
      label: find(".label"),
      pin: find(".pin"),
      more: find(".more"),
      close: find(".close"),
      body: find(".body"),
      textBlock: find(".textblock"),
      edit: find(".edit"),
      text: find(".text"),
      editBox: find(".editbox"),
      hint: find(".hint"),
      moreText: find(".more-text"),
      setup: find(".setup"),
      setupTitle: find(".setup-title"),
      setupText: find(".setup-text"),
      setupLabel: find(".setup-label"),
      setupButton: find(".setup-button"),
      status: find(".status"),
      statusText: find(".status-text"),
      speed: find(".speed"),
      message: find(".message"),
      progress: find(".progress"),
      range: find(".range"),
      elapsed: find(".elapsed"),
      total: find(".total"),
      controls: find(".controls"),
      primary: find(".primary"),
      glyph: find(".glyph"),
      primaryLabel: find(".primary-label"),
      stop: find(".stop"),
      aiZone: find(".ai-zone"),
      askBox: find(".ask-box"),
      live: find(".live"),
      menu: find(".menu"),
      bubble: find(".bubble"),
    });
    document.documentElement.appendChild(hostEl);
    if (typeof MutationObserver === "function") {
      new MutationObserver(applyGround).observe(document.documentElement, {
        attributes: true,
        attributeFilter: ["data-opaque"],
      });
    }
    applyFeatures();
    fillSpeed();
    applyTheme();
    bindControls();
    try {
      window.matchMedia("(prefers-color-scheme: dark)").addEventListener("change", function () {
        const theme = isRecord(card.settings) ? card.settings.theme : undefined;
        if (theme !== "light" && theme !== "dark") applyTheme();
      });
    } catch (_) {
      // no system preference to follow
    }
    render();
    send({ type: "KELTO_GET_PUBLIC_SETTINGS" }, function (answer) {
      if (!isRecord(answer) || answer.ok === false) return;
      settingsArrived(isRecord(answer.settings) ? answer.settings : answer, false);
    });
  }

  function bindControls() {
    el.primary.addEventListener("click", onPrimary);
    el.stop.addEventListener("click", stopPlayback);
    el.close.addEventListener("click", closePlayer);
    el.pin.addEventListener("click", togglePin);
    el.more.addEventListener("click", function () {
      if (surface.menuOpen) closeMenu(false);
      else openMenu();
    });
    el.menu.addEventListener("click", function (event) {
      const item = event.target.closest("[data-item]");
      if (!item) return;
      if (item.dataset.item === "minimize") {
        minimize();
      } else if (item.dataset.item === "settings") {
        closeMenu(false);
        send({ type: "KELTO_OPEN_OPTIONS" });
      }
    });
    el.setupButton.addEventListener("click", function () {
      send({ type: "KELTO_OPEN_SETUP" });
    });
    el.edit.addEventListener("click", function () {
      setEditing(!card.editing);
    });
    el.editBox.addEventListener("input", onEditInput);
    el.moreText.addEventListener("click", function () {
      setExpanded(!card.expanded);
      schedulePosition();
    });
    el.speed.addEventListener("change", onSpeedChange);
    el.range.addEventListener("input", function () {
      scrubbing = true;
      card.currentTime = Number(el.range.value) || 0;
      renderProgress();
    });
    el.range.addEventListener("change", function () {
      scrubbing = false;
      card.currentTime = Number(el.range.value) || 0;
      if (card.requestId && card.duration > 0) sendControl("seek", card.currentTime);
      renderProgress();
    });
    el.text.addEventListener("click", function (event) {
      const node = event.target.closest(".word");
      if (!node || selectedText() !== "") return;
      const word = card.wordList[Number(node.dataset.index)];
      if (word) jumpToWord(word);
    });
    el.text.addEventListener("keydown", function (event) {
      if (event.key !== "Enter" && event.key !== " ") return;
      const node = event.target.closest(".word");
      const word = node ? card.wordList[Number(node.dataset.index)] : null;
      if (!word) return;
      event.preventDefault();
      jumpToWord(word);
    });
    el.header.addEventListener("pointerdown", onHeaderDown);
    el.bubble.addEventListener("pointerdown", onBubbleDown);
    el.bubble.addEventListener("keydown", function (event) {
      if (event.key !== "Enter" && event.key !== " ") return;
      event.preventDefault();
      bubbleTap();
    });
    el.root.addEventListener("keydown", onCardKey);
    el.root.addEventListener("pointerdown", onCardPointerDown);
  }

  // ---- start-up ---------------------------------------------------------------

  window.addEventListener("keydown", onWindowKey, true);
  window.addEventListener("keyup", onWindowKey, true);
  document.addEventListener("keydown", onDocumentKey);
  window.addEventListener("pointerdown", onWindowPointerDown, true);
  window.addEventListener("pointermove", onWindowPointerMove, true);
  window.addEventListener("pointerup", onWindowPointerEnd, true);
  window.addEventListener("pointercancel", onWindowPointerEnd, true);
  const onWindowChange = function () {
    closeMenu(false);
    schedulePosition();
  };
  window.addEventListener("resize", onWindowChange);
  window.addEventListener("scroll", onWindowChange);
  window.addEventListener("pagehide", function () {
    sendControl("stop");
  });

  const host = seam();
  if (host && typeof host.onMessage === "function") host.onMessage(onHostMessage);
  if (document.documentElement) build();
  else document.addEventListener("DOMContentLoaded", build, { once: true });
})();
