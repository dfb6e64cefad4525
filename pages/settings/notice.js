// What the settings window says about the account's privacy notice: the
// set-up banner above every section and the notice's row under "How
// Corvanth handles your text", from the answer of privacy_notice
// ({signedIn, notice, problem}). Pure: no page elements, no commands.
//
// Defines the frozen global CorvanthNotice:
//   noticeUpdated(status) → accepted once, and the text changed since
//   setupBanner(status, app) → {title, text, button, action} or null
//   privacyStatus(status, app, formatDay) → {label, hint, showRead, showSetup}
//   formatDay(text, locale) → the day of a date text, "" when unreadable
(function () {
  "use strict";
  if (globalThis.CorvanthNotice) return;

  function isObject(value) {
    return value !== null && typeof value === "object" && !Array.isArray(value);
  }

  function signedIn(status) {
    return isObject(status) && status.signedIn === true;
  }

  function noticeOf(status) {
    return isObject(status) && isObject(status.notice) ? status.notice : null;
  }

  function noticeUpdated(status) {
    const notice = noticeOf(status);
    return signedIn(status) && notice !== null && notice.accepted !== true &&
      notice.acceptedVersion !== null && notice.acceptedVersion !== undefined;
  }

  function waiting(status) {
    const notice = noticeOf(status);
    return signedIn(status) && notice !== null && notice.accepted !== true;
  }

  function setupBanner(status) {
    if (!signedIn(status)) {
      return {
        title: "Sign in to start.",
        text: "Sign up or sign in with your browser; this window updates by itself when you're done.",
        button: "Sign in with your browser",
        action: "sign-in",
      };
    }
    if (noticeUpdated(status)) {
      return {
        title: "The privacy text changed.",
        text: "Review what changed in your dashboard before your next action.",
        button: "Open set-up ↗",
        action: "setup",
      };
    }
    if (waiting(status)) {
      return {
        title: "One step left: finish set-up.",
        text: "A short set-up in your dashboard: how Corvanth handles your text, your history, your apps.",
        button: "Open set-up ↗",
        action: "setup",
      };
    }
    return null;
  }

  function formatDay(text, locale) {
    if (typeof text !== "string" || text === "") return "";
    const date = new Date(text);
    if (Number.isNaN(date.getTime())) return "";
    try {
      return date.toLocaleDateString(locale, { day: "numeric", month: "short", year: "numeric" });
    } catch (_) {
      return "";
    }
  }

  function privacyStatus(status, app, dayOf) {
    const format = typeof dayOf === "function" ? dayOf : formatDay;
    const notice = noticeOf(status);
    const parts = (label, hint) => ({ label: label, hint: hint, showRead: !waiting(status), showSetup: waiting(status) });
    if (!signedIn(status)) {
      return parts("Not signed in", "Sign in, then a one-minute set-up in your dashboard asks you once, for your account.");
    }
    if (notice === null) return parts("Couldn't check your account", "Opening this window again checks again.");
    if (notice.accepted === true) {
      // An acceptance whose day cannot be read is told without a day.
      const day = notice.acceptedAt === null || notice.acceptedAt === undefined ? "" : format(notice.acceptedAt);
      return parts(day ? "Accepted for your account on " + day : "Accepted for your account",
        "One acceptance covers every app you sign in to.");
    }
    if (noticeUpdated(status)) {
      return parts("Updated since you accepted it", "Nothing is sent until you've seen what changed, in your dashboard.");
    }
    return parts("Not accepted yet", "Nothing is sent before you accept it. Finish set-up in your dashboard: it takes a minute.");
  }

  Object.defineProperty(globalThis, "CorvanthNotice", {
    value: Object.freeze({
      noticeUpdated: noticeUpdated,
      setupBanner: setupBanner,
      privacyStatus: privacyStatus,
      formatDay: formatDay,
    }),
  });
})();
