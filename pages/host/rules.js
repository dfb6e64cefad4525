// Plain rules of the player window's pages, with no bridge or network of
// their own: functions of their arguments alone. Defines the frozen global
// CorvanthRules.
//
// setupStepFor(status), notReadyCode(status): where set-up stands and why the
// account is not ready, from the privacy_notice answer {signedIn, notice}.
// cleanAppName(name), requestContext(settings, source, allowed): what of the
// application a request may carry, and whether it is private.
// micErrorCode(error), askNotice(windows), pictureReadPrivate(kind, private),
// analyticsAnswer(consents): the microphone failure shown, the sentences
// about windows an Ask could not send whole, whether a picture is read
// privately, and "on", "off" or "unknown" from the app_consents answer.
// windowSize(box), droppedAfterDrag(event), WINDOW_WIDTH, EDGE_ROOM: the
// player window's size around the card, and the end of a window drag.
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

  function signedIn(status) {
    return isRecord(status) && status.signedIn === true;
  }

  function noticeAccepted(status) {
    return isRecord(status.notice) && status.notice.accepted === true;
  }

  function setupStepFor(status) {
    if (!signedIn(status)) return "sign-in";
    return noticeAccepted(status) ? "" : "finish";
  }

  function notReadyCode(status) {
    if (!signedIn(status)) return "SIGN_IN_REQUIRED";
    // Signed in but without a notice: the account could not be read.
    if (!isRecord(status.notice)) return "OFFLINE";
    return noticeAccepted(status) ? "" : "CONSENT_REQUIRED";
  }

  const APP_NAME_MAX = 100;
  const TITLE_MAX = 300;
  const NOT_IN_APP_NAME = /[^\p{L}\p{Nd} ._()+-]/gu;

  // Cuts text to max UTF-16 units without leaving half of a surrogate pair.
  function cut(text, max) {
    if (text.length <= max) return text;
    const head = text.slice(0, max);
    const last = head.charCodeAt(head.length - 1);
    return last >= 0xd800 && last <= 0xdbff ? head.slice(0, -1) : head;
  }

  function cleanAppName(name) {
    const text = name === null || name === undefined ? "" : String(name);
    return cut(text.replace(NOT_IN_APP_NAME, ""), APP_NAME_MAX);
  }

  function requestContext(settings, source, allowed) {
    const from = isRecord(source) ? source : {};
    const may = isRecord(allowed) ? allowed : {};
    if ((isRecord(settings) && settings.historyOnDevice === false) || from.private !== false) {
      return { private: true, app: null };
    }
    const name = cleanAppName(from.app);
    if (!name || may.app !== true) return { private: false, app: null };
    const title = may.title === true && typeof from.title === "string" ? cut(from.title, TITLE_MAX) : "";
    return { private: false, app: title ? { name: name, title: title } : { name: name } };
  }

  function micErrorCode(error) {
    let name = "";
    try {
      name = error && typeof error.name === "string" ? error.name : "";
    } catch (_) {
      name = "";
    }
    // Refused by the person, or by the system's privacy switch.
    return name === "NotAllowedError" || name === "SecurityError" ? "PRACTICE_MIC_BLOCKED" : "MIC_UNAVAILABLE";
  }

  const ASK_NOTICES = Object.freeze({
    cut: function (app) { return "Only the first part of " + app + " fit your plan's limit."; },
    leftOut: function (app) { return app + " didn't fit in this conversation, so it wasn't sent."; },
    closed: function (app) { return app + " was closed, so it wasn't sent."; },
    unreadable: function (app) { return app + " couldn't be read, so it wasn't sent."; },
  });

  function askNotice(windows) {
    if (!Array.isArray(windows)) return "";
    const sentences = [];
    for (const window of windows) {
      if (!isRecord(window) || typeof window.outcome !== "string") continue;
      if (!Object.prototype.hasOwnProperty.call(ASK_NOTICES, window.outcome)) continue;
      sentences.push(ASK_NOTICES[window.outcome](typeof window.app === "string" ? window.app : ""));
    }
    return sentences.join(" ");
  }

  function pictureReadPrivate(kind, privateHere) {
    return kind === "window" || privateHere === true;
  }

  function analyticsAnswer(consents) {
    if (!isRecord(consents) || consents.signedIn !== true) return "unknown";
    if (consents.problem !== null && consents.problem !== undefined) return "unknown";
    return consents.analytics === true ? "on" : "off";
  }

  const WINDOW_WIDTH = 400;
  const EDGE_ROOM = 24;

  function finite(value) {
    return typeof value === "number" && Number.isFinite(value) ? value : 0;
  }

  // The window hugs the card: its right and bottom edges plus room for the
  // card's shadow, never wider than the window's own width.
  function windowSize(box) {
    const card = isRecord(box) ? box : {};
    const right = Math.ceil(finite(card.left) + finite(card.width));
    const bottom = Math.ceil(finite(card.top) + finite(card.height));
    return { width: Math.min(WINDOW_WIDTH, right + EDGE_ROOM), height: bottom + EDGE_ROOM };
  }

  // While the system moves the window the page gets no pointer events; the
  // first press, or a move with no button held, means the drop happened.
  function droppedAfterDrag(event) {
    if (!event || typeof event !== "object") return false;
    if (event.type === "pointerdown") return true;
    return event.type === "pointermove" && event.buttons === 0;
  }

  Object.defineProperty(globalThis, "CorvanthRules", {
    value: Object.freeze({
      errorBatch: errorBatch,
      formattedHtml: formattedHtml,
      setupStepFor: setupStepFor,
      notReadyCode: notReadyCode,
      cleanAppName: cleanAppName,
      requestContext: requestContext,
      micErrorCode: micErrorCode,
      askNotice: askNotice,
      pictureReadPrivate: pictureReadPrivate,
      analyticsAnswer: analyticsAnswer,
      windowSize: windowSize,
      droppedAfterDrag: droppedAfterDrag,
      WINDOW_WIDTH: WINDOW_WIDTH,
      EDGE_ROOM: EDGE_ROOM,
    }),
  });
})();
