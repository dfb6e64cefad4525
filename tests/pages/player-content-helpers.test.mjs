// pages/player/content-helpers.js in a bare script context: the card's pure
// rules that the browser tests reach only through a few paths.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../pages/player/content-helpers.js', import.meta.url), 'utf8');
const context = vm.createContext({});
vm.runInContext(source, context, { filename: 'content-helpers.js' });
const H = context.KeltoContentHelpers;
const plain = (value) => JSON.parse(JSON.stringify(value));

test('times and rates as the card writes them', () => {
  const times = [[0, '0:00'], [59.99, '0:59'], [61, '1:01'], [3723.9, '1:02:03'], [-4, '0:00'], [NaN, '0:00'], ['9', '0:00']];
  for (const [seconds, text] of times) assert.equal(H.formatTime(seconds), text, String(seconds));
  const rates = [[0.25, '0.25×'], [1, '1×'], [1.75, '1.75×'], [1.05, '1.05×'], [1.5, '1.5×'], [3, '2×'], ['1', '1×']];
  for (const [rate, text] of rates) assert.equal(H.rateLabel(rate), text, String(rate));
});

test('where the card goes against its anchor', () => {
  const view = { width: 400, height: 700 };
  const rows = [
    ['the zero box at the corner', { left: 0, top: 0, right: 0, bottom: 0 }, 300, { left: 12, top: 12, placement: 'below' }],
    ['too tall for the corner: beside, still at the corner', { left: 0, top: 0, right: 0, bottom: 0 }, 690, { left: 12, top: 12, placement: 'beside' }],
    ['below a box', { left: 50, top: 100, right: 90, bottom: 120 }, 300, { left: 20, top: 132, placement: 'below' }],
    ['no room below: beside, top clamped', { left: 0, top: 500, right: 10, bottom: 520 }, 300, { left: 20, top: 388, placement: 'beside' }],
  ];
  for (const [name, anchor, height, expected] of rows) {
    assert.deepEqual(plain(H.clampPlayerPosition(anchor, { width: 368, height }, view, 12)), expected, name);
  }
});

test('the words of a text, with and without timed tokens', () => {
  const pieces = (text, tokens) => plain(H.segmentText(text, tokens)).map((p) => [p.text, p.offset, p.word, p.start]);
  assert.deepEqual(pieces('Hi  you\n', []), [['Hi', 0, true, undefined], ['  ', 2, false, undefined], ['you', 4, true, undefined], ['\n', 7, false, undefined]]);
  // The shown characters are always the text's own; tokens only cut and time them.
  assert.deepEqual(pieces('Hi you there', [{ text: 'Hi', start: 0 }, { text: ' ' }, { text: 'you', start: -1 }]), [
    ['Hi', 0, true, 0], [' ', 2, false, undefined], ['you', 3, false, undefined], [' there', 6, false, undefined],
  ]);
  assert.deepEqual(pieces('Hi', [{ text: 'Hi there', start: 0 }, { text: 'x', start: 1 }]), [['Hi', 0, true, 0]]);
});

test('the spoken word by time and the nearest word by offset', () => {
  const starts = [0, 0.5, 1, 1.5];
  const rows = [[-0.1, -1], [0, 0], [0.99, 1], [1, 2], [9, 3]];
  for (const [time, index] of rows) assert.equal(H.wordIndexAt(starts, time), index, String(time));
  assert.equal(H.wordIndexAt([], 1), -1);
  assert.equal(H.nearestByOffset([0, 6, 16], 12), 2);
  assert.equal(H.nearestByOffset([0, 10, 20], 15), 1, 'the first of equals');
});

test('the message of an error', () => {
  const rows = [
    [undefined, 'Corvanth couldn’t create audio right now.'],
    ['As it stands.', 'As it stands.'],
    [{ code: 'OFFLINE', message: 'x' }, 'Couldn’t reach Corvanth. Check your connection.'],
    [{ code: 'TIMEOUT' }, 'Couldn’t reach Corvanth. Check your connection.'],
    [{ code: 'PLAYBACK_ERROR', message: 'x' }, 'Corvanth could not play this audio.'],
    [{ code: 'DISABLED' }, 'Corvanth is turned off. Enable it to listen.'],
    [{ code: 'RATE_LIMITED', message: 'Too many requests — try again in a moment.' }, 'Too many requests — try again in a moment.'],
    [{ code: 'AI_BUSY' }, 'Corvanth couldn’t create audio right now.'],
  ];
  for (const [error, message] of rows) assert.equal(H.errorMessage(error), message, JSON.stringify(error));
});

test('single keys: the first action with the key, lower-cased letters and digits only', () => {
  const settings = { actionHotkeys: { listen: 'l', ask: 'a', custom: '7' } };
  const rows = [['l', 'listen'], ['L', 'listen'], ['7', 'custom'], ['x', null], ['Enter', null], ['é', null]];
  for (const [key, id] of rows) assert.equal(H.hotkeyAction(key, settings), id, key);
  assert.equal(H.hotkeyAction('l', null), null);
});
