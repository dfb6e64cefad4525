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
// Below the reading controls: the AI zone (preset actions and their answer),
// the Ask conversation with its composer, the "Ask about" windows of an Ask
// card, dictation into a composer, the focus view, and parts of answers taken
// as new text with Back and Forward between them. Answers are shown through
// KeltoFormat; everything else from outside is set as text.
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
    // The person chose "Show less": the lit word does not open the text again.
    keptShort: false,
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
    frameAsk: false,
    dived: false,
  };

  let built = false;
  let hostEl = null;
  let root = null;
  const el = {};
  let timedStarts = [];
  let timedWords = [];
  // The lit word runs on between the engine's reports (four a second), and
  // changes when the voice reaches the next word's start.
  const wordClock = globalThis.KeltoWordClock ? globalThis.KeltoWordClock.createWordClock() : null;
  let wordTimer = 0;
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

  // What is read aloud: the card's text, or an answer.
  function speakingSubject() {
    return card.requestId && card.speakingText !== "" && card.speakingText !== card.text ? "answer" : "selection";
  }

  function announceState(state) {
    if (state === announcedState) return;
    announcedState = state;
    const sentence = H.stateAnnouncement(state, speakingSubject());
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

  // A card on fresh text: ready to listen, or the set-up card.
  function freshState() {
    if (configured()) {
      card.playback = "idle";
      card.error = "";
      card.errorCode = "";
    } else {
      toUnconfigured();
    }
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
    if (wordClock) wordClock.seek(time);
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
      return replayFromStart();
    } else {
      return speakText(card.text);
    }
    render();
    announceState(card.playback);
  }

  // A finished text read again from its start, on the track the card has.
  function replayFromStart() {
    sendControl("replay");
    card.currentTime = 0;
    if (wordClock) wordClock.report(0, false);
    card.playback = "playing";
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
    if (wordClock) wordClock.report(card.currentTime, state === "playing");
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
    syncReadButtons(false);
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
    clearTimeout(wordTimer);
    wordTimer = 0;
    if (spoken && card.requestId && card.speakingText === card.text) {
      let time = card.currentTime;
      if (wordClock) {
        wordClock.setRate(card.playbackRate);
        if (card.playback === "playing") time = wordClock.position();
        else wordClock.pause();
      }
      index = H.wordIndexAt(timedStarts, time);
      if (wordClock && card.playback === "playing" && !wordClock.running()) {
        // Until the voice is heard moving the lit word does not move on: a
        // start lights nothing before the first sound.
        let lit = -1;
        for (let i = 0; i < timedWords.length && lit < 0; i++) if (timedWords[i].index === card.currentWord) lit = i;
        index = Math.min(index, lit);
      }
      const wait = wordClock && index + 1 < timedStarts.length ? wordClock.msUntil(timedStarts[index + 1]) : Infinity;
      if (wait !== Infinity) wordTimer = setTimeout(highlight, wait);
    }
    const next = index >= 0 ? timedWords[index] : null;
    const previous = card.currentWord >= 0 ? card.wordList[card.currentWord] : null;
    const nextIndex = next ? next.index : -1;
    if (nextIndex === card.currentWord) return;
    if (previous) previous.el.classList.remove("spoken");
    card.currentWord = nextIndex;
    if (!next) return;
    next.el.classList.add("spoken");
    const box = el.text;
    const top = next.el.offsetTop - box.offsetTop;
    const bottom = top + next.el.offsetHeight;
    if (!card.expanded && !card.keptShort && bottom > box.clientHeight + 1) {
      // The voice went past the three lines shown: the whole text shows, so
      // the lit word never goes out of sight (unless the person chose less).
      setExpanded(true);
      updateExpandButton();
      schedulePosition();
    }
    if (card.expanded) {
      // Just enough scroll to show the word, 8 px to spare.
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
    // The filled share is the size of a fixed fill, not a custom property:
    // WebKit kept memory for each change of a custom property set here,
    // four a second while a track plays, and gave none of it back.
    el.range.style.backgroundSize = (length > 0 ? (position / length) * 100 : 0) + "% 100%";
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

    const view = H.stateView(state, card.errorCode, Boolean(card.requestId), speakingSubject());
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
    renderProgress();
    renderPin();
    renderAi();
    renderSessionNav();
  }

  function updateExpandButton() {
    if (!built) return;
    const overflow = el.text.scrollHeight - el.text.clientHeight > 1;
    el.moreText.hidden = card.editing || !(overflow || card.expanded);
  }

  function setExpanded(expanded) {
    card.expanded = expanded;
    if (expanded) card.keptShort = false;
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
    freshState();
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

  // Without a compositor nothing can be half see-through (the shell marks the
  // page's root data-opaque and cuts the window to what is drawn opaque): the
  // card keeps its edge and corners but drops its shadow and fade.
  function applyGround() {
    el.root.toggleAttribute("data-opaque", document.documentElement.hasAttribute("data-opaque"));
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
    const fresh = H.cutText(text);
    // The same selection shown again keeps its answers and conversation.
    const same = source === "host" && card.visible && card.source === "host" && fresh === card.text;
    if (source !== "dive") emptySessionStack();
    sendControl("stop");
    forgetTrack();
    cancelDictation(false);
    if (!same) {
      closeFocusView(false);
      resetAi();
    }
    if (source !== "dive") surface.last = null;
    card.text = fresh;
    card.source = source;
    if (source !== "ask") card.askAbout = null;
    if (source !== "dive") surface.anchor = { left: 0, top: 0, right: 0, bottom: 0 };
    setExpanded(false);
    card.keptShort = false;
    card.visible = true;
    send({
      type: "KELTO_TRACK",
      event: "player_opened",
      properties: { trigger: source === "ask" ? "shortcut" : "selection" },
    });
    surface.minimized = false;
    setEditing(false);
    layoutWords();
    // Where the placement on the next frame puts a fresh card, so the first
    // size report already fits the window to it.
    if (!surface.pinned && !surface.parked && !surface.dived) place(INSET, INSET);
    freshState();
    announcedState = card.playback;
    render();
    // Shown once it holds the new state: its first size report is the one
    // the window keeps, not the last card's.
    showSurface();
    // At its top, the text's first lines in sight. Only once shown: a hidden
    // card has no boxes to scroll, and the engine gives an element the scroll
    // it had when it is shown again.
    el.card.scrollTop = 0;
    el.text.scrollTop = 0;
    if (card.playback === "idle") announceLive(H.readerReadySentence(source === "ask", card.settings));
    else openSetupCard();
    requestAnimationFrame(function () {
      updateExpandButton();
      schedulePosition();
    });
  }

  function dismissPlayer() {
    if (!card.visible) return;
    closeFocusView(false);
    cancelDictation(false);
    resetAi();
    card.askAbout = null;
    emptySessionStack();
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
    if (focusViewOpen()) {
      closeFocusView(true);
      return;
    }
    // A release that ends a dive, or the paste of a Replace, may land outside.
    const now = Date.now();
    if (now < holdDismissUntil || now < ignoreSelectionUntil) return;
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
    renderAi();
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
      // (scrollHeight is whole pixels: only a card cut short by more than
      // that rounding reports its content's height.)
      const content = el.card.scrollHeight + borders;
      if (content > height + 1) height = content;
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
    placeCard(hold, view, width, height);
    if (surface.frameAsk) {
      surface.frameAsk = false;
      el.card.scrollTop = el.card.scrollHeight;
    }
  }

  function placeCard(hold, view, width, height) {
    // A card showing part of an answer keeps its place, back and forth too.
    if (surface.dived && surface.last) {
      keepOnScreen(view, width, height);
      return;
    }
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
    // Its tooltip would stand over the open menu and the card.
    el.more.removeAttribute("title");
    const first = shownItems()[0];
    if (first) first.focus();
  }

  function closeMenu(focusToggle) {
    if (!surface.menuOpen) return;
    surface.menuOpen = false;
    el.menu.hidden = true;
    el.more.setAttribute("aria-expanded", "false");
    el.more.title = "More";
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
    // The Ask box takes the caret; without Ask the card's own first control
    // does, so the keyboard stays in the card.
    if (askOn()) openAsk(true);
    else el.close.focus();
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

  function actionAvailable(id) {
    if (id === "listen") return Boolean(card.text);
    if (id === "ask") return llmConfigured() && settingsSay("askEnabled", true);
    return llmOn() && Boolean(card.text) && aiActionList().some(function (action) { return action.id === id; });
  }

  function runAction(id) {
    if (id === "listen") {
      onPrimary();
    } else if (id === "ask") {
      openAsk(true);
    } else {
      const action = aiActionList().find(function (item) { return item.id === id; });
      if (action) runAiAction(action.id, action.label);
    }
  }

  const takenKeys = new WeakSet();

  function singleKey(event) {
    if (takenKeys.has(event)) return;
    if (!card.visible || surface.minimized || focusViewOpen()) return;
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
      if (event.type !== "keydown") return;
      if (event.key === "Enter" && !event.shiftKey && !event.isComposing && root.activeElement === el.askInput) {
        event.preventDefault();
        submitAsk();
        return;
      }
      if (event.key !== "Escape") return;
      // A key the card acted on is marked handled: WebKit would otherwise
      // hand it back to a window already hidden, and lose the next key.
      event.preventDefault();
      if (root.activeElement === el.editBox) setEditing(false);
      else if (askAboutList && askAboutList.isOpen()) askAboutList.close(true);
      else closePlayer();
      return;
    }
    if (event.type === "keydown") singleKey(event);
  }

  function onDocumentKey(event) {
    singleKey(event);
    if (event.key !== "Escape" || !card.visible) return;
    if (root && root.activeElement) return;
    event.preventDefault();
    closePlayer();
  }

  function onCardKey(event) {
    const target = event.composedPath()[0];
    if (event.key === "Escape" && !surface.minimized) {
      event.stopPropagation();
      event.preventDefault();
      if (surface.menuOpen) closeMenu(true);
      else if (askAboutList && askAboutList.isOpen()) askAboutList.close(true);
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
    // A press in the focus view is a press in the card.
    if (focusView && focusView.containsEvent(event)) return;
    pressedElsewhere();
  }

  function onCardPointerDown(event) {
    const path = event.composedPath();
    if (path.indexOf(el.dive) < 0) hideDiveChip();
    if (!surface.menuOpen) return;
    if (path.indexOf(el.menu) < 0 && path.indexOf(el.more) < 0) closeMenu(false);
  }

  // ---- AI zone: preset actions and their answers -------------------------------

  const EMPTY_ANSWER = "The AI returned an empty response. Try again.";
  const AI_FAILED = "The AI action could not be completed.";
  const UNREACHABLE = "Couldn\u2019t reach Corvanth. Check your connection.";
  const FLASH_MS = 1400;
  const SELECTION_QUIET_MS = 800;

  function aiIdle() {
    return {
      actionId: null, label: "", prompt: "", askOpen: false, running: false, result: "", error: "", requestId: null,
      thread: [], threadRunning: false, threadError: "", threadRequestId: null,
    };
  }
  card.ai = aiIdle();
  card.askAbout = null;

  let drawnChips = "";
  let shownResult = null;
  let shownAskCard = null;
  let resultFormatter = null;
  let threadShown = [];
  let threadSignatureShown = "";
  let threadOutOfDate = false;
  let readingTurn = null;
  let readSignature = "";
  let askAboutList = null;
  let askDictation = null;
  let ignoreSelectionUntil = 0;

  function newRequestId() {
    return H.makeRequestId(globalThis.crypto);
  }

  // The host stops a run the card no longer waits for, so its stream does
  // not go on to the service's time limit.
  function forgetRun(requestId) {
    if (requestId) send({ type: "KELTO_LLM_CANCEL", requestId: requestId });
  }

  function llmOn() {
    return settingsSay("llmEnabled", true);
  }

  function llmConfigured() {
    return settingsSay("llmConfigured", true);
  }

  function askOn() {
    return llmConfigured() && settingsSay("askEnabled", true);
  }

  function isAskCard() {
    return card.source === "ask";
  }

  function askMode() {
    const mode = isRecord(card.settings) ? card.settings.askMode : "";
    return mode === "session" || mode === "single" ? mode : "thread";
  }

  function memoryMode() {
    return askMode() !== "single";
  }

  function canReplaceSelection() {
    if (isRecord(card.settings) && card.settings.pasteEnabled === false) return false;
    const host = seam();
    try {
      return !!host && !!host.replace && typeof host.replace.available === "function" && host.replace.available() === true;
    } catch (_) {
      return false;
    }
  }

  function aiActionList() {
    return H.aiActionList(card.settings, canReplaceSelection());
  }

  function createAiChip(action) {
    const chip = document.createElement("button");
    chip.type = "button";
    chip.className = "ai-chip";
    chip.dataset.action = action.id;
    chip.textContent = action.label;
    chip.setAttribute("aria-pressed", "false");
    chip.addEventListener("mousedown", function (event) { event.preventDefault(); });
    chip.addEventListener("click", function () { runAiAction(action.id, action.label); });
    return chip;
  }

  function syncAiChips() {
    const list = aiActionList();
    const signature = JSON.stringify(list.map(function (action) { return [action.id, action.label]; }));
    if (signature !== drawnChips) {
      drawnChips = signature;
      el.chips.replaceChildren.apply(el.chips, list.map(createAiChip));
    }
    for (const chip of el.chips.children) {
      chip.setAttribute("aria-pressed", card.ai.running && chip.dataset.action === card.ai.actionId ? "true" : "false");
      chip.disabled = card.ai.running;
    }
    return list;
  }

  function setAiHint(text, kind) {
    el.hint2.hidden = !text;
    el.hintText.textContent = text;
    el.hintButton.textContent = kind === "setup" ? "Finish set-up" : "Open settings";
    el.hintButton.dataset.kind = kind;
  }

  function setRichText(element, raw, formatter) {
    let html = null;
    const format = globalThis.KeltoFormat;
    try {
      if (formatter) html = formatter.toHtml(raw);
      else if (format && typeof format.toHtml === "function") html = format.toHtml(raw);
    } catch (_) {
      html = null;
    }
    if (typeof html === "string") {
      element.classList.add("md-body");
      element.innerHTML = html;
    } else {
      element.classList.remove("md-body");
      element.textContent = raw;
    }
  }

  function newFormatter() {
    const format = globalThis.KeltoFormat;
    return format && typeof format.growing === "function" ? format.growing() : null;
  }

  function renderAi() {
    if (!built) return;
    if (!llmOn()) {
      el.aiZone.hidden = true;
      el.askBox.hidden = true;
      return;
    }
    el.aiZone.hidden = false;
    const configured = llmConfigured();
    const list = syncAiChips();
    const bar = configured && list.length > 0 && !isAskCard();
    el.aiHead.hidden = !bar;
    el.chips.hidden = !bar;
    el.askSection.classList.toggle("flush", !bar);
    const askWanted = settingsSay("askEnabled", true);
    if (!configured) setAiHint("Finish setting up Corvanth to use AI actions.", "setup");
    else if (isAskCard() && !askWanted) setAiHint("Turn on the Ask box in Corvanth's settings to ask a question.", "settings");
    else if (list.length === 0 && !askWanted) setAiHint("Turn on an AI action in Corvanth's settings.", "settings");
    else setAiHint("", "");
    renderResult();
    renderAskParts();
    if (focusViewOpen()) focusView.update(focusModel());
  }

  function renderResult() {
    const ai = card.ai;
    const shown = !isAskCard() && !ai.askOpen && (ai.running || ai.result !== "" || ai.error !== "");
    el.result.hidden = !shown;
    if (!shown) return;
    el.resultTitle.textContent = ai.label || "Result";
    el.resultSpinner.hidden = !ai.running;
    let mode = "rich";
    if (ai.running && ai.result === "") mode = "thinking";
    else if (!ai.running && ai.error !== "") mode = "error";
    const key = mode + "\u0000" + (mode === "error" ? ai.error : ai.result);
    if (key !== shownResult) {
      shownResult = key;
      el.output.classList.toggle("error", mode === "error");
      if (mode === "rich") {
        setRichText(el.output, ai.result, ai.running ? resultFormatter : null);
      } else {
        el.output.classList.remove("md-body");
        el.output.textContent = mode === "error" ? ai.error : "Thinking\u2026";
      }
      // A stream adds at the end: the reader stays at the top of the answer.
      if (!ai.running) el.output.scrollTop = 0;
    }
    el.resultActions.hidden = ai.running;
    const hasResult = !ai.running && ai.result !== "";
    el.readResult.hidden = !hasResult;
    el.copyResult.hidden = !hasResult;
    el.replaceResult.hidden = !(hasResult && !(isRecord(card.settings) && card.settings.pasteEnabled === false));
    const can = canReplaceSelection();
    el.replaceResult.disabled = !can;
    const replaceLabel = can ? "Replace the selected text" : "Can't replace \u2014 the selection isn't an editable field";
    el.replaceResult.setAttribute("aria-label", replaceLabel);
    el.replaceResult.title = replaceLabel;
    el.redo.hidden = ai.running || !ai.actionId;
    const tryAgain = ai.error !== "" && ai.result === "";
    el.redo.textContent = tryAgain ? "Try again" : "\u21BB";
    el.redo.setAttribute("aria-label", tryAgain ? "Try again" : "Regenerate");
    el.redo.title = tryAgain ? "Try again" : "Regenerate";
    el.continueAsk.hidden = !(hasResult && askOn() && memoryMode());
  }

  function aiErrorMessage(answer) {
    const error = isRecord(answer) ? answer.error : undefined;
    if (typeof error === "string" && error !== "") return error;
    if (isRecord(error) && typeof error.message === "string" && error.message !== "") return error.message;
    return AI_FAILED;
  }

  function setAiFailure(text) {
    card.ai.running = false;
    card.ai.result = "";
    card.ai.error = text;
    renderAi();
    revealInScroll(el.result, true);
    schedulePosition();
    announceLive(text);
  }

  function runAiAction(id, label) {
    if (!llmOn() || !card.text) return;
    if (!llmConfigured()) {
      renderAi();
      return;
    }
    const ai = card.ai;
    if (ai.askOpen) {
      cancelDictationOf("popup");
      ai.askOpen = false;
    }
    forgetRun(ai.requestId);
    const requestId = newRequestId();
    const title = typeof label === "string" ? label : "";
    Object.assign(ai, { actionId: id, label: title, prompt: "", result: "", error: "", running: true, requestId: requestId });
    resultFormatter = newFormatter();
    renderAi();
    revealInScroll(el.result, true);
    schedulePosition();
    announceLive(title + "\u2026");
    send({ type: "KELTO_LLM_RUN", requestId: requestId, action: id, text: card.text }, function (answer) {
      if (card.ai.requestId !== requestId) return;
      card.ai.running = false;
      card.ai.requestId = null;
      if (failed(answer)) {
        setAiFailure(aiErrorMessage(answer));
        return;
      }
      const text = typeof answer.text === "string" ? answer.text : "";
      if (text.trim() === "") {
        setAiFailure(EMPTY_ANSWER);
        return;
      }
      card.ai.result = text;
      card.ai.error = "";
      renderAi();
      revealInScroll(el.result, true);
      schedulePosition();
      announceLive(title + " ready");
      if (settingsSay("autoReadResults", true)) speakText(text);
    });
  }

  function handleLlmDelta(requestId, piece) {
    const delta = typeof piece === "string" ? piece : "";
    if (delta === "" || typeof requestId !== "string") return;
    const ai = card.ai;
    if (ai.running && requestId === ai.requestId) {
      // The final answer is at most 5,000 characters; so is what streams.
      ai.result = H.cutText(ai.result + delta);
      renderAi();
      holdPlacementReposition();
    } else if (ai.threadRunning && requestId === ai.threadRequestId) {
      askDelta(delta);
    }
  }

  function regenerateAi() {
    if (card.ai.actionId) runAiAction(card.ai.actionId, card.ai.label);
  }

  function dismissAiResult() {
    const ai = card.ai;
    if (ai.running) forgetRun(ai.requestId);
    Object.assign(ai, { actionId: null, label: "", prompt: "", result: "", error: "", running: false, requestId: null });
    renderAi();
    schedulePosition();
  }

  function resetAi() {
    forgetRun(card.ai.running ? card.ai.requestId : null);
    forgetRun(card.ai.threadRunning ? card.ai.threadRequestId : null);
    card.ai = aiIdle();
    readingTurn = null;
    shownResult = null;
    shownAskCard = null;
    resultFormatter = null;
    if (built) el.askInput.value = "";
  }

  function flash(button, text, after) {
    const before = after === undefined ? button.textContent : after;
    button.textContent = text;
    clearTimeout(button.__flash);
    button.__flash = setTimeout(function () { button.textContent = before; }, FLASH_MS);
  }

  function writeClipboard(text, done) {
    if (typeof text !== "string" || text === "") {
      done(false);
      return;
    }
    const fallback = function () {
      let copied = false;
      const box = document.createElement("textarea");
      box.readOnly = true;
      box.value = text;
      box.style.cssText = "position:fixed;top:-1000px;left:0;opacity:0;";
      root.appendChild(box);
      try {
        box.select();
        copied = document.execCommand("copy") === true;
      } catch (_) {
        copied = false;
      }
      box.remove();
      done(copied);
    };
    const clipboard = globalThis.navigator && globalThis.navigator.clipboard;
    if (!clipboard || typeof clipboard.writeText !== "function") {
      fallback();
      return;
    }
    Promise.resolve().then(function () { return clipboard.writeText(text); }).then(function () { done(true); }, fallback);
  }

  function copyResult() {
    writeClipboard(card.ai.result, function (ok) {
      if (ok) flash(el.copyResult, "\u2713 Copied", "Copy");
      announceLive(ok ? "Result copied to clipboard" : "Copy failed");
    });
  }

  function pasteText(text, done) {
    const finish = typeof done === "function" ? done : function () {};
    if (typeof text !== "string" || text === "") return;
    if (!canReplaceSelection()) {
      announceLive("This selection can't be replaced");
      return;
    }
    ignoreSelectionUntil = Date.now() + SELECTION_QUIET_MS;
    const answered = function (answer) {
      const ok = isRecord(answer) && answer.ok === true;
      if (isRecord(answer) && typeof answer.notice === "string" && answer.notice !== "") showToast(answer.notice);
      announceLive(ok ? "Selection replaced" : "Couldn't replace the selection");
      finish(ok);
    };
    try {
      seam().replace.run(text, answered);
    } catch (_) {
      answered({ ok: false });
    }
  }

  function pasteResult() {
    pasteText(card.ai.result, function (ok) {
      if (ok) flash(el.replaceResult, "\u2713 Replaced", "Replace");
    });
  }

  function readResult() {
    if (card.ai.result) speakText(card.ai.result);
  }

  function continueInAsk() {
    const ai = card.ai;
    if (!ai.result || !memoryMode()) return;
    const question = ai.label.trim() || "This";
    ai.thread = [{ role: "user", text: question }, { role: "model", text: ai.result }];
    Object.assign(ai, {
      threadRunning: false, threadError: "", threadRequestId: null,
      actionId: null, label: "", prompt: "", result: "", error: "", requestId: null, running: false,
    });
    openAsk(true);
    announceLive("Continue the conversation");
  }

  // Brings a part of the card into view on the next frame.
  function revealInScroll(node, topFirst) {
    requestAnimationFrame(function () {
      if (!built || !node || node.hidden || !el.card.contains(node) || node.getClientRects().length === 0) return;
      const frame = el.card.getBoundingClientRect();
      const box = node.getBoundingClientRect();
      const top = frame.top + el.header.offsetHeight;
      const bottom = frame.bottom - (el.askBox.hidden ? 0 : el.askBox.offsetHeight);
      if (topFirst || box.top < top + 10 || box.height > bottom - top - 10) {
        el.card.scrollTop += box.top - (top + 10);
      } else if (box.bottom > bottom) {
        el.card.scrollTop += box.bottom - bottom + 10;
      }
    });
  }

  // ---- Ask ----------------------------------------------------------------------

  function focusAskInput() {
    if (!built || !card.ai.askOpen || el.askBox.hidden || el.askInput.disabled || focusViewOpen()) return;
    el.askInput.focus({ preventScroll: true });
  }

  function frameAsk() {
    surface.frameAsk = true;
    holdPlacementReposition();
  }

  function openAsk(focus) {
    if (!built) return;
    card.ai.askOpen = true;
    renderAi();
    frameAsk();
    if (focus !== false) requestAnimationFrame(focusAskInput);
  }

  function closeAsk() {
    cancelDictationOf("popup");
    card.ai.askOpen = false;
    el.askInput.value = "";
    renderAi();
    holdPlacementReposition();
  }

  function submitAsk() {
    if (card.ai.threadRunning) return;
    const text = el.askInput.value.trim();
    if (text === "") {
      el.askInput.focus();
      return;
    }
    el.askInput.value = "";
    askText(text);
  }

  function askText(question) {
    if (!llmOn()) return;
    if (!card.text && !isAskCard()) return;
    if (!llmConfigured()) {
      renderAi();
      return;
    }
    if (card.ai.threadRunning) return;
    if (askMode() === "single") card.ai.thread = [];
    card.ai.thread.push({ role: "user", text: question });
    runAsk();
  }

  function runAsk() {
    const ai = card.ai;
    const thread = ai.thread;
    if (thread.length === 0 || thread[thread.length - 1].role !== "user") return;
    const question = thread[thread.length - 1].text;
    const history = memoryMode() ? H.askHistory(thread) : [];
    forgetRun(ai.threadRunning ? ai.threadRequestId : null);
    const requestId = newRequestId();
    ai.threadRunning = true;
    ai.threadError = "";
    ai.threadRequestId = requestId;
    const message = { type: "KELTO_LLM_RUN", requestId: requestId, action: "ask", text: card.text, prompt: question };
    if (isAskCard() && card.askAbout) {
      message.askAbout = { generation: card.askAbout.generation, ids: card.askAbout.ticked.slice() };
      if (askAboutList) askAboutList.close(false);
    }
    if (history.length) message.history = history;
    renderAi();
    if (!focusViewOpen()) {
      revealThread();
      frameAsk();
    }
    announceLive("Asking\u2026");
    send(message, function (answer) {
      if (card.ai.threadRequestId !== requestId) return;
      const current = card.ai;
      current.threadRunning = false;
      current.threadRequestId = null;
      const text = !failed(answer) && typeof answer.text === "string" ? answer.text : "";
      if (failed(answer) || text.trim() === "") {
        current.threadError = failed(answer) ? aiErrorMessage(answer) : EMPTY_ANSWER;
        renderAi();
        holdPlacementReposition();
        announceLive(current.threadError);
        focusAskInput();
        return;
      }
      const last = current.thread[current.thread.length - 1];
      if (last && last.role === "model") last.text = text;
      else current.thread.push({ role: "model", text: text });
      current.threadError = "";
      renderAi();
      if (!focusViewOpen()) {
        revealThread();
        frameAsk();
      }
      announceLive("Answer ready");
      focusAskInput();
      if (typeof answer.notice === "string" && answer.notice !== "") showToast(answer.notice);
      if (settingsSay("autoReadResults", true)) toggleReadTurn(current.thread.length - 1);
    });
  }

  function askDelta(delta) {
    const thread = card.ai.thread;
    const last = thread[thread.length - 1];
    if (last && last.role === "model") last.text = H.cutText(last.text + delta);
    else thread.push({ role: "model", text: H.cutText(delta) });
    renderAi();
    if (!focusViewOpen()) holdPlacementReposition();
  }

  function redoAsk() {
    const ai = card.ai;
    if (ai.threadRunning || ai.thread.length === 0) return;
    if (ai.thread[ai.thread.length - 1].role === "model") ai.thread.pop();
    if (ai.thread.length && ai.thread[ai.thread.length - 1].role === "user") runAsk();
    else renderAi();
  }

  function threadSignature() {
    const thread = card.ai.thread;
    const last = thread[thread.length - 1];
    return thread.length + ":" + (last ? last.text.length : 0) + ":" + (card.ai.threadRunning ? "r" : "") + (card.ai.threadError ? "f" : "");
  }

  function conversationShown() {
    const ai = card.ai;
    return (ai.askOpen && ai.thread.length > 0) || ai.threadRunning || ai.threadError !== "";
  }

  function renderAskParts() {
    const ai = card.ai;
    const ask = askOn();
    el.askBox.hidden = !ask;
    el.askEntry.hidden = ai.askOpen;
    el.askEntryLabel.textContent = ai.thread.length ? "Resume the conversation" : "Ask a question";
    el.askOpenPart.hidden = !ai.askOpen;
    el.askOpenHead.hidden = isAskCard();
    el.askInput.placeholder = isAskCard() ? "Ask anything\u2026"
      : dictationAvailable() ? "Ask about the selection\u2026" : "Ask anything about the selection\u2026";
    el.askInput.disabled = ai.threadRunning;
    el.askSend.disabled = ai.threadRunning;
    if (askAboutList) askAboutList.update(askAboutModel());
    renderDictationStrip();
    const shown = ask && conversationShown();
    // An Ask card shows nothing above its composer but the windows until the
    // first question.
    el.askSection.hidden = !(ask && (shown || ai.thread.length > 0 || (ai.askOpen && !isAskCard())));
    el.askExpand.hidden = !(ask && focusViewAvailable() && (ai.askOpen || ai.thread.length > 0));
    const threadMode = askMode() === "thread";
    el.thread.hidden = !shown || !threadMode;
    el.threadStatus.hidden = !shown || !threadMode || !(ai.threadRunning || ai.threadError);
    el.askCard.hidden = !shown || threadMode;
    if (focusViewOpen()) {
      threadOutOfDate = true;
      return;
    }
    drawConversation();
  }

  function drawConversation() {
    threadOutOfDate = false;
    if (!el.thread.hidden) renderAiThread();
    if (!el.askCard.hidden) renderAskCard();
    syncReadButtons(true);
  }

  function threadTools(role) {
    const tools = document.createElement("div");
    tools.className = "turn-tools";
    const add = function (kind, label, text) {
      const button = document.createElement("button");
      button.type = "button";
      button.className = "turn-tool";
      button.dataset.tool = kind;
      button.setAttribute("aria-label", label);
      button.title = label;
      button.textContent = text;
      tools.appendChild(button);
      return button;
    };
    const made = { tools: tools, read: null, replace: null };
    if (role === "model") made.read = add("read", "Read aloud", "\u25B6");
    add("copy", "Copy", "Copy");
    if (role === "model") made.replace = add("replace", "Replace the selected text", "Replace");
    return made;
  }

  // An answer still streaming is formatted piece by piece; a finished one
  // whole, since the final text may differ from what the pieces built.
  function paintTurn(entry, streaming) {
    if (entry.role === "user") entry.bubble.textContent = entry.text;
    else setRichText(entry.bubble, entry.text, streaming ? entry.formatter : null);
  }

  function renderAiThread() {
    const thread = card.ai.thread;
    const plan = globalThis.KeltoFocusView
      ? globalThis.KeltoFocusView.planUpdate(threadShown, thread)
      : { removeFrom: 0, repaint: [], append: thread.length };
    for (const entry of threadShown.splice(plan.removeFrom)) entry.node.remove();
    const streamingAt = card.ai.threadRunning ? thread.length - 1 : -1;
    for (const index of plan.repaint) {
      threadShown[index].text = thread[index].text;
      paintTurn(threadShown[index], index === streamingAt);
    }
    for (let i = plan.removeFrom; i < thread.length; i += 1) {
      const turn = thread[i];
      const node = document.createElement("div");
      node.className = "turn " + (turn.role === "user" ? "turn-user" : "turn-model");
      const bubble = document.createElement("div");
      bubble.className = turn.role === "user" ? "turn-bubble" : "turn-bubble ai-thread-answer";
      bubble.setAttribute("dir", "auto");
      const tools = threadTools(turn.role);
      node.append(bubble, tools.tools);
      const entry = { role: turn.role, text: turn.text, node: node, bubble: bubble, read: tools.read, replace: tools.replace, formatter: newFormatter() };
      paintTurn(entry, i === streamingAt);
      threadShown.push(entry);
      el.threadList.appendChild(node);
    }
    const replaceable = canReplaceSelection();
    for (const entry of threadShown) if (entry.replace) entry.replace.hidden = !replaceable;
    const ai = card.ai;
    el.threadStatusText.textContent = ai.threadRunning ? "Thinking\u2026" : ai.threadError;
    el.threadStatus.classList.toggle("error", !ai.threadRunning && ai.threadError !== "");
    el.threadRetry.hidden = ai.threadRunning || ai.threadError === "";
    const signature = threadSignature();
    if (signature !== threadSignatureShown) {
      threadSignatureShown = signature;
      let newest = null;
      for (let i = threadShown.length - 1; i >= 0; i -= 1) {
        if (threadShown[i].role === "user") {
          newest = threadShown[i];
          break;
        }
      }
      el.threadList.scrollTop = newest ? Math.max(0, newest.node.offsetTop - el.threadList.offsetTop) : 0;
    }
  }

  function latestExchange() {
    const thread = card.ai.thread;
    const last = thread[thread.length - 1];
    if (!last) return { question: "", answer: "" };
    if (last.role === "model") return { question: thread.length > 1 ? thread[thread.length - 2].text : "", answer: last.text };
    return { question: last.text, answer: "" };
  }

  function renderAskCard() {
    const ai = card.ai;
    const latest = latestExchange();
    el.askCardTitle.textContent = latest.question;
    let mode = "rich";
    if (ai.threadRunning) mode = "thinking";
    else if (ai.threadError) mode = "error";
    const key = mode + "\u0000" + (mode === "error" ? ai.threadError : mode === "rich" ? latest.answer : "");
    if (key !== shownAskCard) {
      shownAskCard = key;
      el.askCardBody.classList.toggle("error", mode === "error");
      if (mode === "rich") {
        setRichText(el.askCardBody, latest.answer, null);
      } else {
        el.askCardBody.classList.remove("md-body");
        el.askCardBody.textContent = mode === "error" ? ai.threadError : "Thinking\u2026";
      }
      el.askCardBody.scrollTop = 0;
    }
    const answered = !ai.threadRunning && latest.answer !== "";
    el.askCardTools.hidden = ai.threadRunning;
    el.askCardRead.hidden = !answered;
    el.askCardCopy.hidden = !answered;
    el.askCardRedo.hidden = ai.threadRunning || !(answered || ai.threadError);
    const tryAgain = ai.threadError !== "" && latest.answer === "";
    el.askCardRedo.textContent = tryAgain ? "Try again" : "\u21BB";
    el.askCardRedo.setAttribute("aria-label", tryAgain ? "Try again" : "Regenerate");
  }

  function revealThread() {
    if (askMode() === "thread") revealInScroll(el.thread, false);
    else revealInScroll(el.askCard, true);
  }

  function copyTurn(index, button) {
    const turn = card.ai.thread[index];
    writeClipboard(turn ? turn.text : "", function (ok) {
      if (ok && button) flash(button, "\u2713");
      announceLive(ok ? "Copied to clipboard" : "Copy failed");
    });
  }

  function replaceTurn(index, done) {
    const turn = card.ai.thread[index];
    if (turn) pasteText(turn.text, done);
  }

  function onThreadClick(event) {
    const button = event.target.closest("[data-tool]");
    if (!button) return;
    const index = threadShown.findIndex(function (entry) { return entry.node.contains(button); });
    if (index < 0) return;
    const tool = button.dataset.tool;
    if (tool === "copy") copyTurn(index, button);
    else if (tool === "replace") replaceTurn(index, function (ok) { if (ok) flash(button, "\u2713"); });
    else toggleReadTurn(index);
  }

  function copyAskAnswer() {
    writeClipboard(latestExchange().answer, function (ok) {
      flash(el.askCardCopy, ok ? "Copied" : "Copy failed", "Copy");
      announceLive(ok ? "Answer copied to clipboard" : "Copy failed");
    });
  }

  function readAskAnswer() {
    const thread = card.ai.thread;
    if (thread.length && thread[thread.length - 1].role === "model") toggleReadTurn(thread.length - 1);
  }

  // ---- reading an answer of the conversation aloud ------------------------------

  function turnReadState(index) {
    if (!readingTurn || readingTurn.index !== index) return "idle";
    const turn = card.ai.thread[index];
    if (!turn || turn.text !== readingTurn.text || !card.requestId || card.requestId !== readingTurn.requestId) return "idle";
    if (card.playback === "loading" || card.playback === "ready") return "loading";
    if (card.playback === "playing" || card.playback === "paused") return "playing";
    return "idle";
  }

  function readingNow() {
    if (!readingTurn) return { index: -1, status: "idle" };
    const status = turnReadState(readingTurn.index);
    return { index: status === "idle" ? -1 : readingTurn.index, status: status };
  }

  function toggleReadTurn(index) {
    if (turnReadState(index) !== "idle") {
      stopPlayback();
      syncReadButtons(false);
      return;
    }
    const turn = card.ai.thread[index];
    if (!turn) return;
    speakText(turn.text);
    if (card.requestId && card.speakingText === turn.text) {
      readingTurn = { index: index, text: turn.text, requestId: card.requestId };
    }
    syncReadButtons(false);
  }

  const READ_LABELS = Object.freeze({ idle: "Read aloud", loading: "Loading audio \u2014 click to cancel", playing: "Stop reading" });

  function syncReadButtons(force) {
    if (!built) return;
    const now = readingNow();
    const signature = now.index + ":" + now.status;
    if (!force && signature === readSignature) return;
    readSignature = signature;
    threadShown.forEach(function (entry, index) {
      if (!entry.read) return;
      const status = index === now.index ? now.status : "idle";
      entry.read.setAttribute("aria-pressed", status === "idle" ? "false" : "true");
      entry.read.setAttribute("aria-label", READ_LABELS[status]);
      entry.read.title = READ_LABELS[status];
      if (status === "loading") {
        const spin = document.createElement("span");
        spin.className = "spin";
        entry.read.replaceChildren(spin);
      } else {
        entry.read.textContent = status === "playing" ? "\u25A0" : "\u25B6";
      }
    });
    if (focusViewOpen()) focusView.update(focusModel());
  }

  // ---- the Ask card's windows ----------------------------------------------------

  function askAboutModel() {
    const model = card.askAbout;
    if (!isAskCard() || !model) return { windows: [], ticked: [], peeks: {}, busy: false };
    return { windows: model.windows, ticked: model.ticked, peeks: model.peeks, busy: card.ai.threadRunning };
  }

  function openAskAbout(message) {
    const given = isRecord(message) ? message : {};
    const windows = (Array.isArray(given.windows) ? given.windows : []).filter(function (window) {
      return isRecord(window) && typeof window.id === "string" && typeof window.app === "string" && typeof window.title === "string";
    }).slice(0, 30).map(function (window) {
      return { id: window.id, app: window.app, title: window.title };
    });
    const ids = windows.map(function (window) { return window.id; });
    const wanted = Array.isArray(given.ticked) ? given.ticked : [];
    const ticked = ids.filter(function (id) { return wanted.indexOf(id) >= 0; });
    applyTextPayload("", "ask");
    card.askAbout = {
      generation: typeof given.generation === "number" && Number.isFinite(given.generation) ? given.generation : 0,
      windows: windows,
      ticked: ticked,
      peeks: {},
    };
    for (const id of ticked) peekWindow(id);
    openAsk(true);
    return { ok: true };
  }

  function tickWindow(id, ticked) {
    const model = card.askAbout;
    if (!model || card.ai.threadRunning) return;
    const set = new Set(model.ticked);
    const had = set.has(id);
    if (ticked) set.add(id);
    else set.delete(id);
    model.ticked = model.windows.map(function (window) { return window.id; }).filter(function (windowId) { return set.has(windowId); });
    if (ticked && !had) peekWindow(id);
    renderAi();
    schedulePosition();
  }

  function untickAllWindows() {
    const model = card.askAbout;
    if (!model || card.ai.threadRunning) return;
    model.ticked = [];
    renderAi();
    schedulePosition();
    announceLive("Only your question goes");
  }

  function peekWindow(id) {
    const model = card.askAbout;
    if (!model) return;
    model.peeks[id] = { kind: "pending" };
    send({ type: "KELTO_ASK_PEEK", generation: model.generation, id: id }, function (answer) {
      if (card.askAbout !== model) return;
      const kind = isRecord(answer) && answer.ok === true ? answer.kind : "";
      model.peeks[id] = kind === "text" || kind === "picture" || kind === "closed" || kind === "unreadable"
        ? { kind: kind, words: typeof answer.words === "number" && Number.isFinite(answer.words) ? answer.words : 0 }
        : { kind: "closed", words: 0 };
      renderAi();
      schedulePosition();
    });
  }

  // ---- dictation --------------------------------------------------------------------

  const MAX_DICTATION_MS = 120000;
  const DICTATION_WAIT_MS = 60000;
  const NO_WORDS = "Your question couldn't be turned into text. Try again.";
  const MIC_BLOCKED = "The microphone is blocked for Corvanth. You can still type your question.";
  const MIC_NOTE_OPENED = "Allow Corvanth to use the microphone in the sound settings that opened, then try again.";
  const MIC_NOTE_FIND = "Open your desktop's sound settings, allow Corvanth to use the microphone, then try again.";

  function dictationIdle() {
    return { requestId: null, surface: "", status: "idle", startedAt: 0, note: "", noteKind: "", noteSurface: "", needsMic: false, allowLabel: "" };
  }
  let dictation = dictationIdle();
  let dictationTimer = 0;
  let dictationWait = 0;

  function clearDictationTimers() {
    clearTimeout(dictationTimer);
    clearTimeout(dictationWait);
    dictationTimer = 0;
    dictationWait = 0;
  }

  function dictationAvailable() {
    return !!globalThis.KeltoDictation && features().dictate !== false && !settingsSay("voiceInputEnabled", false) && askOn();
  }

  function dictationView(place) {
    const mine = dictation.surface === place;
    const busy = dictation.status !== "idle";
    const noted = dictation.noteSurface === place;
    return {
      available: dictationAvailable(),
      disabled: card.ai.threadRunning || (busy && !mine),
      status: mine ? dictation.status : "idle",
      startedAt: mine ? dictation.startedAt : 0,
      note: noted ? dictation.note : "",
      noteKind: dictation.noteKind || "info",
      needsMic: noted && dictation.needsMic,
      allowLabel: dictation.allowLabel,
    };
  }

  function renderDictationStrip() {
    if (askDictation) askDictation.render(dictationView("popup"));
  }

  function renderDictation() {
    renderDictationStrip();
    if (focusViewOpen()) focusView.update(focusModel());
  }

  function setDictation(changes) {
    Object.assign(dictation, changes);
    renderDictation();
  }

  function focusComposer(place) {
    if (place === "focus" && focusViewOpen()) focusView.focusComposer();
    else if (built && !el.askInput.disabled && !el.askBox.hidden) el.askInput.focus();
  }

  function startDictation(place) {
    if (!dictationAvailable() || dictation.status !== "idle" || card.ai.threadRunning) return;
    clearDictationTimers();
    const requestId = newRequestId();
    dictation = dictationIdle();
    setDictation({ requestId: requestId, surface: place, status: "starting" });
    send({ type: "KELTO_DICTATE_START", requestId: requestId }, function (answer) {
      if (dictation.requestId === requestId && failed(answer)) failDictation(isRecord(answer) ? answer.error : null);
    });
    dictationTimer = setTimeout(function () {
      if (dictation.requestId !== requestId || dictation.status !== "recording") return;
      announceLive("Two minutes reached");
      stopDictation();
    }, MAX_DICTATION_MS);
  }

  function stopDictation() {
    if (dictation.status !== "recording") return;
    const requestId = dictation.requestId;
    setDictation({ status: "transcribing" });
    announceLive("Writing what you said");
    send({ type: "KELTO_DICTATE_STOP", requestId: requestId });
    clearTimeout(dictationWait);
    dictationWait = setTimeout(function () {
      if (dictation.requestId === requestId && dictation.status === "transcribing") failDictation(null);
    }, DICTATION_WAIT_MS);
  }

  function dictationNote(error) {
    if (typeof error === "string" && error !== "") return error;
    if (!isRecord(error)) return NO_WORDS;
    if (error.code === "OFFLINE" || error.code === "TIMEOUT") return UNREACHABLE;
    return typeof error.message === "string" && error.message !== "" ? error.message : NO_WORDS;
  }

  function failDictation(error) {
    clearDictationTimers();
    const place = dictation.surface || "popup";
    const blocked = isRecord(error) && error.code === "DICTATE_MIC_BLOCKED";
    const note = blocked ? MIC_BLOCKED : dictationNote(error);
    dictation = Object.assign(dictationIdle(), {
      note: note, noteKind: "error", noteSurface: place, needsMic: blocked, allowLabel: blocked ? "How to allow" : "",
    });
    renderDictation();
    announceLive(note);
    focusComposer(place);
  }

  function finishDictation(text) {
    const place = dictation.surface;
    clearDictationTimers();
    dictation = dictationIdle();
    renderDictation();
    if (place === "focus" && focusViewOpen()) focusView.insertDictated(text);
    else if (askDictation) askDictation.insert(text);
    announceLive("Your question is in the box. Check it, then press Ask.");
  }

  function cancelDictation(giveFocus) {
    clearDictationTimers();
    const busy = dictation.status !== "idle";
    const place = dictation.surface;
    if (dictation.requestId) send({ type: "KELTO_DICTATE_CANCEL", requestId: dictation.requestId });
    if (busy || dictation.note) {
      dictation = dictationIdle();
      renderDictation();
    }
    if (giveFocus && busy) focusComposer(place);
  }

  // Cancels a session or note that belongs to one composer.
  function cancelDictationOf(place) {
    if (dictation.surface === place || dictation.noteSurface === place) cancelDictation(false);
  }

  function allowMicrophone() {
    const place = dictation.noteSurface || "popup";
    send({ type: "KELTO_OPEN_MIC_SETUP" }, function (answer) {
      const opened = !(isRecord(answer) && (answer.ok === false || answer.opened === false));
      dictation = Object.assign(dictationIdle(), { note: opened ? MIC_NOTE_OPENED : MIC_NOTE_FIND, noteKind: "info", noteSurface: place });
      renderDictation();
      announceLive(dictation.note);
    });
  }

  function handleDictationMessage(message) {
    if (typeof message.requestId !== "string" || message.requestId !== dictation.requestId) return;
    if (message.type === "KELTO_DICTATE_LEVEL") {
      if (dictation.status !== "recording") return;
      if (dictation.surface === "focus" && focusViewOpen()) focusView.dictationLevels(message.levels);
      else if (askDictation) askDictation.levels(message.levels);
      return;
    }
    if (message.state === "recording") {
      if (dictation.status !== "starting") return;
      setDictation({ status: "recording", startedAt: Date.now() });
      announceLive("Recording. Say your question, then press Done.");
    } else if (message.state === "done") {
      const text = typeof message.text === "string" ? message.text : "";
      if (text.trim() === "") failDictation({ code: "DICTATE_NO_SPEECH", message: "No speech was heard. Try again a little closer to the microphone." });
      else finishDictation(text);
    } else if (message.state === "error") {
      failDictation(isRecord(message.error) ? message.error : null);
    }
  }

  // ---- the focus view ---------------------------------------------------------------

  let focusView = null;
  let focusSignature = "";
  let focusDismissing = false;

  function focusViewAvailable() {
    return !!globalThis.KeltoFocusView;
  }

  function focusViewOpen() {
    return !!focusView && focusView.isOpen();
  }

  function ensureFocusView() {
    if (focusView || !globalThis.KeltoFocusView) return focusView;
    const format = globalThis.KeltoFormat;
    focusView = globalThis.KeltoFocusView.create({
      toHtml: format ? format.toHtml : null,
      tokensCss: T.css(".fv"),
      markdownCss: format ? format.css : "",
      onSubmit: askText,
      onClose: onFocusViewClosed,
      onRetry: redoAsk,
      onCopy: copyTurn,
      onRead: toggleReadTurn,
      onReplace: function (index, button) {
        replaceTurn(index, function (ok) { if (ok) focusView.flashReplaced(button); });
      },
      dictation: globalThis.KeltoDictation,
      onDictate: function (action) {
        if (action === "start") startDictation("focus");
        else if (action === "stop") stopDictation();
        else if (action === "cancel") cancelDictation(true);
        else if (action === "allow") allowMicrophone();
      },
    });
    return focusView;
  }

  function focusModel() {
    return {
      theme: el.root.dataset.theme === "light" ? "light" : "dark",
      quote: isAskCard() ? "" : H.focusQuote(card.text),
      turns: card.ai.thread.map(function (turn) { return { role: turn.role, text: turn.text }; }),
      running: card.ai.threadRunning,
      error: card.ai.threadError,
      canSend: llmOn() && llmConfigured() && askOn() && (card.text !== "" || isAskCard()),
      canReplace: canReplaceSelection(),
      dictation: dictationView("focus"),
      reading: readingNow(),
    };
  }

  function openFocusView() {
    if (!ensureFocusView()) return;
    if (dictation.surface === "popup" && dictation.status !== "idle") cancelDictation(false);
    focusSignature = threadSignature();
    focusView.open(focusModel());
  }

  function onFocusViewClosed() {
    if (dictation.surface === "focus") cancelDictation(false);
    if (threadOutOfDate) drawConversation();
    if (focusDismissing) return;
    if (threadSignature() === focusSignature) {
      el.askExpand.focus();
      return;
    }
    if (!card.ai.threadRunning && !el.thread.hidden) el.threadList.scrollTop = el.threadList.scrollHeight;
    frameAsk();
    el.askExpand.focus();
  }

  function closeFocusView(giveFocus) {
    if (!focusViewOpen()) return;
    focusDismissing = giveFocus === false;
    try {
      focusView.close();
    } finally {
      focusDismissing = false;
    }
  }

  // ---- answer fragments and the session stack ----------------------------------------

  const SESSION_DISMISS_HOLD_MS = 700;
  const DIVE_CHIP_MS = 8000;
  let sessionHistory = [];
  let historyIndex = -1;
  let pendingDiveText = "";
  let pendingReplaceText = "";
  let diveTimer = 0;
  let diveHideTimer = 0;
  let holdDismissUntil = 0;

  function surfaceOf(node) {
    let at = node && node.nodeType === 1 ? node : node ? node.parentNode : null;
    while (at && at !== root) {
      if (at.nodeType === 1 && at.classList && (at.classList.contains("ai-output") || at.classList.contains("ai-thread-answer"))) return at;
      at = at.parentNode;
    }
    return null;
  }

  // The card's own selection: the shadow root's where the engine offers it,
  // else the document's composed ranges into this root.
  function cardRange() {
    if (typeof root.getSelection === "function") {
      const selection = root.getSelection();
      if (!selection || selection.isCollapsed || selection.rangeCount === 0) return null;
      return {
        range: selection.getRangeAt(selection.rangeCount - 1),
        anchor: selection.anchorNode,
        focus: selection.focusNode,
      };
    }
    // (The document's own view of it is retargeted to the host, and looks
    // collapsed.)
    const selection = document.getSelection();
    if (!selection || selection.rangeCount === 0 || typeof selection.getComposedRanges !== "function") return null;
    let ranges = [];
    try {
      ranges = selection.getComposedRanges({ shadowRoots: [root] });
    } catch (_) {
      try {
        ranges = selection.getComposedRanges(root);
      } catch (_) {
        ranges = [];
      }
    }
    const last = ranges[ranges.length - 1];
    if (!last || last.collapsed) return null;
    const range = document.createRange();
    try {
      range.setStart(last.startContainer, last.startOffset);
      range.setEnd(last.endContainer, last.endOffset);
    } catch (_) {
      return null;
    }
    return { range: range, anchor: last.startContainer, focus: last.endContainer };
  }

  function currentPlayerSelection() {
    if (!built) return null;
    const found = cardRange();
    if (!found) return null;
    const range = found.range;
    const start = surfaceOf(range.startContainer);
    const end = surfaceOf(range.endContainer);
    if (!start && !end && !surfaceOf(found.anchor) && !surfaceOf(found.focus)) return null;
    const raw = String(range.toString());
    const text = H.normalizeSelectionText(raw);
    if (text === "") return null;
    return { text: text, raw: raw.trim(), inAnswer: !!start && !!end, rect: range.getBoundingClientRect() };
  }

  function scheduleDiveEval(delay) {
    clearTimeout(diveTimer);
    diveTimer = setTimeout(evaluatePlayerSelection, delay);
  }

  function evaluatePlayerSelection() {
    if (Date.now() < ignoreSelectionUntil) return;
    const found = card.visible && !surface.minimized ? currentPlayerSelection() : null;
    if (!found) {
      hideDiveChip();
      return;
    }
    pendingDiveText = found.text;
    pendingReplaceText = found.inAnswer && canReplaceSelection() ? found.raw : "";
    showDiveChip(found.rect);
  }

  function showDiveChip(box) {
    el.dive.hidden = false;
    el.diveReplace.hidden = pendingReplaceText === "";
    const chip = el.diveUse.offsetWidth || 96;
    const extra = pendingReplaceText ? 6 + (el.diveReplace.offsetWidth || 76) : 0;
    const spot = H.diveChipPosition(box, { width: chip + extra, height: el.dive.offsetHeight || 30 },
      { width: window.innerWidth, height: window.innerHeight });
    el.dive.style.left = spot.left + "px";
    el.dive.style.top = spot.top + "px";
    clearTimeout(diveHideTimer);
    diveHideTimer = setTimeout(hideDiveChip, DIVE_CHIP_MS);
  }

  function hideDiveChip() {
    clearTimeout(diveHideTimer);
    pendingDiveText = "";
    pendingReplaceText = "";
    if (built) el.dive.hidden = true;
  }

  function clearInPlayerSelection() {
    try {
      const selection = typeof root.getSelection === "function" ? root.getSelection() : document.getSelection();
      if (selection) selection.removeAllRanges();
    } catch (_) {
      // nothing selected
    }
  }

  function onDiveChipPress(event) {
    event.preventDefault();
    let text = pendingDiveText;
    if (!text) {
      const found = currentPlayerSelection();
      text = found ? found.text : "";
    }
    hideDiveChip();
    diveInto(text);
  }

  function onDiveReplacePress(event) {
    event.preventDefault();
    const text = pendingReplaceText;
    hideDiveChip();
    pasteText(text);
  }

  function deepCopy(value) {
    return value === null || value === undefined ? null : JSON.parse(JSON.stringify(value));
  }

  function snapshotSession() {
    const ai = card.ai;
    return {
      text: card.text,
      anchor: surface.anchor ? Object.assign({}, surface.anchor) : null,
      sourceControl: null,
      source: card.source,
      expanded: card.expanded,
      study: false,
      returnFocus: null,
      ai: Object.assign({}, ai, { thread: ai.thread.map(function (turn) { return { role: turn.role, text: turn.text }; }) }),
      askAbout: deepCopy(card.askAbout),
      label: H.sessionLabel(card.text),
    };
  }

  function diveInto(given) {
    const text = H.cutText(given);
    if (text.trim() === "") return;
    holdDismissUntil = Date.now() + SESSION_DISMISS_HOLD_MS;
    const live = snapshotSession();
    surface.dived = true;
    applyTextPayload(text, "dive");
    const made = H.diveStack(sessionHistory, historyIndex, live, snapshotSession(), H.SESSION_HISTORY_MAX);
    sessionHistory = made.stack;
    historyIndex = made.cursor;
    renderSessionNav();
    clearInPlayerSelection();
  }

  function goBack() {
    step(-1);
  }

  function goForward() {
    step(1);
  }

  function step(by) {
    const moved = H.stepStack(sessionHistory, historyIndex, snapshotSession(), by);
    if (!moved) return;
    sessionHistory = moved.stack;
    historyIndex = moved.cursor;
    restoreSession(moved.target);
  }

  function restoreSession(snapshot) {
    sendControl("stop");
    forgetTrack();
    cancelDictation(false);
    hideDiveChip();
    // Runs of the session being left are stopped: their replies would be dropped.
    forgetRun(card.ai.running ? card.ai.requestId : null);
    forgetRun(card.ai.threadRunning ? card.ai.threadRequestId : null);
    card.text = snapshot.text;
    card.source = snapshot.source;
    surface.anchor = snapshot.anchor ? Object.assign({}, snapshot.anchor) : surface.anchor;
    card.askAbout = deepCopy(snapshot.askAbout);
    const ai = snapshot.ai || aiIdle();
    card.ai = Object.assign(aiIdle(), ai, {
      running: false, requestId: null, threadRunning: false, threadRequestId: null, threadError: "",
      thread: (ai.thread || []).map(function (turn) { return { role: turn.role, text: turn.text }; }),
    });
    readingTurn = null;
    shownResult = null;
    shownAskCard = null;
    setEditing(false);
    setExpanded(false);
    freshState();
    announcedState = card.playback;
    card.visible = true;
    surface.minimized = false;
    layoutWords();
    showSurface();
    render();
    renderSessionNav();
    requestAnimationFrame(function () {
      updateExpandButton();
      schedulePosition();
    });
  }

  function renderSessionNav() {
    if (!built) return;
    const shown = sessionHistory.length >= 2;
    el.back.hidden = !shown;
    el.forward.hidden = !shown;
    el.label.hidden = shown;
    if (!shown) return;
    el.back.disabled = historyIndex <= 0;
    el.forward.disabled = historyIndex >= sessionHistory.length - 1;
    const name = function (prefix, at) {
      const target = sessionHistory[at];
      return target && target.label ? prefix + " to " + target.label : prefix;
    };
    const back = name("Back", historyIndex - 1);
    const forward = name("Forward", historyIndex + 1);
    el.back.setAttribute("aria-label", back);
    el.back.title = back;
    el.forward.setAttribute("aria-label", forward);
    el.forward.title = forward;
  }

  function emptySessionStack() {
    sessionHistory = [];
    historyIndex = -1;
    surface.dived = false;
    hideDiveChip();
    renderSessionNav();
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
        openAskAbout(message);
        return;
      case "KELTO_LLM_DELTA":
        handleLlmDelta(message.requestId, message.delta);
        return;
      case "KELTO_DICTATE_STATE":
      case "KELTO_DICTATE_LEVEL":
        handleDictationMessage(message);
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
      case "KELTO_LISTEN":
        // The read shortcut with the card in front: what the reader-ready
        // sentence promises, a finished text again from its start too.
        if (!card.text) return;
        if (card.playback === "complete") replayFromStart();
        else if (primaryReadsAloud()) speakText(card.text);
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
    '<div class="ai-zone" hidden>' +
    '<p class="ai-head">AI actions</p>' +
    '<div class="ai-chips" role="toolbar" aria-label="AI actions"></div>' +
    '<p class="ai-hint" hidden><span class="ai-hint-text"></span> <button class="ai-hint-button link" type="button"></button></p>' +
    '<section class="ai-result" aria-label="AI result" hidden>' +
    '<div class="ai-result-head"><span class="spin ai-spinner" aria-hidden="true"></span><span class="ai-result-title">Result</span>' +
    '<button class="ai-dismiss" type="button" aria-label="Dismiss the result" title="Dismiss">\u00d7</button></div>' +
    '<div class="ai-output" dir="auto"></div>' +
    '<div class="ai-actions">' +
    '<button class="ai-act ai-read" type="button">\u25b6 Read aloud</button>' +
    '<button class="ai-act ai-copy" type="button">Copy</button>' +
    '<button class="ai-act ai-replace" type="button">Replace</button>' +
    '<button class="ai-act ai-redo" type="button">\u21bb</button>' +
    '<button class="ai-act ai-continue" type="button">Continue in Ask</button>' +
    '</div></section>' +
    '<section class="ask-section" hidden>' +
    '<div class="ask-head"><span class="spark" aria-hidden="true">\u2726</span><span class="ask-head-title">Ask AI</span>' +
    '<button class="ask-expand" type="button" aria-label="Expand the chat" title="Expand the chat" hidden>\u2922</button></div>' +
    '<div class="ai-thread" hidden><div class="thread-list" role="log" aria-label="Conversation"></div>' +
    '<p class="thread-status" hidden><span class="thread-status-text"></span> ' +
    '<button class="thread-retry link" type="button" hidden>Try again</button></p></div>' +
    '<div class="ask-card" hidden><p class="ask-card-title" dir="auto"></p><div class="ai-output ask-card-body" dir="auto"></div>' +
    '<div class="ask-card-tools"><button class="ai-act ask-card-read" type="button">\u25b6 Read aloud</button>' +
    '<button class="ai-act ask-card-copy" type="button">Copy</button>' +
    '<button class="ai-act ask-card-redo" type="button">\u21bb</button></div></div>' +
    '</section>' +
    '</div>' +
    '<div class="ask-box" hidden>' +
    '<button class="ask-entry" type="button"><span class="spark" aria-hidden="true">\u2726</span> <span class="ask-entry-label">Ask a question</span></button>' +
    '<div class="ask-open" hidden>' +
    '<div class="ask-open-head"><span class="spark" aria-hidden="true">\u2726</span><span class="ask-open-title">Ask about this</span>' +
    '<button class="ask-close" type="button" aria-label="Close ask" title="Close">\u00d7</button></div>' +
    '<div class="ask-about-slot"></div>' +
    '<div class="ask-row"><input class="ask-input" type="text" maxlength="2000" aria-label="Your question" dir="auto" autocomplete="off">' +
    '<button class="ask-send" type="button">Ask</button></div>' +
    '</div></div>' +
    '</div>' +
    '</section>' +
    '<div class="dive" hidden><button class="dive-use" type="button">\u2726 Use this</button>' +
    '<button class="dive-replace" type="button" aria-label="Replace the selected text with this part" ' +
    'title="Replace the selected text with this part" hidden>Replace</button></div>' +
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
      // The fade starts where the text already reads: the card comes in on
      // its first frame, not a frame later.
      "@keyframes kelto-card-in{from{opacity:.6;transform:translateY(5px)}to{opacity:1;transform:none}}" +
      "@media (prefers-reduced-motion: reduce){.card{animation:none}}" +
      ".root[data-opaque] .card{box-shadow:none;animation:none}" +
      ".root[data-opaque] .bubble{box-shadow:none;animation:none}" +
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
      "background:linear-gradient(var(--accent),var(--accent)) 0 0/0% 100% no-repeat,var(--track)}" +
      ".range::-webkit-slider-thumb{-webkit-appearance:none;width:12px;height:12px;border:0;border-radius:50%;background:var(--accent)}" +
      ".range:disabled::-webkit-slider-thumb{background:var(--muted)}" +
      ".controls{display:flex;gap:8px;margin-top:12px}" +
      ".primary{flex:1;min-height:42px;display:inline-flex;align-items:center;justify-content:center;gap:8px;" +
      "border:0;border-radius:10px;background:var(--accent);color:var(--on-accent);font-size:14px;font-weight:600;cursor:pointer}" +
      ".primary:hover{background:var(--accent-hover)}.primary:disabled{opacity:.5;cursor:default}" +
      ".stop{flex:none;width:40px;height:40px;border:1px solid var(--line);border-radius:10px;" +
      "background:var(--fill);color:var(--text);cursor:pointer}" +
      ".sr{position:absolute;width:1px;height:1px;margin:-1px;padding:0;overflow:hidden;clip:rect(0 0 0 0);white-space:nowrap;border:0}" +
      // Where the card and the bubble are opaque: each announcement redraws
      // the ground around it, and a clear ground redrawn over the card's
      // corner shadow (the place it would take after the card) added the
      // shadow up into a dark square.
      ".live{top:28px;left:28px}" +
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
      "button:focus-visible{outline:2px solid var(--accent);outline-offset:2px}" +
      // The AI zone.
      ".card[data-state=unconfigured] .ai-zone,.card[data-state=unconfigured] .ask-box{display:none !important}" +
      ".ai-zone{margin-top:14px}" +
      ".ai-head{margin:0 0 6px;font-size:11px;font-weight:700;letter-spacing:.02em;color:var(--muted);text-transform:uppercase}" +
      ".ai-chips{display:flex;flex-wrap:wrap;gap:6px}" +
      ".ai-chip{min-height:30px;padding:0 11px;border:1px solid var(--line);border-radius:15px;background:var(--fill);" +
      "color:var(--text);font-size:12px;font-weight:600;cursor:pointer}" +
      ".ai-chip:hover{background:var(--fill-hover)}.ai-chip:disabled{opacity:.55;cursor:default}" +
      ".ai-chip[aria-pressed=true]{border-color:var(--accent);color:var(--accent);opacity:1}" +
      ".ai-hint{margin:8px 0 0;font-size:12px;color:var(--muted)}" +
      ".link{border:0;background:none;padding:0;color:var(--accent);font-weight:600;font-size:12px;cursor:pointer}" +
      ".ai-result,.ask-card{margin-top:10px;padding:10px 12px;border:1px solid var(--line);border-radius:12px;background:var(--fill-soft)}" +
      ".ai-result-head{display:flex;align-items:center;gap:6px;margin-bottom:6px}" +
      ".ai-result-title{flex:1;min-width:0;font-size:12px;font-weight:700;white-space:nowrap;overflow:hidden;text-overflow:ellipsis}" +
      ".ai-dismiss{flex:none;width:26px;height:26px;border:0;border-radius:8px;background:transparent;color:var(--muted);" +
      "cursor:pointer;font-size:16px}.ai-dismiss:hover{background:var(--fill-hover);color:var(--text)}" +
      ".spin{display:inline-block;width:10px;height:10px;border-radius:50%;border:2px solid var(--track);" +
      "border-top-color:var(--accent);animation:kelto-spin .8s linear infinite}" +
      "@keyframes kelto-spin{to{transform:rotate(360deg)}}@media (prefers-reduced-motion: reduce){.spin{animation:none}}" +
      ".ai-output{max-height:186px;overflow-y:auto;font:400 14px/1.5 " + font + ";unicode-bidi:plaintext;" +
      "overflow-wrap:anywhere;user-select:text;-webkit-user-select:text;scrollbar-width:thin}" +
      ".ai-output:not(.md-body){white-space:pre-wrap}.ai-output.error{color:var(--error)}" +
      ".ai-actions,.ask-card-tools{display:flex;flex-wrap:wrap;gap:6px;margin-top:8px}" +
      ".ai-act{min-height:28px;padding:0 9px;border:1px solid var(--line);border-radius:8px;background:transparent;" +
      "color:var(--text);font-size:12px;cursor:pointer}.ai-act:hover{background:var(--fill-hover)}" +
      ".ai-act:disabled{opacity:.5;cursor:default}" +
      ".ask-section{margin-top:12px;padding-top:10px;border-top:1px solid var(--line)}" +
      ".ask-section.flush{margin-top:0;padding-top:0;border-top:0}" +
      ".ask-head{display:flex;align-items:center;gap:6px;font-size:12px;font-weight:700;color:var(--muted)}" +
      ".ask-head-title{flex:1}.spark{color:var(--accent)}" +
      ".ask-expand{width:28px;height:28px;border:0;border-radius:8px;background:transparent;color:var(--muted);cursor:pointer;font-size:15px}" +
      ".ask-expand:hover{background:var(--fill-hover);color:var(--text)}" +
      ".thread-list{max-height:230px;overflow-y:auto;display:flex;flex-direction:column;gap:8px;margin-top:8px;scrollbar-width:thin}" +
      ".turn{display:flex;flex-direction:column;gap:3px}.turn-user{align-items:flex-end}" +
      ".turn-bubble{box-sizing:border-box;padding:7px 10px;border-radius:12px;unicode-bidi:plaintext;overflow-wrap:anywhere;" +
      "user-select:text;-webkit-user-select:text}" +
      ".turn-user .turn-bubble{max-width:85%;background:var(--accent);color:var(--on-accent);white-space:pre-wrap}" +
      ".turn-model .turn-bubble{background:var(--fill);font:400 14px/1.5 " + font + "}" +
      ".turn-tools{display:flex;gap:4px}.turn-user .turn-tools{justify-content:flex-end}" +
      ".turn-tool{min-height:24px;padding:0 7px;border:1px solid var(--line);border-radius:7px;background:transparent;" +
      "color:var(--muted);font-size:11px;cursor:pointer;display:inline-flex;align-items:center}" +
      ".turn-tool:hover{color:var(--text);background:var(--fill-hover)}.turn-tool[aria-pressed=true]{color:var(--accent)}" +
      ".thread-status{margin:6px 0 0;font-size:12px;color:var(--muted)}.thread-status.error{color:var(--error)}" +
      ".ask-card-title{margin:0 0 6px;font-size:12px;font-weight:700;white-space:pre-wrap;overflow-wrap:anywhere}" +
      ".ask-box{position:sticky;bottom:0;z-index:1;margin:12px -16px -16px;padding:10px 16px 14px;background:var(--surface);" +
      "border-top:1px solid var(--border-soft)}" +
      ".card[data-mode=ask] .ask-box{position:static;margin-top:4px;border-top:0}" +
      ".ask-entry{display:flex;align-items:center;gap:8px;width:100%;min-height:38px;padding:0 12px;border:1px solid var(--line);" +
      "border-radius:10px;background:var(--fill);color:var(--text);font-size:13px;font-weight:600;cursor:pointer;text-align:left}" +
      ".ask-entry:hover{background:var(--fill-hover)}" +
      ".ask-open-head{display:flex;align-items:center;gap:6px;margin-bottom:8px;font-size:12px;font-weight:700}" +
      ".ask-open-title{flex:1}" +
      ".ask-close{width:26px;height:26px;border:0;border-radius:8px;background:transparent;color:var(--muted);cursor:pointer;font-size:16px}" +
      ".ask-row{display:flex;gap:8px;align-items:center}" +
      ".ask-input{min-height:38px;font:400 14px/1.4 " + font + ";color:var(--text);background:var(--fill);" +
      "border:1px solid var(--line);border-radius:10px;padding:0 10px}" +
      ".ask-input:disabled{opacity:.6}" +
      ".ask-send{flex:none;min-height:38px;padding:0 14px;border:0;border-radius:10px;background:var(--accent);" +
      "color:var(--on-accent);font-weight:600;cursor:pointer}.ask-send:disabled{opacity:.55;cursor:default}" +
      ".dive{position:fixed;z-index:4;display:flex;gap:6px}" +
      ".dive-use,.dive-replace{min-height:30px;padding:0 11px;border-radius:15px;font-size:12px;font-weight:700;cursor:pointer;" +
      "box-shadow:var(--shadow)}" +
      ".dive-use{border:0;background:var(--accent);color:var(--on-accent)}" +
      ".dive-replace{border:1px solid var(--line);background:var(--surface);color:var(--text)}";
    const format = globalThis.KeltoFormat;
    if (format && typeof format.css === "string") css += format.css;
    const dictationStrip = globalThis.KeltoDictation;
    if (dictationStrip && typeof dictationStrip.css === "string") css += dictationStrip.css;
    const askAbout = globalThis.KeltoAskAbout;
    if (askAbout && typeof askAbout.css === "string") css += askAbout.css;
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
      aiHead: find(".ai-head"),
      chips: find(".ai-chips"),
      hint2: find(".ai-hint"),
      hintText: find(".ai-hint-text"),
      hintButton: find(".ai-hint-button"),
      result: find(".ai-result"),
      resultSpinner: find(".ai-spinner"),
      resultTitle: find(".ai-result-title"),
      dismissResult: find(".ai-dismiss"),
      output: find(".ai-result .ai-output"),
      resultActions: find(".ai-actions"),
      readResult: find(".ai-read"),
      copyResult: find(".ai-copy"),
      replaceResult: find(".ai-replace"),
      redo: find(".ai-redo"),
      continueAsk: find(".ai-continue"),
      askSection: find(".ask-section"),
      askExpand: find(".ask-expand"),
      thread: find(".ai-thread"),
      threadList: find(".thread-list"),
      threadStatus: find(".thread-status"),
      threadStatusText: find(".thread-status-text"),
      threadRetry: find(".thread-retry"),
      askCard: find(".ask-card"),
      askCardTitle: find(".ask-card-title"),
      askCardBody: find(".ask-card-body"),
      askCardTools: find(".ask-card-tools"),
      askCardRead: find(".ask-card-read"),
      askCardCopy: find(".ask-card-copy"),
      askCardRedo: find(".ask-card-redo"),
      askBox: find(".ask-box"),
      askEntry: find(".ask-entry"),
      askEntryLabel: find(".ask-entry-label"),
      askOpenPart: find(".ask-open"),
      askOpenHead: find(".ask-open-head"),
      askClose: find(".ask-close"),
      askAboutSlot: find(".ask-about-slot"),
      askRow: find(".ask-row"),
      askInput: find(".ask-input"),
      askSend: find(".ask-send"),
      dive: find(".dive"),
      diveUse: find(".dive-use"),
      diveReplace: find(".dive-replace"),
      back: find(".back"),
      forward: find(".forward"),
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
    attachComponents();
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

  function attachComponents() {
    if (globalThis.KeltoDictation) {
      askDictation = globalThis.KeltoDictation.attach(el.askInput, {
        onStart: function () { startDictation("popup"); },
        onStop: stopDictation,
        onCancel: function () { cancelDictation(true); },
        onAllowMic: allowMicrophone,
      }, el.askRow);
    }
    if (globalThis.KeltoAskAbout) {
      askAboutList = globalThis.KeltoAskAbout.attach(el.askAboutSlot, { onTick: tickWindow, onUntickAll: untickAllWindows });
    }
  }

  function bindAiControls() {
    el.hintButton.addEventListener("click", function () {
      send({ type: el.hintButton.dataset.kind === "setup" ? "KELTO_OPEN_SETUP" : "KELTO_OPEN_OPTIONS" });
    });
    el.dismissResult.addEventListener("click", dismissAiResult);
    el.readResult.addEventListener("click", readResult);
    el.copyResult.addEventListener("click", copyResult);
    el.replaceResult.addEventListener("click", pasteResult);
    el.redo.addEventListener("click", regenerateAi);
    el.continueAsk.addEventListener("click", continueInAsk);
    el.askEntry.addEventListener("mousedown", function (event) { event.preventDefault(); });
    el.askEntry.addEventListener("click", function () { openAsk(true); });
    el.askClose.addEventListener("click", closeAsk);
    el.askSend.addEventListener("click", submitAsk);
    el.askExpand.addEventListener("click", openFocusView);
    el.threadList.addEventListener("click", onThreadClick);
    el.threadRetry.addEventListener("click", redoAsk);
    el.askCardRead.addEventListener("click", readAskAnswer);
    el.askCardCopy.addEventListener("click", copyAskAnswer);
    el.askCardRedo.addEventListener("click", redoAsk);
    el.back.addEventListener("click", goBack);
    el.forward.addEventListener("click", goForward);
    el.diveUse.addEventListener("mousedown", onDiveChipPress);
    el.diveReplace.addEventListener("mousedown", onDiveReplacePress);
    el.card.addEventListener("scroll", hideDiveChip, { passive: true });
    el.root.addEventListener("pointerup", function (event) {
      if (event.composedPath().indexOf(el.dive) >= 0) return;
      scheduleDiveEval(event.pointerType === "touch" ? 90 : 10);
    });
    el.root.addEventListener("touchend", function () { scheduleDiveEval(120); }, { passive: true });
    document.addEventListener("selectionchange", function () {
      if (card.visible) scheduleDiveEval(110);
    });
  }

  function bindControls() {
    bindAiControls();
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
      card.keptShort = !card.expanded;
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
    hideDiveChip();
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
