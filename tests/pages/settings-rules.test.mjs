// The settings page's pure rules, in a bare script context: the custom-action
// and single-key normalisers, the plan line and credits meter, the set-up
// banner and the notice's row, the history block's plan sentence, and what
// a key press means to the shortcut editor.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';

const context = loadScripts([
  'settings/actions.js', 'settings/credits.js', 'settings/notice.js', 'settings/history.js', 'shortcut-keys.js',
  'settings-extension.js',
]);
const A = context.CorvanthActionEditors;
const C = context.CorvanthCredits;
const N = context.CorvanthNotice;
const H = context.CorvanthHistory;
const K = context.CorvanthShortcutKeys;

describe('custom actions and single keys', () => {
  test('normaliseCustomActions: a table of stored values', () => {
    const long = (n) => 'x'.repeat(n);
    const cases = [
      ['not a list', { label: 'A', prompt: 'p' }, []],
      ['trimmed, default scope, id kept', [{ id: 'ab-1', label: '  Rephrase ', prompt: ' Say {{selection}} ', scope: 'word' }],
        [{ id: 'ab-1', label: 'Rephrase', prompt: 'Say {{selection}}', scope: 'word' }]],
      ['an empty label or prompt (or a non-text one) drops the item',
        [{ label: '   ', prompt: 'p' }, { label: 'L', prompt: 7 }, null, 'text', [1], { label: 'Ok', prompt: 'p' }],
        [{ label: 'Ok', prompt: 'p', scope: 'passage' }]],
      ['an id of another shape is not kept', [{ id: 'has space', label: 'L', prompt: 'p' }, { id: long(81), label: 'L', prompt: 'p' }, { id: 5, label: 'L', prompt: 'p' }],
        [{ label: 'L', prompt: 'p', scope: 'passage' }, { label: 'L', prompt: 'p', scope: 'passage' }, { label: 'L', prompt: 'p', scope: 'passage' }]],
      ['cut to 60 and 2000 characters; an unknown scope is passage', [{ id: long(80), label: long(70), prompt: long(2500), scope: 'everywhere' }],
        [{ id: long(80), label: long(60), prompt: long(2000), scope: 'passage' }]],
    ];
    for (const [name, input, expected] of cases) assert.deepEqual(plain(A.normaliseCustomActions(input)), expected, name);
    const thirteen = Array.from({ length: 13 }, (_, i) => ({ label: `L${i}`, prompt: 'p' }));
    assert.deepEqual(plain(A.normaliseCustomActions(thirteen)).map((a) => a.label), thirteen.slice(0, 12).map((a) => a.label));
  });

  test('cleanHotkeyChar and normaliseActionHotkeys', () => {
    const chars = [['A', 'a'], [' z ', 'z'], ['7', '7'], ['ab', ''], ['é', ''], ['', ''], [null, ''], [undefined, ''], [5, '5'], ['-', '']];
    for (const [input, expected] of chars) assert.equal(A.cleanHotkeyChar(input), expected, String(input));
    const maps = [
      ['first entry keeps a key; empties and repeats are skipped', { listen: 'L', ask: 'l', summarize: '', translate: 'T', '': 'q', explain: 'xy' },
        { listen: 'l', translate: 't' }],
      ['not an object', ['a'], {}],
      ['null', null, {}],
    ];
    for (const [name, input, expected] of maps) assert.deepEqual(plain(A.normaliseActionHotkeys(input)), expected, name);
  });
});

