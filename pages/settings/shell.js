// The settings window's frame: one section shown at a time (the address
// fragment names it), the sidebar with Up/Down moving through it, the rows
// that depend on a switch, and the save state at the top of the form.
//
// Defines the frozen global CorvanthSettingsShell:
//   startSettings({onShow}) → {show(id, {focus}), refresh}: wires the page once.
//   refresh(): greys out and makes inert every row whose switch is off.
//   showSaved(state, message): "saving", "saved", "failed" or another word.
(function () {
  "use strict";
  if (globalThis.CorvanthSettingsShell) return;

  const SAVED_IDLE_MS = 1800;
  const TEXTS = Object.freeze({
    saving: "Saving…",
    saved: "Saved",
    failed: "Couldn't save. Your changes are still here.",
    idle: "All changes saved",
  });

  let idleTimer = null;

  function showSaved(state, message) {
    const line = document.getElementById("saved");
    if (idleTimer !== null) {
      clearTimeout(idleTimer);
      idleTimer = null;
    }
    if (!line) return;
    const given = typeof message === "string" && message !== "" ? message : null;
    const known = state === "saving" || state === "saved" || state === "failed";
    if (known) line.dataset.state = state;
    else delete line.dataset.state;
    line.textContent = given || (known ? TEXTS[state] : TEXTS.idle);
    if (state === "saved") {
      idleTimer = setTimeout(function () {
        idleTimer = null;
        delete line.dataset.state;
        line.textContent = TEXTS.idle;
      }, SAVED_IDLE_MS);
    }
  }

  function sections() {
    return Array.from(document.querySelectorAll("[data-section]"));
  }

  function navItems() {
    return Array.from(document.querySelectorAll("[data-nav]"));
  }

  // Whether a banner at the top is showing: the save state then takes a line of its own.
  function markBanners() {
    const form = document.getElementById("form");
    if (!form) return;
    const shown = Array.from(form.children).some(function (child) {
      return child.classList.contains("s-banner") && !child.hidden;
    });
    form.classList.toggle("s-has-banner", shown);
  }

  function refresh() {
    for (const row of document.querySelectorAll("[data-parent]")) {
      const parent = document.getElementById(row.dataset.parent);
      const on = !parent || (parent.checked && !parent.disabled);
      row.classList.toggle("s-off", !on);
      row.inert = !on;
    }
    markBanners();
  }

  function startSettings(options) {
    const onShow = options && typeof options.onShow === "function" ? options.onShow : function () {};

    function show(id, how) {
      const all = sections();
      if (all.length === 0) return;
      const target = all.find((section) => section.dataset.section === id) || all[0];
      const shownId = target.dataset.section;
      for (const section of all) section.hidden = section !== target;
      for (const item of navItems()) {
        if (item.dataset.nav === shownId) item.setAttribute("aria-current", "page");
        else item.removeAttribute("aria-current");
      }
      if (location.hash !== "#" + shownId) history.replaceState(null, "", "#" + shownId);
      const main = document.getElementById("main");
      if (main) main.scrollTop = 0;
      if (how && how.focus) {
        const heading = target.querySelector("h2");
        if (heading) heading.focus({ preventScroll: true });
      }
      onShow(shownId);
    }

    const items = navItems();
    items.forEach(function (item, index) {
      item.addEventListener("click", function (event) {
        event.preventDefault();
        show(item.dataset.nav);
      });
      item.addEventListener("keydown", function (event) {
        if (event.key !== "ArrowDown" && event.key !== "ArrowUp") return;
        event.preventDefault();
        const step = event.key === "ArrowDown" ? 1 : -1;
        const next = items[(index + step + items.length) % items.length];
        next.focus();
        show(next.dataset.nav);
      });
    });
    window.addEventListener("hashchange", function () {
      show(location.hash.slice(1));
    });
    const form = document.getElementById("form");
    if (form) form.addEventListener("submit", (event) => event.preventDefault());
    for (const row of document.querySelectorAll("[data-parent]")) {
      const parent = document.getElementById(row.dataset.parent);
      if (parent) parent.addEventListener("change", refresh);
    }
    // A banner shown or hidden by any script moves the save state.
    if (form && typeof MutationObserver === "function") {
      for (const child of form.children) {
        if (child.classList.contains("s-banner")) {
          new MutationObserver(markBanners).observe(child, { attributes: true, attributeFilter: ["hidden"] });
        }
      }
    }
    show(location.hash.slice(1));
    refresh();
    return { show: show, refresh: refresh };
  }

  Object.defineProperty(globalThis, "CorvanthSettingsShell", {
    value: Object.freeze({ startSettings: startSettings, refresh: refresh, showSaved: showSaved, TEXTS: TEXTS }),
  });
})();
