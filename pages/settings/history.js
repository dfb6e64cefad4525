// The settings window's "Your activity history" block: one switch per kind
// of history the account may keep, the retention choice, and what the plan
// allows, built from the consent text (shared/consent.json).
//
// Defines the frozen global CorvanthHistory:
//   createHistoryChoices({copy, app, onChange}) → {show({consents, limits}), read(), showDevice(on)}
//   historyNote(key, app), historyAddition(key, app): the words after a label and a description
//   retentionText(days), limitsText(limits, locale)
(function () {
  "use strict";
  if (globalThis.CorvanthHistory) return;

  const NOTES = Object.freeze({ page_context: "Chrome extension only", recordings: "Not in the desktop app yet" });
  const ADDITIONS = Object.freeze({
    product_analytics:
      "In this app, also error reports when something goes wrong: what failed and where in Corvanth, never your text, windows or files.",
  });
  // A category kept only while another one is on.
  const NEEDS = Object.freeze({ app_window_title: "app_context" });
  const DEFAULT_RETENTION = 90;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function historyNote(key) {
    return Object.prototype.hasOwnProperty.call(NOTES, key) ? NOTES[key] : null;
  }

  function historyAddition(key) {
    return Object.prototype.hasOwnProperty.call(ADDITIONS, key) ? ADDITIONS[key] : null;
  }

  function retentionText(days) {
    if (days === 0) return "until you delete it";
    if (days === 365) return "1 year";
    return days + " days";
  }

  function mediumDate(text, locale) {
    const date = new Date(typeof text === "string" ? text : NaN);
    if (Number.isNaN(date.getTime())) return typeof text === "string" ? text : "";
    try {
      return date.toLocaleDateString(locale, { dateStyle: "medium" });
    } catch (_) {
      return text;
    }
  }

  function limitsText(limits, locale) {
    if (!isObject(limits)) return "";
    const planName = typeof limits.planName === "string" ? limits.planName : "";
    const grace = isObject(limits.grace) ? limits.grace : null;
    if (grace) {
      const media = grace.keepsMedia === true && limits.keepsMedia !== true
        ? ", and the images and audio of screenshots and recordings (their text stays)," : "";
      return "Your plan changed to " + planName + ". Your history stays as it is until " + mediumDate(grace.until, locale) +
        "; after that, entries older than " + retentionText(grace.retentionAfterDays) + media + " are removed.";
    }
    const kept = limits.keepsMedia === true ? "with screenshots and recordings" : "screenshots and recordings keep only their text";
    return "On " + planName + ", your history is kept " + retentionText(limits.effectiveRetentionDays) + "; " + kept + ".";
  }

  function createHistoryChoices(options) {
    const copy = options && isObject(options.copy) ? options.copy : {};
    const app = options && typeof options.app === "string" ? options.app : "desktop";
    const onChange = options && typeof options.onChange === "function" ? options.onChange : function () {};
    const byId = (id) => document.getElementById(id);
    const categories = Array.isArray(copy.categories) ? copy.categories.filter((c) => isObject(c) && typeof c.key === "string") : [];
    const retention = Array.isArray(copy.retention) ? copy.retention.filter((r) => isObject(r) && typeof r.days === "number") : [];

    const intro = byId("history-intro");
    if (intro) intro.textContent = typeof copy.intro === "string" ? copy.intro : "";
    const service = byId("history-service");
    if (service) service.textContent = typeof copy.serviceData === "string" ? copy.serviceData : "";

    const holder = byId("history-categories");
    const switches = {};
    const rows = {};
    for (const category of categories) {
      const row = document.createElement("div");
      row.className = "s-row history-category";
      const text = document.createElement("div");
      text.className = "s-row-text";
      const label = document.createElement("label");
      label.className = "s-label";
      label.htmlFor = "history-" + category.key;
      label.textContent = String(category.label || "");
      const note = historyNote(category.key, app);
      if (note) {
        label.append(" ");
        const tag = document.createElement("span");
        tag.className = "history-note";
        tag.textContent = note;
        label.appendChild(tag);
      }
      const hint = document.createElement("span");
      hint.className = "s-hint";
      hint.textContent = [category.description, historyAddition(category.key, app)].filter(Boolean).join(" ");
      text.append(label, hint);
      const toggle = document.createElement("input");
      toggle.type = "checkbox";
      toggle.className = "s-switch";
      toggle.setAttribute("role", "switch");
      toggle.id = "history-" + category.key;
      toggle.dataset.category = category.key;
      row.append(text, toggle);
      if (NEEDS[category.key]) {
        row.classList.add("s-nested");
        row.dataset.needs = NEEDS[category.key];
      }
      toggle.addEventListener("change", function () {
        applyDependency();
        onChange();
      });
      switches[category.key] = toggle;
      rows[category.key] = row;
      if (holder) holder.appendChild(row);
    }

    const select = byId("history-retention");
    if (select) {
      select.replaceChildren(...retention.map(function (entry) {
        const option = document.createElement("option");
        option.value = String(entry.days);
        option.textContent = String(entry.label || "");
        return option;
      }));
      select.addEventListener("change", () => onChange());
    }

    function applyDependency() {
      for (const row of Object.values(rows)) {
        const needs = row.dataset.needs;
        if (!needs) continue;
        const on = !switches[needs] || switches[needs].checked;
        row.classList.toggle("s-off", !on);
        row.inert = !on;
      }
    }

    function showLimits(limits) {
      const plan = byId("history-plan");
      if (!isObject(limits)) {
        if (plan) plan.textContent = "";
        return;
      }
      const choices = Array.isArray(limits.retentionChoices) ? limits.retentionChoices : [];
      if (select) {
        for (const option of select.options) {
          const allowed = choices.includes(Number(option.value));
          option.hidden = !allowed;
          option.disabled = !allowed;
        }
        select.disabled = choices.length === 0;
      }
      const row = byId("history-retention-row");
      if (row) row.hidden = choices.length === 0;
      if (plan) plan.textContent = limitsText(limits);
    }

    function show(state) {
      const consents = isObject(state) && isObject(state.consents) ? state.consents : {};
      const limits = isObject(state) ? state.limits : null;
      const sameVersion = consents.version === copy.version;
      const granted = {};
      if (sameVersion && Array.isArray(consents.categories)) {
        for (const entry of consents.categories) {
          if (isObject(entry) && typeof entry.category === "string") granted[entry.category] = entry.granted === true;
        }
      }
      for (const [key, toggle] of Object.entries(switches)) toggle.checked = granted[key] === true;
      applyDependency();
      showLimits(limits);
      if (select) {
        let days = DEFAULT_RETENTION;
        if (isObject(limits) && typeof limits.effectiveRetentionDays === "number") days = limits.effectiveRetentionDays;
        else if (typeof consents.retentionDays === "number") days = consents.retentionDays;
        select.value = String(days);
      }
    }

    function read() {
      const choices = {};
      for (const [key, toggle] of Object.entries(switches)) {
        // A kind kept only with another is never granted without it.
        const needs = NEEDS[key];
        choices[key] = toggle.checked && (!needs || !switches[needs] || switches[needs].checked);
      }
      const out = { version: copy.version, choices: choices };
      if (select && !select.disabled && select.value !== "") out.retentionDays = Number(select.value);
      return out;
    }

    function showDevice(on) {
      const off = on === false;
      if (holder) holder.classList.toggle("history-device-off", off);
      if (holder) holder.classList.toggle("s-device-off", off);
      const note = byId("history-device-note");
      if (note) {
        note.hidden = !off;
        note.textContent = off
          ? "History is off on this computer: nothing from here is kept. These choices still apply to your other devices."
          : "";
      }
    }

    applyDependency();
    return Object.freeze({ show: show, read: read, showDevice: showDevice });
  }

  Object.defineProperty(globalThis, "CorvanthHistory", {
    value: Object.freeze({
      createHistoryChoices: createHistoryChoices,
      historyNote: historyNote,
      historyAddition: historyAddition,
      retentionText: retentionText,
      limitsText: limitsText,
    }),
  });
})();
