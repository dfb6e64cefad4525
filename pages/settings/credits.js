// The account card's plan line and credits meter, worked out from the
// answer of plan_status. Pure: no page elements, no commands.
//
// Defines the frozen global CorvanthCredits:
//   describePlan(status, locale) → the plan line ("Pro · 1,240 of 1,500 credits")
//   creditsMeter(status) → {percent, low} or null
(function () {
  "use strict";
  if (globalThis.CorvanthCredits) return;

  const LOW_PERCENT = 10;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function isNumber(value) {
    return typeof value === "number" && Number.isFinite(value);
  }

  function grouped(value, locale) {
    try {
      return value.toLocaleString(locale);
    } catch (_) {
      return String(value);
    }
  }

  function planName(status) {
    const plan = isObject(status) ? status.plan : null;
    const name = isObject(plan) && typeof plan.name === "string" ? plan.name : "";
    return name !== "" ? name : "Plan unavailable";
  }

  function describePlan(status, locale) {
    const name = planName(status);
    const credits = isObject(status) ? status.credits : null;
    const total = isObject(status) ? status.creditsTotal : null;
    if (!isNumber(credits)) return name;
    if (isNumber(total) && total > 0) {
      return name + " · " + grouped(credits, locale) + " of " + grouped(total, locale) + " credits";
    }
    return name + " · " + grouped(credits, locale) + " credits left";
  }

  function creditsMeter(status) {
    if (!isObject(status)) return null;
    const credits = status.credits;
    const total = status.creditsTotal;
    if (!isNumber(total) || total <= 0 || !isNumber(credits)) return null;
    // Never empty above nothing, never past full.
    const raw = Math.min(100, Math.max(2, (credits / total) * 100));
    const percent = Math.round(raw * 100) / 100;
    return { percent: percent, low: percent < LOW_PERCENT };
  }

  Object.defineProperty(globalThis, "CorvanthCredits", {
    value: Object.freeze({ describePlan: describePlan, creditsMeter: creditsMeter }),
  });
})();
