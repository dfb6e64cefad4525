// The player window's host: builds KeltoHost, the one seam through which the
// player card reaches the desktop, dispatches the card's requests to the
// host's handlers, and turns the native side's player events into messages
// for the card. Loaded deferred, after the host files and before the card.
//
// KeltoHost: cardInWindow, features, available(), surface(box),
// dragWindow(press), replace {available, run}, send(message, callback),
// onMessage(listener).
//
// dictate is offered only when the page can record (a media recorder and a
// microphone request), so the card never shows a microphone it cannot serve.
(function () {
  "use strict";
  if (globalThis.KeltoHost) return;

  const bridge = globalThis.CorvanthPlayerBridge;
  if (!bridge) return;

  function ignore() {}

  const features = Object.freeze({
    askPage: false,
    dock: false,
    tabPause: false,
    study: false,
    setupCheck: true,
    dictate: !!globalThis.CorvanthDictation && globalThis.CorvanthDictation.canRecord(globalThis),
  });

  let handlers = null;

  // One table from the handler sets, made at the first request (every set's
  // file has run by then).
  function handlerTable() {
    if (handlers) return handlers;
    const table = Object.create(null);
    const sets = [
      globalThis.CorvanthSetup && globalThis.CorvanthSetup.setupHandlers,
      globalThis.CorvanthActions && globalThis.CorvanthActions.speechHandlers,
      globalThis.CorvanthActions && globalThis.CorvanthActions.aiHandlers,
      globalThis.CorvanthAskAbout && globalThis.CorvanthAskAbout.askAboutHandlers,
      globalThis.CorvanthDictation && globalThis.CorvanthDictation.dictationHandlers,
      globalThis.CorvanthStats && globalThis.CorvanthStats.statsHandlers,
    ];
    for (const set of sets) {
      if (!set) continue;
      for (const type of Object.keys(set)) {
        if (typeof set[type] === "function") table[type] = set[type];
      }
    }
    handlers = table;
    return table;
  }

  function failure() {
    return globalThis.CorvanthFailure;
  }

  function send(message, callback) {
    const reply = function (answer) {
      if (typeof callback === "function") callback(answer, "");
    };
    const type = message !== null && typeof message === "object" ? message.type : undefined;
    const handler = typeof type === "string" ? handlerTable()[type] : undefined;
    if (typeof handler !== "function") {
      reply({ ok: false, error: failure().publicErrorOf(null) });
      return;
    }
    Promise.resolve().then(function () {
      return handler(message);
    }).then(reply, function (error) {
      if (!failure().hasPublicError(error)) {
        const errors = globalThis.CorvanthErrors;
        if (errors && typeof errors.caught === "function") errors.caught("player_handler", error);
      }
      reply({ ok: false, error: failure().publicErrorOf(error) });
    });
  }

  const replace = Object.freeze({
    available: function () {
      const given = globalThis.CorvanthReplace;
      return !!given && given.replace.available() === true;
    },
    run: function (text, done) {
      const given = globalThis.CorvanthReplace;
      if (given) {
        given.replace.run(text, done);
      } else {
        done({ ok: false, notice: "Couldn't put it back. Copy the answer instead." });
      }
    },
  });

  function surface() {
    return globalThis.CorvanthSurface;
  }

  Object.defineProperty(globalThis, "KeltoHost", {
    value: Object.freeze({
      cardInWindow: true,
      features: features,
      available: function () { return true; },
      surface: function (box) { surface().surface(box); },
      dragWindow: function (press) { surface().dragWindow(press); },
      replace: replace,
      send: send,
      onMessage: function (listener) { bridge.onPlayerMessage(listener); },
    }),
  });

  function rememberReplaceable(flag) {
    const given = globalThis.CorvanthReplace;
    if (given) given.rememberReplaceable(flag);
  }

  function errorsWaiting() {
    const reports = globalThis.CorvanthErrorReports;
    if (reports) reports.errorsWaiting();
  }

  function afterTwoFrames(then) {
    const frame = typeof globalThis.requestAnimationFrame === "function"
      ? globalThis.requestAnimationFrame
      : function (fn) { return setTimeout(fn, 16); };
    frame(function () { frame(then); });
  }

  // When each step of a show ran (wall-clock ms), handed over with the word
  // that the page has drawn; the native side writes them out for the bench's
  // trace only. At most 16 a show.
  let stages = [];
  function stage(name) {
    if (stages.length < 16) stages.push([name, performance.timeOrigin + performance.now()]);
  }

  // The window of a hidden player is mapped once the page has drawn what it
  // was sent: the frame of the next rendering update, once that update (its
  // paint among it) has run, at the width the card asked and at least its
  // height (the page may be laid out taller than its window, which shows the
  // top). A frame drawn at another size does not count: the new size's
  // resize looks again. A text show's word carries its number, so that a
  // word for a text already replaced by the next one maps nothing.
  function sayPainted(selection) {
    const frame = typeof globalThis.requestAnimationFrame === "function"
      ? globalThis.requestAnimationFrame
      : function (fn) { return setTimeout(fn, 16); };
    frame(function () {
      if (!surface().holds()) {
        stage("frame-other-size");
        return;
      }
      stage("frame");
      setTimeout(function () {
        stage("after-frame");
        if (!surface().holds()) return;
        const done = stages;
        stages = [];
        const word = { stages: done };
        if (Number.isSafeInteger(selection) && selection >= 0) word.selection = selection;
        bridge.invoke("player_painted", word).catch(ignore);
      }, 0);
    });
  }

  function onShow(event) {
    stages = [];
    stage("received");
    const show = event.payload !== null && typeof event.payload === "object" ? event.payload : {};
    const context = globalThis.CorvanthAppContext;
    context.rememberChosen({
      app: typeof show.appName === "string" && show.appName !== "" ? show.appName : show.app,
      title: show.title,
      selection: show.selection,
    });
    rememberReplaceable(show.replaceable === true);
    bridge.deliver({ type: "KELTO_SHOW_TEXT", text: typeof show.text === "string" ? show.text : "" });
    stage("delivered");
    sayPainted(show.selection);
    // The account's state is asked while the card shows, so the native side
    // has the notice at hand when Listen or an AI run asks it again.
    globalThis.CorvanthAccount.accountState().catch(ignore);
  }

  function onAsk(event) {
    const ask = event.payload !== null && typeof event.payload === "object" ? event.payload : {};
    globalThis.CorvanthAppContext.rememberNothingChosen();
    rememberReplaceable(false);
    bridge.deliver({ type: "KELTO_ASK_OPEN", generation: ask.generation, windows: ask.windows, ticked: ask.ticked });
    sayPainted();
    // The card has been drawn once two frames have gone.
    afterTwoFrames(function () {
      bridge.invoke("ask_shown", { generation: ask.generation }).catch(ignore);
    });
  }

  function onPicture(event) {
    const picture = event.payload !== null && typeof event.payload === "object" ? event.payload : {};
    const generation = picture.generation;
    // A failure of picture_failed itself reaches the page's error watcher.
    return Promise.resolve().then(function () {
      return globalThis.CorvanthActions.readPicture(picture);
    }).then(function (text) {
      return bridge.invoke("picture_read", { generation: generation, text: text });
    }).catch(function (error) {
      const publicError = failure().publicErrorOf(error);
      return bridge.invoke("picture_failed", { generation: generation, code: publicError.code, message: publicError.message });
    });
  }

  function onPreferences() {
    globalThis.CorvanthAppContext.forgetConsents();
    errorsWaiting();
    return globalThis.CorvanthAccount.publicSettings().then(function (settings) {
      bridge.deliver({ type: "KELTO_SETTINGS_UPDATED", settings: settings });
    });
  }

  // The error reports go through the window's API client, while the account
  // allows product analytics.
  const reports = globalThis.CorvanthErrorReports;
  if (reports) {
    reports.configureErrorSending({
      analyticsChoice: function () { return globalThis.CorvanthAppContext.analyticsChoice(); },
      post: function (path, body) {
        return globalThis.CorvanthServices.client().then(function (client) {
          return client.json(path, { method: "POST", body: body });
        });
      },
    });
  }

  try {
    bridge.listen("player:show", onShow);
    if (typeof globalThis.addEventListener === "function") {
      globalThis.addEventListener("resize", function () { stage("resize"); sayPainted(); });
    }
    bridge.listen("player:ask", onAsk);
    bridge.listen("player:picture", onPicture);
    bridge.listen("player:pressed-outside", function () { surface().pressedOutside(); });
    bridge.listen("player:preferences", onPreferences);
    bridge.listen("player:errors", errorsWaiting);
    // The read shortcut pressed while the card is in front.
    bridge.listen("player:listen", function () { bridge.deliver({ type: "KELTO_LISTEN" }); });
  } catch (error) {
    // A page without the shell's bridge hears no events; the watcher hears why.
    Promise.reject(error);
  }
  // A report may wait from before this page existed, such as a fault kept
  // from the last run.
  errorsWaiting();
})();
