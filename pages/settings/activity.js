// The settings window's list of what Corvanth did, newest first.
(function () {
  "use strict";
  const MAX_LINES = 50;

  function line(entry) {
    const item = document.createElement("li");
    if (entry.app) {
      const app = document.createElement("span");
      app.className = "app";
      app.textContent = entry.app + ": ";
      item.appendChild(app);
    }
    item.appendChild(document.createTextNode(String(entry.message || "")));
    return item;
  }

  function start() {
    const list = document.getElementById("activity-list");
    const empty = document.getElementById("activity-empty");
    if (!list || !window.corvanthBridge) return;
    window.corvanthBridge.listen("activity", function (entry) {
      if (!entry || typeof entry !== "object") return;
      list.insertBefore(line(entry), list.firstChild);
      while (list.children.length > MAX_LINES) list.removeChild(list.lastChild);
      if (empty) empty.hidden = true;
    });
  }

  start();
})();
