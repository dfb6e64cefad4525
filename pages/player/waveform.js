// The microphone level bars of voice input: the arithmetic only, plain
// numbers in and out. Defines the frozen global KeltoWaveform:
//   peakLevel(samples)   the largest magnitude among the finite samples, at
//                        most 1 (0 for none);
//   pushLevels(history, incoming, capacity)  a new list: the history, then
//                        each finite incoming level clamped to 0..1, keeping
//                        the last `capacity` (160 when not a number >= 1);
//   emphasize(level, gamma)  the clamped level to the power gamma (0.65
//                        when missing or not positive), so speech fills the
//                        meter;
//   barHeight(level, largest, smallest)  a bar's half-height in pixels;
//   WAVEFORM_CAPACITY.
(function () {
  "use strict";
  if (globalThis.KeltoWaveform) return;

  const WAVEFORM_CAPACITY = 160;
  const DEFAULT_GAMMA = 0.65;

  function clamp01(value) {
    return Math.min(1, Math.max(0, value));
  }

  function peakLevel(samples) {
    let peak = 0;
    if (!samples || typeof samples.length !== "number") return 0;
    for (let i = 0; i < samples.length; i += 1) {
      const value = samples[i];
      if (typeof value !== "number" || !Number.isFinite(value)) continue;
      const size = Math.abs(value);
      if (size > peak) peak = size;
    }
    return Math.min(1, peak);
  }

  function pushLevels(history, incoming, capacity) {
    const limit = typeof capacity === "number" && capacity >= 1 ? Math.floor(capacity) : WAVEFORM_CAPACITY;
    const list = Array.isArray(history) ? history.slice() : [];
    const added = Array.isArray(incoming) ? incoming : [incoming];
    for (const value of added) {
      if (typeof value === "number" && Number.isFinite(value)) list.push(clamp01(value));
    }
    return list.length > limit ? list.slice(list.length - limit) : list;
  }

  function emphasize(level, gamma) {
    const power = typeof gamma === "number" && gamma > 0 ? gamma : DEFAULT_GAMMA;
    const value = typeof level === "number" && Number.isFinite(level) ? clamp01(level) : 0;
    return Math.pow(value, power);
  }

  function barHeight(level, largest, smallest) {
    const high = typeof largest === "number" && largest > 0 ? largest : 0;
    let low = typeof smallest === "number" && smallest > 0 ? smallest : 0;
    if (low > high) low = high;
    return Math.min(high, Math.max(low, Math.round(emphasize(level) * high)));
  }

  Object.defineProperty(globalThis, "KeltoWaveform", {
    value: Object.freeze({
      WAVEFORM_CAPACITY: WAVEFORM_CAPACITY,
      peakLevel: peakLevel,
      pushLevels: pushLevels,
      emphasize: emphasize,
      barHeight: barHeight,
    }),
  });
})();
