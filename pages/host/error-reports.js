// The player window's sender of error reports: takes the reports that wait in
// the native store (take_error_reports) and posts them to the Kelto API at
// /v1/client-errors, only while the account allows product analytics. A
// burst of reports goes as one request; a failed request is never retried.
//
// Defines the frozen global CorvanthErrorReports:
//   errorsWaiting()   restarts one 3000 ms wait, then flushErrors runs;
//   flushErrors()     one send at a time; resolves to nothing, never rejects;
//   configureErrorSending({ analyticsChoice, post })
//                     the account's services this sender needs:
//                     analyticsChoice() answers "on", "off" or "unknown";
//                     post(path, body) posts body as JSON through the page's
//                     API client and settles when the request ends.
//
// Until configureErrorSending is called (the player window's account services
// and API client are still to come), flushErrors takes nothing: the reports
// stay in the native store, as they do for a signed-out account.
// Needs host/rules.js (CorvanthRules.errorBatch) and the bridge.
(function () {
  "use strict";
  if (globalThis.CorvanthErrorReports) return;

  const CLIENT_ERRORS = "/v1/client-errors";
  const GATHER_MS = 3000;

  let sending = false;
  let timer = 0;
  const services = { analyticsChoice: null, post: null };

  function configureErrorSending(given) {
    if (!given || typeof given !== "object") return;
    if (typeof given.analyticsChoice === "function") services.analyticsChoice = given.analyticsChoice;
    if (typeof given.post === "function") services.post = given.post;
  }

  async function flushErrors() {
    if (sending) return;
    sending = true;
    try {
      const { analyticsChoice, post } = services;
      if (!analyticsChoice || !post) return;
      const choice = await analyticsChoice();
      // Signed out, or the account's answer is unclear: the reports wait.
      if (choice === "unknown") return;
      // From here the reports are out of the native store.
      const taken = await window.corvanthBridge.invoke("take_error_reports");
      const reports = taken && taken.reports;
      if (choice !== "on" || !Array.isArray(reports) || reports.length === 0) return;
      await post(CLIENT_ERRORS, globalThis.CorvanthRules.errorBatch(taken));
    } catch (_) {
      // Whatever failed, the batch is dropped without a word.
    } finally {
      sending = false;
    }
  }

  function errorsWaiting() {
    if (timer) window.clearTimeout(timer);
    timer = window.setTimeout(function () {
      timer = 0;
      flushErrors();
    }, GATHER_MS);
  }

  Object.defineProperty(globalThis, "CorvanthErrorReports", {
    value: Object.freeze({
      errorsWaiting: errorsWaiting,
      flushErrors: flushErrors,
      configureErrorSending: configureErrorSending,
    }),
  });
})();
