// The settings window's list of what Corvanth did, newest first: the time
// the line arrived, a dot (green when the pill or the player was shown) and
// the text, led by the application's name.
(function () {
  "use strict";
  const MAX_LINES = 50;

  function two(number) {
    return String(number).padStart(2, "0");
  }

  function line(entry, now) {
    const item = document.createElement("li");
    const time = document.createElement("time");
    time.dateTime = now.toISOString();
    time.textContent = two(now.getHours()) + ":" + two(now.getMinutes()) + ":" + two(now.getSeconds());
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

  function start() {
    const list = document.getElementById("activity-list");
    const empty = document.getElementById("activity-empty");
    if (!list || !window.corvanthBridge) return;
    window.corvanthBridge.listen("activity", function (entry) {
      if (!entry || typeof entry !== "object") return;
      list.insertBefore(line(entry, new Date()), list.firstChild);
      while (list.children.length > MAX_LINES) list.removeChild(list.lastChild);
      if (empty) empty.hidden = true;
    });
  }

  start();
})();
