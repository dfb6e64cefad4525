// Watches the page for errors no script caught and for promise rejections no
// script handled, and hands each as a scrubbed report to the native side
// (command report_error). Loaded second in every page, right after
// error-scrub.js, as a plain script, so it sees errors of everything after it.
//
// Defines the frozen global CorvanthErrors: caught(code, error), for an error
// a page caught that still means a fault in the app. Call it as
// CorvanthErrors?.caught(...): when error-scrub.js did not load, this script
// does nothing and CorvanthErrors does not exist.
//
// Reporting never throws into the page and never waits: the command's answer
// is not read and its refusal is swallowed.
(function () {
  "use strict";
  const scrub = globalThis.CorvanthErrorScrub;
  if (globalThis.CorvanthErrors || !scrub) return;
  if (typeof scrub.reportOf !== "function" || typeof scrub.gate !== "function") return;

  // Distinct reports one page sends in its life; repeats of one are sent once.
  const MAX_PER_PAGE = 10;
  const admit = scrub.gate(MAX_PER_PAGE);

  function pageOrigin() {
    const origin = window.location && window.location.origin;
    return typeof origin === "string" && origin !== "null" ? origin : "";
  }

  function ignore() {}

  function send(kind, error, extra) {
    try {
      const report = scrub.reportOf(kind, error, extra, pageOrigin());
      if (!admit(report)) return;
      // Looked up at each send: a page without the bridge sends nothing, and
      // the report still counts as let through.
      const bridge = window.corvanthBridge;
      if (!bridge || typeof bridge.invoke !== "function") return;
      const pending = bridge.invoke("report_error", { report: report });
      if (pending && typeof pending.then === "function") pending.then(ignore, ignore);
    } catch (_) {
      // Reporting never throws into the page.
    }
  }

  // Bubbling phase only: failed loads of images, styles and scripts do not
  // bubble, so they are not reported as script errors.
  window.addEventListener("error", function (event) {
    try {
      send("js_error", event.error, {
        message: event.message,
        file: event.filename,
        line: event.lineno,
        column: event.colno,
      });
    } catch (_) {
      // An odd event object: nothing to report.
    }
  });

  window.addEventListener("unhandledrejection", function (event) {
    try {
      send("js_rejection", event.reason);
    } catch (_) {
      // An odd event object: nothing to report.
    }
  });

  Object.defineProperty(globalThis, "CorvanthErrors", {
    value: Object.freeze({
      caught: function caught(code, error) {
        send("caught", error, { code: code });
      },
    }),
  });
})();
