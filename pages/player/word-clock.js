// The playing position between the speech engine's reports. Reports come
// about four times a second; lighting the word of the last one leaves the lit
// word up to a word behind the voice. The clock carries the position on by
// the time elapsed since the last report times the playback rate, and starts
// again from every report, pause, seek and change of rate.
// A voice that starts (after a stop, a pause or a fresh load) is heard only
// once the engine's position moves past where it stood: "playing" comes
// before the first sound, by up to a second on a busy sound server, so the
// clock waits for a report that has moved before it runs on its own.
// Defines the frozen global KeltoWordClock:
//   createWordClock({now, maxAheadMs}) → {report(time, playing), pause(),
//     seek(time), setRate(rate), position(), running(), msUntil(time)}
//   now() answers milliseconds (default: performance.now); maxAheadMs (default
//   MAX_AHEAD_MS) is how far past the last report the clock runs on its own, so
//   that a stalled voice stops the word soon and a late report pulls it back
//   by no more than that.
// Pure: no timers, no page; the card asks it when it draws.
(function () {
  "use strict";
  if (globalThis.KeltoWordClock) return;

  // Two report periods and a little: one report may be skipped when the
  // element's time updates come a shade early.
  const MAX_AHEAD_MS = 600;

  function finite(value, fallback) {
    return typeof value === "number" && Number.isFinite(value) ? value : fallback;
  }

  function defaultNow() {
    const performance = globalThis.performance;
    return performance && typeof performance.now === "function" ? performance.now() : Date.now();
  }

  function createWordClock(options) {
    const given = options || {};
    const now = typeof given.now === "function" ? given.now : defaultNow;
    const maxAhead = Math.max(0, finite(given.maxAheadMs, MAX_AHEAD_MS));
    let base = 0;       // position at the anchor, seconds
    let anchoredAt = 0; // clock reading at the anchor, ms
    let running = false;
    let rate = 1;
    // Where the voice stood when it last stopped (null: it never has);
    // a playing report at or before it has not been heard yet.
    let heldAt = null;

    function position() {
      if (!running) return base;
      const elapsed = Math.min(maxAhead, Math.max(0, now() - anchoredAt));
      return base + (elapsed / 1000) * rate;
    }

    function anchor(time, playing) {
      base = Math.max(0, finite(time, base));
      anchoredAt = now();
      running = playing === true;
      if (!running) heldAt = base;
    }

    return Object.freeze({
      // A report of the engine: its currentTime, and whether the voice runs.
      report: function (time, playing) {
        const heard = playing === true && (running || heldAt === null || finite(time, base) > heldAt);
        anchor(time, heard);
        if (heard) heldAt = null;
      },
      // Stops where the voice is now.
      pause: function () { anchor(position(), false); },
      seek: function (time) { anchor(time, running); },
      setRate: function (value) {
        const next = finite(value, 1) > 0 ? value : 1;
        if (next === rate) return;
        anchor(position(), running);
        rate = next;
      },
      position: position,
      // Whether the clock runs on its own: the voice is heard.
      running: function () { return running; },
      // Milliseconds until the clock reaches the time (Infinity when it will
      // not on its own): when the card next needs to draw the lit word.
      msUntil: function (time) {
        if (!running) return Infinity;
        const elapsed = Math.max(0, now() - anchoredAt);
        const wait = ((time - base) / rate) * 1000 - elapsed;
        if (elapsed + Math.max(0, wait) > maxAhead) return Infinity;
        return Math.max(0, wait);
      },
    });
  }

  Object.defineProperty(globalThis, "KeltoWordClock", {
    value: Object.freeze({ MAX_AHEAD_MS: MAX_AHEAD_MS, createWordClock: createWordClock }),
  });
})();
