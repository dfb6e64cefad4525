// The playing position between the speech engine's reports. Reports come
// about four times a second; lighting the word of the last one leaves the lit
// word up to a word behind the voice. The clock carries the position on by
// the time elapsed since the last report times the playback rate, and starts
// again from every report, pause, seek and change of rate.
// The clock runs only while the voice is heard moving: "playing" comes
// before the first sound (by up to a second on a busy sound server, the
// element's time standing still meanwhile), and a voice can stall on the
// way. After a stop (a pause, a fresh load, any report that is not playing)
// the first playing report only says where the voice stands; the clock runs
// from the first report past it. A playing report that has not moved on
// from the one before holds the clock in the same way. A clock that never
// stopped runs from its first report.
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
    // Waiting for the voice to move past `heldAt` (null: it never stopped).
    let waiting = false;
    let heldAt = null;
    let reported = -Infinity; // the time of the last playing report

    function position() {
      if (!running) return base;
      const elapsed = Math.min(maxAhead, Math.max(0, now() - anchoredAt));
      return base + (elapsed / 1000) * rate;
    }

    function anchor(time, playing) {
      base = Math.max(0, finite(time, base));
      anchoredAt = now();
      running = playing === true;
      if (running) waiting = false;
    }

    function stop(time) {
      anchor(time, false);
      waiting = false;
      heldAt = base;
    }

    function hold(time) {
      anchor(time, false);
      waiting = true;
      heldAt = base;
    }

    function report(time, playing) {
      const at = Math.max(0, finite(time, base));
      if (playing !== true) {
        stop(at);
        return;
      }
      const moved = at > reported;
      reported = at;
      if (running) {
        if (moved) anchor(at, true);
        else hold(at);
      } else if (waiting) {
        if (at > heldAt) anchor(at, true);
        else hold(at);
      } else if (heldAt === null) {
        anchor(at, true);
      } else {
        hold(at);
      }
    }

    return Object.freeze({
      // A report of the engine: its currentTime, and whether the voice runs.
      report: report,
      // Stops where the voice is now.
      pause: function () { stop(position()); },
      seek: function (time) {
        if (waiting) hold(time);
        else if (running) anchor(time, true);
        else stop(time);
      },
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
