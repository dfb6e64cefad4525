// The player window's host: starts the error-report sends at their moments.
// On load once (a report may wait from before this page existed, such as a
// panic kept from the last run) and on every "player:errors" event.
//
// Still to come with the player's account services: configureErrorSending
// with analyticsChoice and the API client's post; "player:preferences"
// (forget the cached consents, then errorsWaiting, then the new settings);
// and flushErrors at the start of every usage-statistics flush.
(function () {
  "use strict";
  const reports = window.CorvanthErrorReports;
  const bridge = window.corvanthBridge;
  if (!reports) return;
  reports.errorsWaiting();
  if (bridge) bridge.listen("player:errors", reports.errorsWaiting);
})();
