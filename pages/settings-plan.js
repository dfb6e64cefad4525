// The account card's plan line, credits meter and "Plan & credits ↗",
// from plan_status; asked again whenever the window comes to the front.
// When no program on the desktop opened the page ("page_unopened"), the
// card's note says so with the page's address.
//
// Defines the frozen global CorvanthPlan: startPlan(), refreshPlan().
(function () {
  "use strict";
  if (globalThis.CorvanthPlan) return;

  const credits = () => globalThis.CorvanthCredits;
  const invoke = (name, args) => window.corvanthBridge.invoke(name, args);
  let asked = 0;

  function drawPlan(status) {
    const byId = (id) => document.getElementById(id);
    const plan = byId("accountPlan");
    const button = byId("planButton");
    const meter = byId("accountMeter");
    const signedIn = status !== null && typeof status === "object" && status.signedIn === true;
    if (!signedIn) {
      for (const element of [plan, button, meter]) if (element) element.hidden = true;
      return;
    }
    if (plan) {
      plan.textContent = credits().describePlan(status);
      plan.hidden = false;
    }
    if (button) button.hidden = false;
    const gauge = credits().creditsMeter(status);
    if (meter) {
      meter.hidden = gauge === null;
      meter.classList.toggle("low", gauge !== null && gauge.low);
      const bar = meter.firstElementChild;
      if (bar) bar.style.width = gauge === null ? "0" : gauge.percent + "%";
    }
  }

  // The latest question wins: an older answer that comes late is dropped.
  function refreshPlan() {
    const mine = ++asked;
    return invoke("plan_status").then(function (status) {
      if (mine === asked) drawPlan(status);
    }, function () {});
  }

  const MAX_ADDRESS = 2048;

  function onUnopened(event) {
    const message = document.getElementById("accountMessage");
    if (!message || event === null || typeof event !== "object" || event.page !== "billing") return;
    const address = typeof event.address === "string" ? event.address.slice(0, MAX_ADDRESS) : "";
    message.textContent = "Your browser didn't open. Open this address in it: " + address;
    message.hidden = false;
  }

  function startPlan() {
    const button = document.getElementById("planButton");
    if (button) button.addEventListener("click", () => invoke("open_page", { page: "billing" }).catch(() => {}));
    window.corvanthBridge.listen("page_unopened", onUnopened);
    window.addEventListener("focus", refreshPlan);
    return refreshPlan();
  }

  Object.defineProperty(globalThis, "CorvanthPlan", {
    value: Object.freeze({ startPlan: startPlan, refreshPlan: refreshPlan, drawPlan: drawPlan }),
  });
})();
