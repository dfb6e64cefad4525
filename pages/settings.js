// The settings window's page: binds the form to the three places where the
// desktop keeps a value (the player's preferences, the app's settings and
// the account's history choices), draws the account card, the banners, the
// voices, the update block and the activity list, and starts the page's
// other parts. Every change is saved at once; there is no Save button.
//
// Saves of one kind run one at a time, and a change made while one is under
// way goes with the next, laid over the latest record: the last change
// always lands, whatever the order in which answers and events arrive. The
// player's preferences are the player window's too: this page sends only
// the ones changed here, laid over the stored ones natively, so it never
// writes back its older copy of what the player changed.
(function () {
  "use strict";

  const bridge = window.corvanthBridge;
  const invoke = (name, args) => bridge.invoke(name, args);
  const byId = (id) => document.getElementById(id);
  const shell = globalThis.CorvanthSettingsShell;
  const showSaved = shell.showSaved;

  const TYPING_SAVE_MS = 900;
  const EDIT_SAVE_MS = 300;
  const APP_SELECTS = Object.freeze(["delayMs", "hideAfterMs", "minChars", "suggestOffAfter"]);
  const NOT_SIGNED_IN = "You're not signed in.";
  const SIGN_IN = "Sign in with your browser";
  const WAITING = "Waiting for your browser…";
  const COPIED = "Link copied. Paste it in your browser";
  const COPY_LINK = "Browser didn't open? Copy the link";
  const HISTORY_PROBLEM = "Your history choices couldn't be loaded or saved. Please try again.";
  const NOT_WRITTEN = "Your choices couldn't be saved: ";

  const state = {
    settings: null,     // the last Settings record received
    pending: {},        // app-setting changes sent or waiting, not yet in `settings`
    preferences: null,  // the player's preferences, made valid and deep-copied
    changed: new Set(), // top-level preference keys changed here and not yet saved
    link: null,         // the sign-in link while a sign-in waits for the browser
    account: null,
    welcomeDecided: false,
    suggestProgram: "",
  };
  let frame = null;
  let editors = null;
  let history = null;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function copy(value) {
    return JSON.parse(JSON.stringify(value));
  }

  // ---- saving, one at a time ----------------------------------------------

  // send() reads what to save when it runs. A request during a run asks for
  // one more run after it; requests in between share that run.
  function serialSaves(send) {
    let running = false;
    let again = false;
    function run() {
      running = true;
      again = false;
      showSaved("saving");
      Promise.resolve()
        .then(send)
        .then(() => showSaved("saved"), () => showSaved("failed"))
        .then(function () {
          running = false;
          if (again) run();
        });
    }
    return function request() {
      if (running) again = true;
      else run();
    };
  }

  // The native side's refusal of a save it applied but could not write to
  // settings.json: the change is in force for the run.
  function notWritten(error) {
    return typeof error === "string" && error.startsWith(NOT_WRITTEN);
  }

  function sameValue(a, b) {
    return JSON.stringify(a) === JSON.stringify(b);
  }

  const saveSettingsNow = serialSaves(function () {
    if (!state.settings) throw new Error("The settings have not arrived yet.");
    const base = state.settings;
    const sent = Object.assign({}, state.pending);
    const record = Object.assign({}, base, sent);
    const forget = function () {
      for (const [key, value] of Object.entries(sent)) {
        if (sameValue(state.pending[key], value)) delete state.pending[key];
      }
    };
    return invoke("save_settings", { settings: record }).then(
      function (answer) {
        // The answer is the record applied; the "settings" event draws it.
        state.settings = isObject(answer) && typeof answer.mode === "string" ? answer : record;
        forget();
      },
      function (error) {
        // A refused change leaves the record as it was: the next render
        // puts its control back, and no later save carries it. A record
        // that settings.json could not take was applied all the same: the
        // "settings" event, sent before this answer, holds it; until that
        // event has come, the record in force is the one sent.
        if (notWritten(error) && state.settings === base) state.settings = record;
        forget();
        throw error;
      },
    );
  });

  function save(change) {
    if (!isObject(change)) return;
    Object.assign(state.pending, change);
    saveSettingsNow();
  }

  const savePreferencesNow = serialSaves(function () {
    const sent = {};
    for (const key of state.changed) sent[key] = copy(state.preferences[key]);
    if (Object.keys(sent).length === 0) return undefined;
    // A key changed again while this save was under way goes with the next;
    // after a failure every key goes again with the next save.
    return invoke("save_player_preferences", { preferences: sent, merge: true }).then(function () {
      for (const [key, value] of Object.entries(sent)) {
        if (sameValue(state.preferences[key], value)) state.changed.delete(key);
      }
    });
  });

  // Lays a change over the preferences and marks its key for the next save.
  function changePreferences(change) {
    state.preferences = Object.assign({}, state.preferences, change);
    for (const key of Object.keys(change)) state.changed.add(key);
  }

  // ---- player preferences --------------------------------------------------

  function prefControls() {
    return Array.from(document.querySelectorAll("[data-pref]"));
  }

  function valueAt(object, path) {
    let value = object;
    for (const part of path.split(".")) {
      if (!isObject(value)) return undefined;
      value = value[part];
    }
    return value;
  }

  // Writes a value at a dotted path, copying each nested object on the way.
  function withValueAt(object, parts, value) {
    const out = Object.assign({}, isObject(object) ? object : {});
    if (parts.length === 1) out[parts[0]] = value;
    else out[parts[0]] = withValueAt(out[parts[0]], parts.slice(1), value);
    return out;
  }

  function readout(range) {
    const output = document.querySelector('output[for="' + range.id + '"]');
    if (!output) return;
    const value = Number(range.value);
    if (range.id === "volume") output.textContent = Math.round(value * 100) + "%";
    else if (range.id === "speed") output.textContent = value.toFixed(2) + "×";
    else output.textContent = String(Number(value.toFixed(2))) + "×";
  }

  function applyTheme(theme) {
    if (theme === "light" || theme === "dark") document.documentElement.dataset.theme = theme;
    else delete document.documentElement.dataset.theme;
  }

  function showPreferences(preferences) {
    for (const control of prefControls()) {
      const value = valueAt(preferences, control.dataset.pref);
      if (value === undefined || document.activeElement === control) continue;
      if (control.type === "radio") control.checked = String(value) === control.value;
      else if (control.type === "checkbox") control.checked = value === true;
      else control.value = String(value);
      if (control.type === "range") readout(control);
    }
    applyTheme(preferences.theme);
    shell.refresh();
  }

  function controlValue(control) {
    if (control.type === "checkbox") return control.checked;
    if (control.type === "range") return Number(control.value);
    if (control.type === "text") return control.value.trim();
    return String(control.value);
  }

  function setPreference(control) {
    if (!state.preferences) return false;
    if (control.type === "radio" && !control.checked) return false;
    const parts = control.dataset.pref.split(".");
    const next = withValueAt(state.preferences, parts, controlValue(control));
    changePreferences({ [parts[0]]: next[parts[0]] });
    return true;
  }

  function savePreference(control) {
    if (setPreference(control)) savePreferencesNow();
  }

  function wirePreferences() {
    let typing = null;
    const typed = new Set();
    for (const control of prefControls()) {
      if (control.type === "range") {
        control.addEventListener("input", () => readout(control));
        control.addEventListener("change", () => savePreference(control));
      } else if (control.type === "text") {
        control.addEventListener("input", function () {
          typed.add(control);
          clearTimeout(typing);
          typing = setTimeout(function () {
            typing = null;
            let changed = false;
            for (const box of typed) changed = setPreference(box) || changed;
            typed.clear();
            if (changed) savePreferencesNow();
          }, TYPING_SAVE_MS);
        });
      } else {
        control.addEventListener("change", function () {
          if (control.dataset.pref === "theme" && control.checked) applyTheme(control.value);
          savePreference(control);
          if (control.dataset.pref === "historyOnDevice" && history) history.showDevice(control.checked);
        });
      }
    }
  }

  function makeEditors() {
    const creator = globalThis.CorvanthActionEditors;
    let timer = null;
    editors = creator.createActionEditors({
      onChange(event) {
        clearTimeout(timer);
        const typed = event && event.target && (event.target.type === "text" || event.target.tagName === "TEXTAREA");
        timer = setTimeout(function () {
          timer = null;
          if (!state.preferences) return;
          changePreferences(editors.collect());
          savePreferencesNow();
        }, typed ? TYPING_SAVE_MS : EDIT_SAVE_MS);
      },
    });
  }

  // The stored preferences (another window may have changed them), with the
  // changes of this page that are not saved yet laid over them.
  function readPreferences() {
    return invoke("player_preferences").catch(() => ({})).then(function (stored) {
      const next = copy(globalThis.KeltoSettings.normalizeSettings(stored));
      for (const key of state.changed) if (state.preferences && key in state.preferences) next[key] = state.preferences[key];
      state.preferences = next;
      showPreferences(state.preferences);
      if (history) history.showDevice(state.preferences.historyOnDevice);
      selectVoice();
    });
  }

  // ---- app settings --------------------------------------------------------

  function render(record) {
    const view = Object.assign({}, record, state.pending);
    for (const radio of document.querySelectorAll('input[name="mode"]')) radio.checked = radio.value === view.mode;
    byId("paused").checked = view.paused === true;
    byId("askFrontTicked").checked = view.askFrontTicked === true;
    for (const key of APP_SELECTS) {
      const select = byId(key);
      select.value = String(view[key]);
      if (select.value !== String(view[key])) select.selectedIndex = -1;
    }
    byId("timing").hidden = view.mode === "hotkeyOnly";
    const status = byId("status");
    status.dataset.state = view.paused ? "off" : "on";
    status.textContent = view.paused ? "Paused" : "On";
    globalThis.CorvanthSettingsOff.renderTurnedOff(record, {
      names: (programs) => invoke("app_names", { programs: programs }),
      save: (next) => save(changesOf(record, next)),
      current: () => state.settings === record,
    });
    globalThis.CorvanthShortcuts.showShortcuts(isObject(record.shortcuts) ? record.shortcuts : {});
    globalThis.CorvanthExtensionLine.showExtensionLine(currentMode);
    shell.refresh();
  }

  function changesOf(record, next) {
    const change = {};
    if (!isObject(next)) return change;
    for (const [key, value] of Object.entries(next)) if (!sameValue(record[key], value)) change[key] = value;
    return change;
  }

  function currentMode() {
    const view = Object.assign({}, state.settings || {}, state.pending);
    return view.mode;
  }

  function showSettings(record) {
    if (!isObject(record)) return;
    state.settings = record;
    render(record);
  }

  function wireAppSettings() {
    for (const radio of document.querySelectorAll('input[name="mode"]')) {
      radio.addEventListener("change", () => radio.checked && save({ mode: radio.value }));
    }
    byId("paused").addEventListener("change", (event) => save({ paused: event.target.checked }));
    byId("askFrontTicked").addEventListener("change", (event) => save({ askFrontTicked: event.target.checked }));
    for (const key of APP_SELECTS) {
      byId(key).addEventListener("change", (event) => save({ [key]: Number(event.target.value) }));
    }
  }

  // ---- banners -------------------------------------------------------------

  function wireBanners() {
    byId("off-resume").addEventListener("click", () => save({ paused: false }));
    for (const button of byId("welcome").querySelectorAll("[data-mode]")) {
      button.addEventListener("click", function () {
        byId("welcome").hidden = true;
        save({ mode: button.dataset.mode });
      });
    }
    byId("suggestYes").addEventListener("click", function () {
      byId("suggest").hidden = true;
      const program = state.suggestProgram.toLowerCase();
      const view = Object.assign({}, state.settings || {}, state.pending);
      const apps = Array.isArray(view.excludedApps) ? view.excludedApps.slice() : [];
      if (program && !apps.includes(program)) apps.push(program);
      save({ excludedApps: apps });
    });
    byId("suggestNo").addEventListener("click", () => { byId("suggest").hidden = true; });
    byId("required-button").addEventListener("click", () => invoke("update_now").catch(() => {}));
    // Signing in from the banner shows the account card, where its progress and refusals are told.
    byId("setup-banner-button").addEventListener("click", function () {
      if (byId("setup-banner-button").dataset.action === "sign-in") frame.show("account");
    });
  }

  function showSuggest(payload) {
    if (!isObject(payload)) return;
    state.suggestProgram = typeof payload.program === "string" ? payload.program : "";
    byId("suggestApp").textContent = typeof payload.name === "string" ? payload.name : state.suggestProgram;
    byId("suggest").hidden = false;
  }

  function readProblem() {
    return invoke("session_problem").catch(() => null).then(function (text) {
      const line = byId("problem");
      line.textContent = typeof text === "string" ? text : "";
      line.hidden = !(typeof text === "string" && text !== "");
    });
  }

  // ---- the control under the pointer stays put ------------------------------

  // A banner that comes or goes at the top of the form (the pause switch
  // brings one) moves everything under it. The control the person last
  // pressed is kept where it was by scrolling the main area as far as the
  // banner moved it, with room added below the form when the page is too
  // short for that (a spacer, so the form watched does not change size
  // again); the room goes with the next section shown.
  const keeper = { anchor: null, spacer: null, scrolledTo: null };

  function keepControlsInPlace() {
    const main = byId("main");
    const form = byId("form");
    if (!main || !form || typeof ResizeObserver !== "function") return;
    keeper.spacer = document.createElement("div");
    keeper.spacer.setAttribute("aria-hidden", "true");
    main.appendChild(keeper.spacer);
    const remember = function (event) {
      const target = event.target instanceof Element
        ? event.target.closest("label, input, select, textarea, button, .s-row") : null;
      keeper.anchor = target ? { element: target, top: target.getBoundingClientRect().top } : null;
    };
    form.addEventListener("pointerdown", remember, true);
    form.addEventListener("keydown", remember, true);
    // The person's own scrolling (wheel, keys, the scroll bar) moves the
    // control on purpose: where it then stands is where it stays.
    main.addEventListener("scroll", function () {
      const ours = main.scrollTop === keeper.scrolledTo;
      keeper.scrolledTo = null;
      const anchor = keeper.anchor;
      if (!ours && anchor && anchor.element.isConnected) anchor.top = anchor.element.getBoundingClientRect().top;
    }, { passive: true });
    new ResizeObserver(function () {
      const anchor = keeper.anchor;
      if (!anchor || !anchor.element.isConnected || anchor.element.getClientRects().length === 0) return;
      const moved = anchor.element.getBoundingClientRect().top - anchor.top;
      if (Math.abs(moved) < 1) return;
      // Where the scrolled content ends, and how far it must reach for the
      // main area to scroll to the new place.
      const bottom = keeper.spacer.getBoundingClientRect().bottom - main.getBoundingClientRect().top + main.scrollTop;
      const short = main.scrollTop + moved + main.clientHeight - bottom;
      if (short > 0) keeper.spacer.style.height = keeper.spacer.offsetHeight + Math.ceil(short) + "px";
      main.scrollTop += moved;
      keeper.scrolledTo = main.scrollTop;
    }).observe(form);
  }

  function sectionShown(id) {
    keeper.anchor = null;
    if (keeper.spacer) keeper.spacer.style.height = "";
    globalThis.CorvanthSettingsNotice.sectionShown(id);
  }

  // ---- account card --------------------------------------------------------

  function renderAccount(status) {
    const account = isObject(status) ? status : {};
    state.account = account;
    const signedIn = account.signedIn === true;
    const busy = account.busy === true;
    if (busy) state.link = typeof account.link === "string" && account.link !== "" ? account.link : state.link;
    else state.link = null;
    byId("accountText").textContent = signedIn
      ? (typeof account.email === "string" && account.email !== "" ? account.email : "Signed in")
      : NOT_SIGNED_IN;
    byId("accountHint").textContent = signedIn
      ? "Your Corvanth plan and credits work here."
      : "Sign in to use your Corvanth plan and credits here.";
    const message = byId("accountMessage");
    const text = typeof account.message === "string" ? account.message : "";
    message.textContent = text;
    message.hidden = text === "";
    const signIn = byId("signIn");
    signIn.hidden = signedIn;
    signIn.disabled = busy;
    signIn.textContent = busy ? WAITING : SIGN_IN;
    byId("signOut").hidden = !signedIn;
    const copyLink = byId("copyLink");
    const offerLink = !signedIn && state.link !== null;
    // "Link copied" stays while the same link is offered.
    if (!offerLink || copyLink.dataset.link !== state.link) {
      copyLink.textContent = COPY_LINK;
      copyLink.dataset.link = state.link || "";
    }
    copyLink.hidden = !offerLink;
  }

  function wireAccount() {
    byId("signIn").addEventListener("click", function () {
      renderAccount({ signedIn: false, busy: true, email: null, message: null, link: state.link });
      invoke("sign_in").catch(function (refusal) {
        renderAccount({ signedIn: false, busy: false, message: typeof refusal === "string" ? refusal : String(refusal) });
      });
    });
    byId("signOut").addEventListener("click", () => invoke("sign_out").catch(() => {}));
    byId("copyLink").addEventListener("click", function () {
      const link = state.link;
      if (!link) return;
      const clipboard = navigator.clipboard;
      const written = clipboard && typeof clipboard.writeText === "function"
        ? clipboard.writeText(link) : Promise.reject(new Error("no clipboard"));
      written.then(
        () => { byId("copyLink").textContent = COPIED; },
        function () {
          const message = byId("accountMessage");
          message.textContent = link;
          message.hidden = false;
        },
      );
    });
  }

  // The "account" events tell every change of the account; get_account, asked
  // once as the page loads, only stands in until the first one comes. An
  // event heard before its answer (the start-up restore's, with the reason it
  // could not reach the service) is newer than that answer, which has no
  // message, and stays.
  let accountHeard = false;

  function onAccount(status) {
    accountHeard = true;
    renderAccount(status);
    globalThis.CorvanthSettingsNotice.refreshNotice();
    globalThis.CorvanthPlan.refreshPlan();
    readHistory();
    showVoices();
  }

  // ---- voices --------------------------------------------------------------

  let voicesAsked = 0;

  function showVoices() {
    const mine = ++voicesAsked;
    return invoke("voice_catalog").catch(() => null).then(function (catalog) {
      if (mine !== voicesAsked) return;
      const answer = isObject(catalog) ? catalog : {};
      const signedIn = answer.signedIn === true;
      const voices = globalThis.KeltoApi.sanitizeApiVoices(answer.voices);
      const prefs = state.preferences || {};
      const select = byId("voice");
      const options = [];
      const option = (value, text) => {
        const element = document.createElement("option");
        element.value = value;
        element.textContent = text;
        return element;
      };
      options.push(option("", signedIn ? "Default voice" : "Sign in to choose a voice"));
      const current = typeof prefs.voiceId === "string" ? prefs.voiceId : "";
      if (current && !voices.some((voice) => voice.voiceId === current)) {
        options.push(option(current, (prefs.voiceName || current) + " (current)"));
      }
      for (const voice of voices) {
        options.push(option(voice.voiceId, voice.description ? voice.name + " · " + voice.description : voice.name));
      }
      select.replaceChildren(...options);
      select.value = current;
      select.disabled = !signedIn;
      const quality = byId("voiceQuality");
      const premium = quality.querySelector('option[value="premium"]');
      premium.disabled = answer.premium !== true;
      if (answer.premium !== true && quality.value === "premium") quality.value = "standard";
    });
  }

  function selectVoice() {
    const select = byId("voice");
    const current = state.preferences && typeof state.preferences.voiceId === "string" ? state.preferences.voiceId : "";
    if (Array.from(select.options).some((option) => option.value === current)) select.value = current;
  }

  function wireVoices() {
    byId("voice").addEventListener("change", function (event) {
      const select = event.target;
      const chosen = select.selectedOptions[0];
      let name = "";
      if (select.value !== "" && chosen) name = chosen.textContent.split(" · ")[0].replace(/ \(current\)$/, "");
      if (!state.preferences) return;
      changePreferences({ voiceId: select.value, voiceName: name });
      savePreferencesNow();
    });
  }

  // ---- updates -------------------------------------------------------------

  function showUpdates(status) {
    if (!isObject(status)) return;
    const version = byId("version");
    version.textContent = "Version " + String(status.version || "");
    version.hidden = !status.version;
    const message = byId("update-message");
    message.textContent = typeof status.message === "string" ? status.message : "";
    message.hidden = message.textContent === "";
    const check = byId("check-updates");
    check.hidden = status.ready === true || status.canCheck === false;
    check.disabled = status.busy === true;
    byId("install-update").hidden = status.ready !== true;
    const required = isObject(status.required) ? status.required : null;
    byId("required-banner").hidden = required === null;
    if (required) {
      byId("required-title").textContent = String(required.title || "");
      byId("required-text").textContent = String(required.text || "");
      const button = byId("required-button");
      button.textContent = String(required.button || "");
      button.disabled = required.busy === true;
    }
  }

  // A failed check leaves the last state shown, with the button usable again.
  function updatesFailed() {
    byId("check-updates").disabled = false;
  }

  function readUpdates() {
    return invoke("update_status").then(showUpdates, updatesFailed);
  }

  function wireUpdates() {
    byId("check-updates").addEventListener("click", function () {
      byId("check-updates").disabled = true;
      invoke("check_for_updates").then(showUpdates, updatesFailed);
    });
    byId("install-update").addEventListener("click", () => invoke("install_update").catch(() => {}));
    byId("report-answer").addEventListener("click", () => invoke("open_page", { page: "report-answer" }).catch(() => {}));
  }

  // ---- history -------------------------------------------------------------

  let historyAsked = 0;

  function showHistory(answer) {
    const choices = isObject(answer) ? answer : {};
    byId("history-consents").hidden = choices.signedIn !== true;
    const problem = byId("history-problem");
    const failed = typeof choices.problem === "string" && choices.problem !== "";
    problem.textContent = failed ? HISTORY_PROBLEM : "";
    problem.hidden = !failed;
    if (history && choices.consents !== null && choices.consents !== undefined) {
      history.show({ consents: choices.consents, limits: choices.limits });
    }
    if (history) history.showDevice(state.preferences ? state.preferences.historyOnDevice : undefined);
    return failed;
  }

  function readHistory() {
    const mine = ++historyAsked;
    return invoke("history_choices").catch(() => null).then(function (answer) {
      if (mine === historyAsked) showHistory(answer);
    });
  }

  function saveHistory() {
    const picked = history.read();
    const body = {
      version: picked.version,
      choices: Object.entries(picked.choices).map(([category, granted]) => ({ category: category, granted: granted })),
    };
    if (picked.retentionDays !== undefined) body.retentionDays = picked.retentionDays;
    showSaved("saving");
    historyAsked += 1;
    invoke("save_history_choices", { body: body }).then(
      (answer) => showSaved(showHistory(answer) ? "failed" : "saved"),
      () => showSaved("failed"),
    );
  }

  function loadConsentText() {
    return fetch("shared/consent.json").then((response) => (response.ok ? response.json() : {})).catch(() => ({}));
  }

  // ---- start ---------------------------------------------------------------

  async function start() {
    frame = shell.startSettings({ onShow: sectionShown });
    keepControlsInPlace();
    // Before anything waits: the lines the program kept are handed over as
    // soon as the page has loaded, and a line kept while this page did not
    // exist carries when it happened.
    bridge.listen("activity", (entry) =>
      globalThis.CorvanthActivity.logActivity(entry, entry && Number.isFinite(entry.at) ? new Date(entry.at) : new Date()),
    );

    wirePreferences();
    wireAppSettings();
    wireBanners();
    globalThis.CorvanthShortcuts.startShortcuts({
      saved(problem) {
        // A shortcut in force that settings.json could not take is not saved.
        showSaved(problem ? "failed" : "saved");
        readProblem();
      },
    });
    wireAccount();

    const consentText = await loadConsentText();
    history = globalThis.CorvanthHistory.createHistoryChoices({ copy: consentText, app: "desktop", onChange: saveHistory });
    makeEditors();
    wireVoices();
    wireUpdates();

    bridge.listen("settings", showSettings);
    bridge.listen("suggest-off", showSuggest);
    bridge.listen("account", onAccount);
    bridge.listen("updates", showUpdates);
    globalThis.CorvanthExtensionLine.startExtensionLine(currentMode);
    bridge.listen("settings:section", (id) => frame.show(String(id), { focus: true }));
    bridge.listen("player:preferences", readPreferences);

    await readPreferences();
    // Drawn this once: later saves echo back and must not redraw under the cursor.
    editors.render(state.preferences);
    readUpdates();
    readHistory();
    showVoices();
    const loaded = await invoke("get_settings").catch(() => null);
    if (isObject(loaded)) {
      if (!state.welcomeDecided) {
        state.welcomeDecided = true;
        byId("welcome").hidden = loaded.firstLaunch !== true;
      }
      showSettings(loaded.settings);
    }
    const account = await invoke("get_account").catch(() => null);
    if (!accountHeard) renderAccount(account);
    globalThis.CorvanthSettingsNotice.startNotice();
    globalThis.CorvanthPlan.startPlan();
    const access = await invoke("api_access").catch(() => null);
    if (isObject(access) && typeof access.platform === "string" && access.platform !== "windows") byId("results").hidden = true;
    await readProblem();
    document.documentElement.dataset.ready = "";
  }

  start();
})();
