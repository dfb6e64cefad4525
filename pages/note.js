// The note page: says that Corvanth is paused or off in an application and
// offers to turn it back on. It draws every note it is given ("note:show",
// and at load the answer of note_current, since the window may finish
// loading after the note was sent), then tells the native side its size
// with note_fit; the window stays hidden until then. A button calls
// note_choice with its choice and the note's generation.
//
// Calls made for an older note are refused natively by generation; the page
// also ignores a note older than the one it shows (the note_current answer
// can arrive after a newer "note:show"), and lets each note be answered
// once.
//
// Defines the frozen global CorvanthNote: show(noteShown), what the event
// does.
(function () {
  "use strict";
  if (globalThis.CorvanthNote) return;

  // Room beside the note for the body's right and bottom padding (the shadow).
  const ROOM_RIGHT = 8;
  const ROOM_BOTTOM = 10;
  const FRAME_FALLBACK_MS = 100;

  let latest = -1;
  let answered = false;

  function invoke(name, args) {
    const bridge = globalThis.corvanthBridge;
    if (!bridge || typeof bridge.invoke !== "function") {
      return Promise.reject(new Error("Corvanth's bridge isn't available in this page."));
    }
    return Promise.resolve(bridge.invoke(name, args));
  }

  // The note has no place to show a refusal; it stays as it is.
  function send(name, args) {
    invoke(name, args).catch(function () {});
  }

  function isNote(shown) {
    return (
      shown !== null &&
      typeof shown === "object" &&
      typeof shown.generation === "number" &&
      Number.isFinite(shown.generation) &&
      typeof shown.message === "string" &&
      Array.isArray(shown.buttons)
    );
  }

  function button(entry, first, generation) {
    const element = document.createElement("button");
    element.type = "button";
    element.className = first ? "btn primary" : "btn";
    element.textContent = String(entry.label);
    const choice = entry.choice;
    element.addEventListener("click", function () {
      if (answered || generation !== latest) return;
      answered = true;
      send("note_choice", { choice: choice, generation: generation });
    });
    return element;
  }

  function fit(generation) {
    if (generation !== latest) return;
    const note = document.getElementById("note");
    if (!note) return;
    const box = note.getBoundingClientRect();
    send("note_fit", { generation: generation, width: box.right + ROOM_RIGHT, height: box.bottom + ROOM_BOTTOM });
  }

  function show(shown) {
    if (!isNote(shown) || shown.generation < latest) return;
    const message = document.getElementById("message");
    const buttons = document.getElementById("buttons");
    if (!message || !buttons) return;
    const generation = shown.generation;
    if (generation !== latest) answered = false;
    latest = generation;
    message.textContent = shown.message;
    buttons.replaceChildren();
    shown.buttons.forEach(function (entry, index) {
      if (entry && typeof entry === "object") buttons.appendChild(button(entry, index === 0, generation));
    });
    // The next frame normally; a window that is not mapped yet may get no
    // frames at all, so a timer stands in for it.
    let fitted = false;
    const once = function () {
      if (fitted) return;
      fitted = true;
      fit(generation);
    };
    requestAnimationFrame(once);
    setTimeout(once, FRAME_FALLBACK_MS);
  }

  Object.defineProperty(globalThis, "CorvanthNote", { value: Object.freeze({ show: show }) });

  const bridge = globalThis.corvanthBridge;
  if (bridge && typeof bridge.listen === "function") bridge.listen("note:show", show);
  invoke("note_current").then(show, function () {});
})();
