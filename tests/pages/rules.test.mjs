// pages/host/rules.js: readiness, what a request may carry about the
// application, formatting in an answer, the microphone and Ask notices, the
// analytics answer, and the player window's size around the card.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';

const R = loadScripts(['host/rules.js']).CorvanthRules;

test('setupStepFor and notReadyCode', () => {
  const accepted = { accepted: true, version: 3 };
  const cases = [
    // [status, step, code]
    [{ signedIn: false, notice: null, problem: null }, 'sign-in', 'SIGN_IN_REQUIRED'],
    [{ signedIn: false, notice: accepted }, 'sign-in', 'SIGN_IN_REQUIRED'],
    [{ signedIn: 'yes', notice: accepted }, 'sign-in', 'SIGN_IN_REQUIRED'],
    [null, 'sign-in', 'SIGN_IN_REQUIRED'],
    [{ signedIn: true, notice: null, problem: 'network' }, 'finish', 'OFFLINE'],
    [{ signedIn: true, notice: { accepted: false } }, 'finish', 'CONSENT_REQUIRED'],
    [{ signedIn: true, notice: { accepted: 'true' } }, 'finish', 'CONSENT_REQUIRED'],
    [{ signedIn: true, notice: accepted }, '', ''],
  ];
  for (const [status, step, code] of cases) {
    assert.equal(R.setupStepFor(status), step, JSON.stringify(status));
    assert.equal(R.notReadyCode(status), code, JSON.stringify(status));
  }
});

test('cleanAppName', () => {
  const cases = [
    ['Writer: Document', 'Writer Document'],
    ['Notes (beta) + C++ v1.2_x-y', 'Notes (beta) + C++ v1.2_x-y'],
    ['Текст 文字 ٣', 'Текст 文字 ٣'],
    ['a/b\\c<d>"e"\tf\ng', 'abcdefg'],
    [null, ''], [undefined, ''], [42, '42'],
    ['x'.repeat(150), 'x'.repeat(100)],
    // A letter outside the basic plane is not cut in half at the limit.
    [`${'x'.repeat(99)}\u{1D400}`, 'x'.repeat(99)],
  ];
  for (const [name, expected] of cases) assert.equal(R.cleanAppName(name), expected, JSON.stringify(name));
});

test('requestContext', () => {
  const keep = { historyOnDevice: true };
  const source = (extra) => ({ app: 'Writer', title: 'Letter.odt', private: false, ...extra });
  const cases = [
    ['history kept, app on, title off', keep, source(), { app: true, title: false }, { private: false, app: { name: 'Writer' } }],
    ['app and title on', keep, source(), { app: true, title: true }, { private: false, app: { name: 'Writer', title: 'Letter.odt' } }],
    ['a source without its private verdict is private', keep, source({ private: undefined }), { app: true, title: true }, { private: true, app: null }],
    ['a private source', keep, source({ private: true }), { app: true, title: true }, { private: true, app: null }],
    ['no history on this computer', { historyOnDevice: false }, source(), { app: true, title: true }, { private: true, app: null }],
    ['the app switch off', keep, source(), { app: false, title: true }, { private: false, app: null }],
    ['a switch that is not exactly true', keep, source(), { app: 'true', title: true }, { private: false, app: null }],
    ['a name that cleans to nothing', keep, source({ app: '::' }), { app: true, title: true }, { private: false, app: null }],
    ['a title that is not text', keep, source({ title: 5 }), { app: true, title: true }, { private: false, app: { name: 'Writer' } }],
    ['a long title is cut to 300', keep, source({ title: 't'.repeat(400) }), { app: true, title: true },
      { private: false, app: { name: 'Writer', title: 't'.repeat(300) } }],
    ['missing settings and switches', null, source(), null, { private: false, app: null }],
  ];
  for (const [name, settings, from, allowed, expected] of cases) {
    assert.deepEqual(plain(R.requestContext(settings, from, allowed)), expected, name);
  }
});

