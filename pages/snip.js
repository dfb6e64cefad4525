// A snip overlay page, drawn over its monitor's frozen picture (which the
// window draws under the page): the picture dimmed; a drag with the primary
// button draws a box, whose release is sent with snip_done (the sizes
// signed: end minus start); Esc cancels with snip_cancel. At each snip the
// page starts afresh and, once that is drawn, tells snip_ready with its
// snip's generation: the window is shown then (so it never shows a box left
// from the last snip), and the native watchdog leaves the snip alone.
(function () {
  "use strict";
  if (globalThis.CorvanthSnip) return;

  const query = new URLSearchParams(location.search);
  const parsed = Number.parseInt(query.get("m") ?? "0", 10);
  const monitor = Number.isSafeInteger(parsed) && parsed >= 0 ? parsed : 0;
  let start = null;
  let opened = null;  // the generation this page was last opened for

  const scrim = document.getElementById("scrim");
  const box = document.getElementById("box");

  function bridge() {
    const b = globalThis.corvanthBridge;
    return b && typeof b.invoke === "function" ? b : null;
  }

  function invoke(name, args) {
    const b = bridge();
    if (!b) return Promise.reject(new Error("Corvanth's bridge isn't available in this page."));
    return Promise.resolve(b.invoke(name, args));
  }

  function reset() {
    start = null;
    box.hidden = true;
    scrim.hidden = false;
  }

  // Two frames on: the rendering update after the reset has run, its paint among it.
  function afterPaint(fn) {
    const frame = typeof globalThis.requestAnimationFrame === "function"
      ? globalThis.requestAnimationFrame
      : function (next) { return setTimeout(next, 16); };
    frame(function () { frame(fn); });
  }

  function open(generation) {
    reset();
    opened = generation;
    afterPaint(function () {
      if (opened === generation) invoke("snip_ready", { generation: generation }).catch(function () {});
    });
  }

  function isGeneration(value) {
    return typeof value === "number" && Number.isFinite(value) && value >= 0;
  }

  document.addEventListener("mousedown", function (event) {
    if (event.button !== 0) return;
    start = { x: event.clientX, y: event.clientY };
  });

  document.addEventListener("mousemove", function (event) {
    if (!start) return;
    box.style.left = Math.min(start.x, event.clientX) + "px";
    box.style.top = Math.min(start.y, event.clientY) + "px";
    box.style.width = Math.abs(event.clientX - start.x) + "px";
    box.style.height = Math.abs(event.clientY - start.y) + "px";
    box.hidden = false;
    scrim.hidden = true;
  });

  document.addEventListener("mouseup", function (event) {
    if (!start) return;
    const picked = {
      monitor: monitor,
      x: start.x,
      y: start.y,
      width: event.clientX - start.x,
      height: event.clientY - start.y,
    };
    reset();
    opened = null;
    invoke("snip_done", picked);
  });

  document.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    reset();
    opened = null;
    invoke("snip_cancel", {});
  });

  const b = bridge();
  if (b && typeof b.listen === "function") b.listen("snip:open", function (generation) {
    if (isGeneration(generation)) open(generation);
  });
  invoke("snip_current", {}).then(function (generation) {
    if (isGeneration(generation) && opened === null) open(generation);
  });

  Object.defineProperty(globalThis, "CorvanthSnip", {
    value: Object.freeze({ monitor: monitor, open: open }),
  });
})();
