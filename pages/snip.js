// A snip overlay page: its monitor's frozen picture (from the "freeze"
// scheme), dimmed; a drag with the primary button draws a box, whose
// release is sent with snip_done (the sizes signed: end minus start); Esc
// cancels with snip_cancel. Once the picture is loaded and decoded the page
// tells snip_ready with its snip's generation: the window is shown then (so
// it never shows the last snip's picture or a picture still loading), and
// the native watchdog leaves the snip alone.
(function () {
  "use strict";
  if (globalThis.CorvanthSnip) return;

  const query = new URLSearchParams(location.search);
  const parsed = Number.parseInt(query.get("m") ?? "0", 10);
  const monitor = Number.isSafeInteger(parsed) && parsed >= 0 ? parsed : 0;
  let start = null;
  let loading = null;  // the generation whose picture is on its way

  const shot = document.getElementById("shot");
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

  function freezeUrl(path) {
    const b = bridge();
    if (b && typeof b.freezeUrl === "function") return b.freezeUrl(path);
    return "freeze://localhost/" + path;
  }

  function reset() {
    start = null;
    box.hidden = true;
    scrim.hidden = false;
  }

  function open(generation) {
    reset();
    loading = generation;
    shot.src = freezeUrl(monitor + "/" + generation);
  }

  function isGeneration(value) {
    return typeof value === "number" && Number.isFinite(value) && value >= 0;
  }

  shot.addEventListener("load", function () {
    const generation = loading;
    if (!shot.getAttribute("src") || generation === null) return;
    const ready = function () {
      if (loading === generation && shot.getAttribute("src")) invoke("snip_ready", { generation: generation });
    };
    // Decoded before the window shows; a picture that cannot be decoded
    // ahead is shown as the load left it.
    Promise.resolve(typeof shot.decode === "function" ? shot.decode() : undefined).then(ready, ready);
  });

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
    shot.removeAttribute("src");
    invoke("snip_done", picked);
  });

  document.addEventListener("keydown", function (event) {
    if (event.key !== "Escape") return;
    reset();
    shot.removeAttribute("src");
    invoke("snip_cancel", {});
  });

  const b = bridge();
  if (b && typeof b.listen === "function") b.listen("snip:open", function (generation) {
    if (isGeneration(generation)) open(generation);
  });
  invoke("snip_current", {}).then(function (generation) {
    if (isGeneration(generation) && !shot.getAttribute("src")) open(generation);
  });

  Object.defineProperty(globalThis, "CorvanthSnip", {
    value: Object.freeze({ monitor: monitor, open: open }),
  });
})();