test('formattedHtml', () => {
  const cases = [
    ['<p>Plain words</p>', null],
    ['<p>Some <strong>bold</strong></p>', 'same'],
    ['<ul><li>x</li></ul>', 'same'], ['<h3 class="t">x</h3>', 'same'], ['<a href="#">x</a>', 'same'],
    ['<pre>x</pre>', 'same'], ['<blockquote>x</blockquote>', 'same'], ['<table>', 'same'],
    ['<abbr title="x">x</abbr>', null], ['<h7>x</h7>', null], ['<STRONG>x</STRONG>', null], ['strong em code', null],
    [null, null], [7, null],
  ];
  for (const [html, expected] of cases) assert.equal(R.formattedHtml(html), expected === 'same' ? html : expected, String(html));
});

test('micErrorCode, pictureReadPrivate and analyticsAnswer', () => {
  for (const [error, code] of [
    [{ name: 'NotAllowedError' }, 'PRACTICE_MIC_BLOCKED'], [{ name: 'SecurityError' }, 'PRACTICE_MIC_BLOCKED'],
    [{ name: 'NotFoundError' }, 'MIC_UNAVAILABLE'], [new Error('x'), 'MIC_UNAVAILABLE'], [null, 'MIC_UNAVAILABLE'],
  ]) assert.equal(R.micErrorCode(error), code, JSON.stringify(error));

  for (const [kind, privateHere, expected] of [
    ['window', false, true], ['snip', false, false], ['snip', true, true], ['snip', 'yes', false],
  ]) assert.equal(R.pictureReadPrivate(kind, privateHere), expected, `${kind} ${privateHere}`);

  const consents = (extra) => ({ signedIn: true, app: true, title: false, analytics: true, problem: null, ...extra });
  for (const [answer, expected] of [
    [consents(), 'on'], [consents({ analytics: false }), 'off'], [consents({ analytics: 'true' }), 'off'],
    [consents({ signedIn: false, analytics: false }), 'unknown'], [consents({ problem: 'network', analytics: false }), 'unknown'],
    [null, 'unknown'],
  ]) assert.equal(R.analyticsAnswer(answer), expected, JSON.stringify(answer));
});

test('askNotice', () => {
  const cases = [
    [[{ app: 'Writer', outcome: 'sent' }, { app: 'Mail', outcome: 'sent' }], ''],
    [[{ app: 'Writer', outcome: 'cut' }, { app: 'Mail', outcome: 'sent' }, { app: 'Term', outcome: 'closed' }],
      "Only the first part of Writer fit your plan's limit. Term was closed, so it wasn't sent."],
    [[{ app: 'A', outcome: 'leftOut' }, { app: 'B', outcome: 'unreadable' }],
      "A didn't fit in this conversation, so it wasn't sent. B couldn't be read, so it wasn't sent."],
    [[{ app: 'A', outcome: 'toString' }, null], ''],
    [null, ''],
  ];
  for (const [windows, expected] of cases) assert.equal(R.askNotice(windows), expected, JSON.stringify(windows));
});

test('windowSize hugs the card, never wider than 400, with room for its shadow', () => {
  assert.equal(R.WINDOW_WIDTH, 400);
  const cases = [
    [{ left: 16, top: 16, width: 368, height: 200 }, { width: 400, height: 240 }],
    [{ left: 0, top: 0, width: 300, height: 500.2 }, { width: 324, height: 525 }],
    [{ left: 10.5, top: 0.1, width: 100.2, height: 10 }, { width: 135, height: 35 }],
    [{ left: 0, top: 0, width: 56, height: 56, bubble: true }, { width: 80, height: 80 }],
    [{ left: NaN, top: undefined, width: 'wide', height: 10 }, { width: 24, height: 34 }],
  ];
  for (const [box, size] of cases) assert.deepEqual(plain(R.windowSize(box)), size, JSON.stringify(box));
});

test('droppedAfterDrag: a press, or a move with no button held', () => {
  const cases = [
    [{ type: 'pointerdown', buttons: 1 }, true],
    [{ type: 'pointermove', buttons: 0 }, true],
    [{ type: 'pointermove', buttons: 1 }, false],
    [{ type: 'pointermove' }, false],
    [{ type: 'pointerup', buttons: 0 }, false],
    [null, false],
  ];
  for (const [event, expected] of cases) assert.equal(R.droppedAfterDrag(event), expected, JSON.stringify(event));
});
