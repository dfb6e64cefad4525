// The settings window's list of what Corvanth did, newest first: the time
// the line arrived, a dot (green when the pill or the player was shown) and
// the text, led by the application's name. Names come from other programs,
// so every part is set as text, never as markup.
//
// Defines the frozen global CorvanthActivity:
//   logActivity(entry, now): puts one ActivityEntry {shown, app, message} at
//     the top of the list and keeps at most 40 lines.
(function () {
  "use strict";
  if (globalThis.CorvanthActivity) return;

  const MAX_LINES = 40;

  // Hour, minute and second, two digits each, as the person's locale writes
  // a time (12-hour with its day period where the locale is).
  const TIME = { hour: "2-digit", minute: "2-digit", second: "2-digit" };

  function two(number) {
    return String(number).padStart(2, "0");
  }

  function timeText(now) {
    try {
      return now.toLocaleTimeString(undefined, TIME);
    } catch (_) {
      return two(now.getHours()) + ":" + two(now.getMinutes()) + ":" + two(now.getSeconds());
    }
  }

  function line(entry, now) {
    const item = document.createElement("li");
    const time = document.createElement("time");
    time.dateTime = now.toISOString();
    time.textContent = timeText(now);
    const dot = document.createElement("span");
    dot.className = "s-dot";
    if (entry.shown === true) dot.dataset.shown = "";
    const text = document.createElement("span");
    if (entry.app) {
      const app = document.createElement("span");
      app.className = "app";
      app.textContent = entry.app + ": ";
      text.appendChild(app);
    }
    text.appendChild(document.createTextNode(String(entry.message || "")));
    item.append(time, dot, text);
    return item;
  }

  function logActivity(entry, now) {
    const list = document.getElementById("activity-list");
    const empty = document.getElementById("activity-empty");
    if (!list || !entry || typeof entry !== "object") return;
    list.insertBefore(line(entry, now instanceof Date ? now : new Date()), list.firstChild);
    while (list.children.length > MAX_LINES) list.removeChild(list.lastChild);
    if (empty) empty.hidden = true;
  }

  Object.defineProperty(globalThis, "CorvanthActivity", {
    value: Object.freeze({ MAX_LINES: MAX_LINES, logActivity: logActivity }),
  });
})();
