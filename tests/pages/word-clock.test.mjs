// The lit word's clock (pages/player/word-clock.js): the position carried on
// between the engine's reports, on a clock the test moves.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts } from './page-scripts.mjs';

const { KeltoWordClock } = loadScripts(['player/word-clock.js']);

function clockAt() {
  const time = { ms: 0 };
  const clock = KeltoWordClock.createWordClock({ now: () => time.ms });
  return { clock, time };
}

// Each case: steps of [ms since the start, action, value], then the expected
// position at the end.
const cases = [
  ['runs on at the rate', [[0, 'rate', 1.5], [0, 'report', 1.0], [120, 'position']], 1.18],
  ['a report starts again from its own time', [[0, 'report', 1.0], [200, 'report', 1.1], [300, 'position']], 1.2],
  ['pause freezes', [[0, 'report', 1.0], [100, 'pause'], [900, 'position']], 1.1],
  ['a paused report stays put', [[0, 'report', 2.0, false], [500, 'position']], 2.0],
  ['seek resets while playing', [[0, 'report', 1.0], [100, 'seek', 4.0], [150, 'position']], 4.05],
  ['seek while paused stays put', [[0, 'report', 1.0], [0, 'pause'], [100, 'seek', 3.0], [400, 'position']], 3.0],
  ['a rate change keeps what ran before it', [[0, 'report', 1.0], [200, 'rate', 2], [300, 'position']], 1.4],
  ['a stalled voice stops the word soon', [[0, 'report', 1.0], [5000, 'position']], 1.0 + KeltoWordClock.MAX_AHEAD_MS / 1000],
  // "playing" comes before the first sound: after a stop the clock waits
  // for a report that has moved.
  ['a start waits for the voice', [[0, 'report', 0, false], [10, 'report', 0], [700, 'report', 0], [900, 'position']], 0],
  ['then runs from the first moved report', [[0, 'report', 0, false], [10, 'report', 0], [700, 'report', 0.02], [800, 'position']], 0.12],
  ['a resume waits where it paused', [[0, 'report', 1.0], [100, 'pause'], [200, 'report', 1.1], [500, 'position']], 1.1],
  ['a resume runs once the voice moved on', [[0, 'report', 1.0], [100, 'pause'], [200, 'report', 1.1], [250, 'report', 1.15], [300, 'position']], 1.2],
  // As the element does on a busy sound server: "playing" at 0.13 s, the
  // time standing there 0.7 s before the voice is heard.
  ['a first playing report ahead of the stop still waits', [[0, 'report', 0, false], [10, 'report', 0.13], [700, 'report', 0.13], [900, 'position']], 0.13],
  ['a voice that stalls holds the clock', [[0, 'report', 1.0], [250, 'report', 1.25], [500, 'report', 1.25], [900, 'position']], 1.25],
  ['and it runs again once the voice moves', [[0, 'report', 1.0], [250, 'report', 1.0], [600, 'report', 1.1], [700, 'position']], 1.2],
];

for (const [name, steps, expected] of cases) {
  test(`the clock ${name}`, () => {
    const { clock, time } = clockAt();
    let seen;
    for (const [ms, action, value, playing = true] of steps) {
      time.ms = ms;
      if (action === 'report') clock.report(value, playing);
      else if (action === 'pause') clock.pause();
      else if (action === 'seek') clock.seek(value);
      else if (action === 'rate') clock.setRate(value);
      else seen = clock.position();
    }
    assert.ok(Math.abs(seen - expected) < 1e-9, `${seen} is not ${expected}`);
  });
}

test('a late report never moves the word back by more than the time since the last report', () => {
  for (const [rate, gapMs, late] of [[1, 250, 0.04], [1.5, 500, 0.2], [2, 3000, 0.5]]) {
    const { clock, time } = clockAt();
    clock.setRate(rate);
    clock.report(1.0, true);
    time.ms = gapMs;
    const before = clock.position();
    // The next report left the engine `late` seconds of voice ago.
    const reported = 1.0 + (gapMs / 1000) * rate - late;
    clock.report(Math.max(1.0, reported), true);
    const back = before - clock.position();
    assert.ok(back <= (gapMs / 1000) * rate + 1e-9, `rate ${rate}: back ${back}`);
    assert.ok(clock.position() >= 1.0);
  }
});

test('the time until a word: when the card next draws', () => {
  const { clock, time } = clockAt();
  clock.setRate(2);
  clock.report(1.0, true);
  time.ms = 50;
  assert.ok(Math.abs(clock.msUntil(1.3) - 100) < 1e-9);
  assert.equal(clock.msUntil(0.5), 0);
  // Past how far the clock runs on its own, only a report moves it.
  assert.equal(clock.msUntil(3.0), Infinity);
  clock.pause();
  assert.equal(clock.msUntil(1.3), Infinity);
});