describe('plan line and credits meter', () => {
  test('the plan line and the meter for each status', () => {
    const signedIn = (plan, credits, creditsTotal) => ({ signedIn: true, plan, credits, creditsTotal });
    const pro = { code: 'pro', name: 'Pro' };
    const cases = [
      [signedIn(pro, 1240, 1500), 'Pro · 1,240 of 1,500 credits', { percent: 82.67, low: false }],
      [signedIn(pro, 0, 1500), 'Pro · 0 of 1,500 credits', { percent: 2, low: true }],
      [signedIn(pro, 2000, 1500), 'Pro · 2,000 of 1,500 credits', { percent: 100, low: false }],
      [signedIn(pro, 140, 1500), 'Pro · 140 of 1,500 credits', { percent: 9.33, low: true }],
      [signedIn(pro, 50, 0), 'Pro · 50 credits left', null],
      [signedIn(pro, 50, null), 'Pro · 50 credits left', null],
      [signedIn(pro, null, 1500), 'Pro', null],
      [signedIn(null, 10, 20), 'Plan unavailable · 10 of 20 credits', { percent: 50, low: false }],
      [signedIn({ code: null, name: '' }, null, null), 'Plan unavailable', null],
      [signedIn(pro, -5, 100), 'Pro · -5 of 100 credits', { percent: 2, low: true }],
    ];
    for (const [status, line, meter] of cases) {
      assert.equal(C.describePlan(status, 'en'), line, JSON.stringify(status));
      assert.deepEqual(plain(C.creditsMeter(status)), meter, JSON.stringify(status));
    }
  });
});

describe('set-up banner and notice row', () => {
  const notice = (fields) => ({ signedIn: true, notice: { accepted: false, version: 3, acceptedVersion: null, acceptedAt: null, ...fields }, problem: null });
  test('each account state gives its banner and row', () => {
    const day = (text) => (text === '2026-03-04T10:00:00Z' ? '4 Mar 2026' : '');
    const cases = [
      ['signed out', { signedIn: false, notice: null, problem: null }, 'Sign in to start.', 'sign-in', 'Not signed in', true],
      ['never accepted', notice({}), 'One step left: finish set-up.', 'setup', 'Not accepted yet', false],
      ['accepted once, changed since', notice({ acceptedVersion: 2 }), 'The privacy text changed.', 'setup', 'Updated since you accepted it', false],
      ['accepted, with a day', notice({ accepted: true, acceptedVersion: 3, acceptedAt: '2026-03-04T10:00:00Z' }), null, null, 'Accepted for your account on 4 Mar 2026', true],
      ['accepted, no day', notice({ accepted: true }), null, null, 'Accepted for your account', true],
      ['accepted, a day that cannot be read', notice({ accepted: true, acceptedAt: 'soon' }), null, null, 'Accepted for your account', true],
      ['signed in, notice not had', { signedIn: true, notice: null, problem: 'down' }, null, null, "Couldn't check your account", true],
    ];
    for (const [name, status, title, action, label, showRead] of cases) {
      const banner = plain(N.setupBanner(status, 'desktop'));
      assert.equal(banner?.title ?? null, title, name);
      assert.equal(banner?.action ?? null, action, name);
      const row = plain(N.privacyStatus(status, 'desktop', day));
      assert.equal(row.label, label, name);
      assert.equal(row.showRead, showRead, name);
      assert.equal(row.showSetup, !showRead, name);
    }
  });

  test('the day of a date text in the user\'s locale; unreadable gives nothing', () => {
    assert.equal(N.formatDay('2026-03-04T10:00:00Z', 'en-GB'), '4 Mar 2026');
    for (const text of ['', 'not a date', null, 7]) assert.equal(N.formatDay(text, 'en-GB'), '', String(text));
  });
});

describe('history block words', () => {
  test('the plan sentence for each shape of limits', () => {
    const cases = [
      [null, ''],
      [{ planName: 'P', effectiveRetentionDays: 0, keepsMedia: false }, 'On P, your history is kept until you delete it; screenshots and recordings keep only their text.'],
      [{ planName: 'Pro', effectiveRetentionDays: 365, keepsMedia: true }, 'On Pro, your history is kept 1 year; with screenshots and recordings.'],
      [{ planName: 'Free', effectiveRetentionDays: 30, keepsMedia: false, grace: { until: '2026-05-01T00:00:00Z', retentionAfterDays: 30, keepsMedia: true } },
        'Your plan changed to Free. Your history stays as it is until 1 May 2026; after that, entries older than 30 days, and the images and audio of screenshots and recordings (their text stays), are removed.'],
      [{ planName: 'Free', effectiveRetentionDays: 30, keepsMedia: true, grace: { until: '2026-05-01T00:00:00Z', retentionAfterDays: 90, keepsMedia: true } },
        'Your plan changed to Free. Your history stays as it is until 1 May 2026; after that, entries older than 90 days are removed.'],
    ];
    for (const [limits, expected] of cases) assert.equal(H.limitsText(limits, 'en-GB'), expected, JSON.stringify(limits));
    assert.equal(H.historyNote('page_context', 'desktop'), 'Chrome extension only');
    assert.equal(H.historyNote('recordings', 'desktop'), 'Not in the desktop app yet');
    assert.equal(H.historyNote('app_context', 'desktop'), null);
    assert.match(H.historyAddition('product_analytics', 'desktop'), /^In this app, also error reports/);
  });

  test('shared/consent.json: nine categories in their order and four retention rows', () => {
    const text = JSON.parse(readFileSync(new URL('../../pages/shared/consent.json', import.meta.url), 'utf8'));
    assert.equal(text.version, 1);
    assert.deepEqual(text.categories.map((c) => c.key), [
      'page_context', 'app_context', 'app_window_title', 'selected_text', 'ai_answers', 'conversations', 'screenshots',
      'recordings', 'product_analytics',
    ]);
    assert.deepEqual(text.retention.map((r) => [r.days, r.label]), [[30, '30 days'], [90, '90 days'], [365, '1 year'], [0, 'Until I delete it']]);
  });
});

