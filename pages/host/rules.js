// Plain rules of the player window's pages, with no bridge or network of
// their own. Defines the frozen global CorvanthRules.
//
// formattedHtml(html): the html when it is text holding an opening tag that
// carries formatting (ul, ol, table, strong, em, code, pre, h1 to h6,
// blockquote or a, the name ending there), else null: Replace sends HTML
// only with formatting, so plain words take the target document's style.
//
// errorBatch(taken): the body of POST /v1/client-errors made from the answer
// of take_error_reports: {device, reports}, each report as it came but with
// its atMs replaced by occurredAt (UTC, ISO 8601 with milliseconds) at the end.
(function () {
  "use strict";
  if (globalThis.CorvanthRules) return;

  function isRecord(value) {
    return typeof value === "object" && value !== null && !Array.isArray(value);
  }

  function batchReport(report) {
    const copy = {};
    for (const key of Object.keys(report)) {
      if (key !== "atMs" && key !== "occurredAt") copy[key] = report[key];
    }
    // A missing or impossible time throws here, and the sender drops the batch.
    if (typeof report.atMs !== "number") throw new TypeError("a report without its time");
    copy.occurredAt = new Date(report.atMs).toISOString();
    return copy;
  }

  function errorBatch(taken) {
    const device = isRecord(taken) && isRecord(taken.device) ? taken.device : {};
    const reports = isRecord(taken) && Array.isArray(taken.reports) ? taken.reports : [];
    return { device: device, reports: reports.map(batchReport) };
  }

  const FORMATTING_TAG = /<(?:ul|ol|table|strong|em|code|pre|h[1-6]|blockquote|a)\b/;

  function formattedHtml(html) {
    return typeof html === "string" && FORMATTING_TAG.test(html) ? html : null;
  }

  Object.defineProperty(globalThis, "CorvanthRules", {
    value: Object.freeze({ errorBatch: errorBatch, formattedHtml: formattedHtml }),
  });
})();
