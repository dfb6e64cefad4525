// The settings window's word on what is off: the banner at the top (paused,
// and the programs where Corvanth is off) and the list in the section on
// applications, each program with a "Turn back on" button.
//
// Defines the frozen global CorvanthSettingsOff:
//   turnedOff(settings, names): pure. names are the familiar names of
//     settings.excludedApps in the same order. Answers null when nothing is
//     paused or off, else {paused, apps: [{program, name}], appsTitle}.
//   renderTurnedOff(settings, {names, save, current}): draws the banner and
//     the list. names(programs) answers (or promises) their familiar names
//     and is asked only when some program is off; save(settings) stores a
//     change; current() says whether these settings are still the latest,
//     and when they are not by the time the names arrive nothing is drawn.
//     Answers a promise that settles once drawing is done or given up.
(function () {
  "use strict";
  if (globalThis.CorvanthSettingsOff) return;

  // The programs of the record, strings only, in their order.
  function programsOf(settings) {
    const list = settings && typeof settings === "object" ? settings.excludedApps : null;
    return Array.isArray(list) ? list.filter((program) => typeof program === "string") : [];
  }

  function titleFor(count) {
    if (count === 0) return "";
    if (count === 1) return "Corvanth is off in one app:";
    return "Corvanth is off in " + count + " apps:";
  }

  function turnedOff(settings, names) {
    const paused = Boolean(settings && typeof settings === "object" && settings.paused === true);
    const given = Array.isArray(names) ? names : [];
    const apps = programsOf(settings).map(function (program, index) {
      const name = given[index];
      return { program: program, name: typeof name === "string" && name !== "" ? name : program };
    });
    if (!paused && apps.length === 0) return null;
    return { paused: paused, apps: apps, appsTitle: titleFor(apps.length) };
  }

  function withoutProgram(settings, program) {
    const copy = Object.assign({}, settings);
    copy.excludedApps = programsOf(settings).filter((entry) => entry !== program);
    return copy;
  }

  function row(app, settings, save) {
    const item = document.createElement("li");
    const name = document.createElement("span");
    name.className = "s-grow";
    name.textContent = app.name;
    // Without a familiar name the program's own name is shown; the sheet
    // gives each of its words a capital.
    if (app.name === app.program) name.dataset.plain = "";
    const button = document.createElement("button");
    button.type = "button";
    button.className = "s-btn";
    button.textContent = "Turn back on";
    button.addEventListener("click", function () {
      save(withoutProgram(settings, app.program));
    });
    item.append(name, button);
    return item;
  }

  function draw(settings, state, save) {
    const byId = (id) => document.getElementById(id);
    const paused = state !== null && state.paused;
    const apps = state === null ? [] : state.apps;
    const off = byId("off");
    if (off) {
      off.hidden = state === null;
      off.classList.toggle("warn", paused);
    }
    const offPaused = byId("off-paused");
    if (offPaused) offPaused.hidden = !paused;
    const offApps = byId("off-apps");
    if (offApps) offApps.hidden = apps.length === 0;
    const title = byId("off-apps-title");
    if (title) title.textContent = state === null ? "" : state.appsTitle;
    const noExcluded = byId("noExcluded");
    if (noExcluded) noExcluded.hidden = apps.length > 0;
    for (const id of ["off-app-list", "excluded"]) {
      const list = byId(id);
      if (list) list.replaceChildren(...apps.map((app) => row(app, settings, save)));
    }
  }

  function renderTurnedOff(settings, hooks) {
    const names = hooks && typeof hooks.names === "function" ? hooks.names : null;
    const save = hooks && typeof hooks.save === "function" ? hooks.save : function () {};
    const current = hooks && typeof hooks.current === "function" ? hooks.current : () => true;
    const programs = programsOf(settings);
    if (programs.length === 0 || !names) {
      draw(settings, turnedOff(settings, []), save);
      return Promise.resolve();
    }
    // Names that cannot be had leave the programs' own names in the rows.
    return Promise.resolve()
      .then(() => names(programs))
      .catch(() => [])
      .then(function (familiar) {
        if (!current()) return;
        draw(settings, turnedOff(settings, familiar), save);
      });
  }

  Object.defineProperty(globalThis, "CorvanthSettingsOff", {
    value: Object.freeze({ turnedOff: turnedOff, renderTurnedOff: renderTurnedOff }),
  });
})();