describe('shortcut keys', () => {
  const key = (type, key, code, keyCode, mods = {}) => ({
    type, key, code, keyCode, ctrlKey: false, altKey: false, shiftKey: false, metaKey: false, ...mods,
  });
  const CA = { ctrlKey: true, altKey: true };

  test('readKey: cancel, held or pressed', () => {
    const cases = [
      ['Esc alone cancels', key('keydown', 'Escape', 'Escape', 27), { kind: 'cancel' }],
      ['Esc with Ctrl is a press', key('keydown', 'Escape', 'Escape', 27, { ctrlKey: true }),
        { kind: 'pressed', pressed: { code: 'Escape', keyCode: 27, ctrl: true, alt: false, shift: false, meta: false } }],
      ['Ctrl then Alt held', key('keydown', 'Alt', 'AltLeft', 18, CA), { kind: 'held', keys: ['Ctrl', 'Alt'] }],
      ['AltGr alone counts as Ctrl and Alt', key('keydown', 'AltGraph', 'AltRight', 225), { kind: 'held', keys: ['Ctrl', 'Alt'] }],
      ['the Windows key alone is a press with meta', key('keydown', 'Meta', 'MetaLeft', 91, { metaKey: true }),
        { kind: 'pressed', pressed: { code: 'MetaLeft', keyCode: 91, ctrl: false, alt: false, shift: false, meta: true } }],
      ['Shift with the Windows key held is a press', key('keydown', 'Shift', 'ShiftLeft', 16, { shiftKey: true, metaKey: true }),
        { kind: 'pressed', pressed: { code: 'ShiftLeft', keyCode: 16, ctrl: false, alt: false, shift: true, meta: true } }],
      ['a letter with Ctrl+Alt', key('keydown', 'r', 'KeyR', 82, CA),
        { kind: 'pressed', pressed: { code: 'KeyR', keyCode: 82, ctrl: true, alt: true, shift: false, meta: false } }],
      ['missing code and keyCode', { key: 'x', ctrlKey: true }, { kind: 'pressed', pressed: { code: '', keyCode: 0, ctrl: true, alt: false, shift: false, meta: false } }],
    ];
    for (const [name, event, expected] of cases) assert.deepEqual(plain(K.readKey(event)), expected, name);
  });

  test('keyWatch: only a key that went up without going down is told, with the combination held', () => {
    const sequences = [
      ['a key-up with no key-down (another app took the press)',
        [['down', key('keydown', 'Control', 'ControlLeft', 17, { ctrlKey: true })],
          ['down', key('keydown', 'Alt', 'AltLeft', 18, CA)],
          ['up', key('keyup', 'q', 'KeyQ', 81, CA)]],
        [null, null, { code: 'KeyQ', keyCode: 81, ctrl: true, alt: true, shift: false, meta: false }]],
      ['a key that went down in the page is never told',
        [['down', key('keydown', 'w', 'KeyW', 87, CA)], ['up', key('keyup', 'w', 'KeyW', 87, CA)]], [null, null]],
      ['modifiers going up tell nothing',
        [['up', key('keyup', 'Control', 'ControlLeft', 17)], ['up', key('keyup', 'Meta', 'MetaLeft', 91)]], [null, null]],
      ['Ctrl let go just before the letter still counts as held',
        [['down', key('keydown', 'Control', 'ControlLeft', 17, { ctrlKey: true })],
          ['down', key('keydown', 'Shift', 'ShiftLeft', 16, { ctrlKey: true, shiftKey: true })],
          ['up', key('keyup', 'Control', 'ControlLeft', 17, { shiftKey: true })],
          ['up', key('keyup', 'k', 'KeyK', 75, { shiftKey: true })]],
        [null, null, null, { code: 'KeyK', keyCode: 75, ctrl: true, alt: false, shift: true, meta: false }]],
      ['a new combination after all were up starts afresh',
        [['down', key('keydown', 'Control', 'ControlLeft', 17, { ctrlKey: true })],
          ['up', key('keyup', 'Control', 'ControlLeft', 17)],
          ['down', key('keydown', 'Alt', 'AltLeft', 18, { altKey: true })],
          ['up', key('keyup', '1', 'Digit1', 49, { altKey: true })]],
        [null, null, null, { code: 'Digit1', keyCode: 49, ctrl: false, alt: true, shift: false, meta: false }]],
    ];
    for (const [name, steps, expected] of sequences) {
      const watch = K.keyWatch();
      const got = steps.map(([way, event]) => plain(watch[way](event)) ?? null);
      assert.deepEqual(got, expected, name);
    }
  });

  test('nameShortcuts: each default names the shortcut in force, in one pass', () => {
    const text = 'Press Ctrl+Alt+S to read, Ctrl+Alt+A to ask and Ctrl+Alt+G to grab; Ctrl+Alt+Shift+S stays.';
    const cases = [
      [{ read: 'Ctrl+Shift+R', ask: 'Ctrl+Alt+A', grab: 'Alt+F9' },
        'Press Ctrl+Shift+R to read, Ctrl+Alt+A to ask and Alt+F9 to grab; Ctrl+Alt+Shift+S stays.'],
      // Swapping S and A renames each once.
      [{ read: 'Ctrl+Alt+A', ask: 'Ctrl+Alt+S', grab: 'Ctrl+Alt+G' },
        'Press Ctrl+Alt+A to read, Ctrl+Alt+S to ask and Ctrl+Alt+G to grab; Ctrl+Alt+Shift+S stays.'],
      [{}, text],
      [null, text],
    ];
    for (const [names, expected] of cases) assert.equal(K.nameShortcuts(text, names), expected, JSON.stringify(names));
    assert.equal(K.namesShortcut('Only when I press Ctrl+Alt+S'), true);
    assert.equal(K.namesShortcut('Ctrl+Alt+Sx'), false);
    assert.equal(K.namesShortcut('Ctrl+Alt+S'), true, 'asked twice in a row');
  });

  test('extensionLine: the note unless there is none or the mode is shortcut-only', () => {
    const E = context.CorvanthExtensionLine;
    assert.equal(E.extensionLine('In Edge, …', 'iconOnSelection'), 'In Edge, …');
    assert.equal(E.extensionLine('In Edge, …', 'hotkeyOnly'), null);
    assert.equal(E.extensionLine('', 'iconOnSelection'), null);
    assert.equal(E.extensionLine(null, 'iconOnSelection'), null);
  });
});

test('each settings-slots fragment is a verbatim piece of index.html', () => {
  const read = (path) => readFileSync(new URL(`../../pages/${path}`, import.meta.url), 'utf8');
  // Compared line by line without the indentation the page nests them in.
  const lines = (text) => text.split('\n').map((line) => line.trim()).filter(Boolean).join('\n');
  const page = lines(read('index.html'));
  const names = ['about', 'account', 'activity-log', 'custom-actions', 'extension-browsers', 'hidden-apps', 'history-choices',
    'hotkeys', 'notices', 'privacy-status', 'shortcut-ask', 'shortcut-grab', 'shortcut-read', 'status'];
  for (const name of names) assert.ok(page.includes(lines(read(`settings-slots/${name}.html`))), name);
});
