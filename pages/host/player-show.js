// The player window's text until the player card arrives: every
// "player:show" puts the text it brought in the page, as plain text.
(function () {
  "use strict";
  const bridge = window.corvanthBridge;
  if (!bridge) return;
  bridge.listen("player:show", function (show) {
    const text = document.getElementById("player-text");
    if (!text || !show || typeof show.text !== "string") return;
    text.textContent = show.text;
    document.documentElement.dataset.selection = String(show.selection);
  });
})();
