// pages/shared/settings.js and shared/consent.js: the player preferences'
// normalisation (every malformed value falls back, nothing is refused), the
// hotkey and custom-action rules, the site lists, the public errors and the
// word tokens of a spoken track.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { inContext, loadScripts, plain } from './page-scripts.mjs';

const context = loadScripts(['shared/consent.js', 'shared/settings.js']);
const S = context.KeltoSettings;
const normalize = (value) => plain(S.normalizeSettings(value));
const DEFAULTS = plain(S.DEFAULT_SETTINGS);

const KEY_ORDER = [
  'enabled', 'showOnSelection', 'theme', 'voiceId', 'voiceName', 'voiceQuality', 'privacyNoticeAccepted',
  'speed', 'playbackRate', 'volume', 'llmEnabled', 'coachEnabled', 'captureEnabled', 'waveformEnabled',
  'llmActions', 'descriptionLanguage', 'studyEnabled', 'translateTarget', 'autoReadResults', 'hotkeysEnabled',
  'actionHotkeys', 'listenPlayerEnabled', 'pasteEnabled', 'historyOnDevice', 'askEnabled', 'voiceInputEnabled',
  'askMode', 'llmCustomActions', 'reminderEnabled', 'reminderMinutes', 'reminderOnPage', 'reminderSystem',
  'practiceEnabled', 'assistantBubbleEnabled', 'excludedSites', 'offSites', 'setupHints', 'assistantBubblePosition',
];

describe('normalizeSettings', () => {
  test('anything but a plain object gives every default, as fresh copies', () => {
    class Prefs { constructor() { this.speed = 0.8; } }
    for (const input of [null, undefined, [], [{ speed: 0.8 }], 'speed', 7, new Prefs(), new Map()]) {
      const got = S.normalizeSettings(input);
      assert.deepEqual(plain(got), DEFAULTS, String(input));
      assert.notEqual(got.actionHotkeys, S.DEFAULT_SETTINGS.actionHotkeys);
      got.actionHotkeys.listen = 'x';
      got.llmCustomActions.push({});
    }
    assert.equal(S.DEFAULT_SETTINGS.actionHotkeys.listen, 'l');
    assert.equal(S.DEFAULT_SETTINGS.llmCustomActions.length, 0);
  });

  test('returns exactly the 38 keys in their order and drops the rest', () => {
    const got = S.normalizeSettings({ stranger: 1, speed: 0.9, desktopBubbleHome: { x: 1 } });
    assert.deepEqual(Object.keys(got), KEY_ORDER);
    assert.deepEqual(Object.keys(S.DEFAULT_SETTINGS), KEY_ORDER);
  });

  test('objects made in another realm and with no prototype count as input', () => {
    assert.equal(normalize({ speed: 0.8 }).speed, 0.8);
    assert.equal(normalize(inContext(context, '{ speed: 0.8 }')).speed, 0.8);
    assert.equal(normalize(Object.assign(Object.create(null), { speed: 0.8 })).speed, 0.8);
  });

  test('each field takes its own kind of value and falls back otherwise', () => {
    const long = (n) => 'v'.repeat(n);
    const cases = [
      // [key, input, expected]
      ['enabled', false, false], ['enabled', 'false', true], ['enabled', 0, true],
      ['theme', 'dark', 'dark'], ['theme', 'Dark', 'system'], ['theme', 'blue', 'system'],
      ['voiceId', '  abc  ', 'abc'], ['voiceId', long(250), long(200)], ['voiceId', 5, ''],
      ['voiceName', `${long(199)}\u{1F600}`, long(199)],  // never half of a surrogate pair
      ['voiceName', null, ''],
      ['voiceQuality', 'premium', 'premium'], ['voiceQuality', 'PREMIUM', 'standard'],
      ['privacyNoticeAccepted', true, true], ['privacyNoticeAccepted', 'true', false], ['privacyNoticeAccepted', 1, false],
      ['speed', 5, 1.2], ['speed', 0.1, 0.7], ['speed', '1', 1], ['speed', 0.85, 0.85], ['speed', NaN, 1], ['speed', Infinity, 1],
      ['playbackRate', 0.1, 0.25], ['playbackRate', 3, 2], ['playbackRate', 1.5, 1.5],
      ['volume', -1, 0], ['volume', 2, 1], ['volume', 0.3, 0.3],
      ['descriptionLanguage', '', ''], ['descriptionLanguage', 7, 'English'],
      ['translateTarget', '  French  ', 'French'], ['translateTarget', '', ''], ['translateTarget', long(70), long(60)],
      ['askMode', 'single', 'single'], ['askMode', 'chat', 'thread'],
      ['reminderMinutes', 0.4, 1], ['reminderMinutes', 5000, 1440], ['reminderMinutes', 59.5, 60], ['reminderMinutes', '30', 120],
      ['setupHints', 2.6, 3], ['setupHints', -4, 0], ['setupHints', 1.2, 1],
      ['assistantBubblePosition', 'top-left', 'top-left'], ['assistantBubblePosition', 'middle', 'bottom-right'],
      ['llmActions', { translate: false, other: false, explain: 'no' }, { summarize: true, translate: false, explain: true, correct: true }],
      ['llmActions', [false], { summarize: true, translate: true, explain: true, correct: true }],
      ['excludedSites', ['https://www.Example.com/path', 'example.com', 'not a host'], ['example.com']],
      ['offSites', 'example.com', []],
    ];
    for (const [key, input, expected] of cases) {
      assert.deepEqual(normalize({ [key]: input })[key], expected, `${key} ${String(input)}`);
    }
  });

  test('the public form adds configured and llmConfigured; a reading may override the stored preferences', () => {
    const cases = [
      [{}, false, false],
      [{ privacyNoticeAccepted: true }, true, true],
      [{ privacyNoticeAccepted: true, llmEnabled: false }, true, false],
      [{ privacyNoticeAccepted: 'yes', llmEnabled: true }, false, false],
    ];
    for (const [input, configured, llmConfigured] of cases) {
      const got = plain(S.toPublicSettings(input));
      assert.equal(got.configured, configured);
      assert.equal(got.llmConfigured, llmConfigured);
      assert.equal(S.isConfigured(input), configured);
    }
    assert.equal(S.applyPreferences({ speed: 0.8, volume: 0.5 }, { speed: 9 }).speed, 1.2);
    assert.equal(S.applyPreferences({ speed: 0.8, volume: 0.5 }, { speed: 9 }).volume, 0.5);
    assert.equal(S.applyPreferences({ speed: 0.8 }, undefined).speed, 0.8);
    for (const bad of [null, 'fast', [1]]) assert.equal(S.applyPreferences({}, bad), null);
  });
});

describe('actionHotkeys', () => {
  const DEFAULT_MAP = { listen: 'l', ask: 'a', translate: 't', explain: 'e', summarize: 's', correct: 'f' };
  const many = (n) => Object.fromEntries(Array.from({ length: n }, (_, i) => [`custom_${i}`, 'abcdefghijklmnopqrstuvwxyz0123456789'[i]]));
  const cases = [
    ['no actionHotkeys key gives the default map', {}, DEFAULT_MAP],
    ['a key of undefined still counts as given', { actionHotkeys: undefined }, {}],
    ['not a plain object starts empty', { actionHotkeys: ['l'] }, {}],
    ['a capital lower-cases to a letter already taken: the first wins', { actionHotkeys: { listen: 'l', ask: 'L' } }, { listen: 'l' }],
    ['values are trimmed and lower-cased', { actionHotkeys: { listen: ' Q ' } }, { listen: 'q' }],
    ['two characters, symbols and non-text are skipped', { actionHotkeys: { a: 'ab', b: '!', c: 3, d: '7' } }, { d: '7' }],
    ['an invalid action id is skipped', { actionHotkeys: { 'has space': 'x', 'ok.id:1-2_3': 'y', [`${'i'.repeat(81)}`]: 'z' } }, { 'ok.id:1-2_3': 'y' }],
    ['only listen with no llmActions stays that way', { actionHotkeys: { listen: 'l' } }, { listen: 'l' }],
    ['a built-in new to the saved llmActions gets its key once',
      { actionHotkeys: { listen: 'l' }, llmActions: { summarize: true, translate: true, explain: false } },
      { listen: 'l', correct: 'f' }],
    ['a built-in whose default key is taken gets none',
      { actionHotkeys: { listen: 'f' }, llmActions: {} },
      { listen: 'f', summarize: 's', translate: 't', explain: 'e' }],
    ['llmActions that is not a plain object adds nothing', { actionHotkeys: { listen: 'l' }, llmActions: [] }, { listen: 'l' }],
    ['at most 20 entries, also counting the added built-ins',
      { actionHotkeys: many(25), llmActions: {} }, many(20)],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(normalize(input).actionHotkeys, expected));
  }
});

describe('llmCustomActions', () => {
  const action = (i, extra = {}) => ({ id: `act${i}`, label: `Action ${i}`, prompt: `Do ${i}`, ...extra });
  const cases = [
    ['fifteen valid actions keep the first twelve',
      Array.from({ length: 15 }, (_, i) => action(i)),
      Array.from({ length: 12 }, (_, i) => ({ ...action(i), scope: 'passage' }))],
    ['a second action with a used id is dropped',
      [action(1, { scope: 'word' }), action(1, { label: 'Other' })], [{ ...action(1), scope: 'word' }]],
    ['a label of 80 characters is cut to 60, texts are trimmed',
      [{ id: ' x ', label: 'L'.repeat(80), prompt: ' p ', scope: 'both' }], [{ id: 'x', label: 'L'.repeat(60), prompt: 'p', scope: 'both' }]],
    ['a prompt is cut to 2,000', [action(1, { prompt: 'p'.repeat(2100) })], [{ ...action(1), prompt: 'p'.repeat(2000), scope: 'passage' }]],
    ['an empty field, a bad id or a non-object skips the item',
      [action(1, { label: '  ' }), action(2, { prompt: 5 }), action(3, { id: 'a b' }), null, 'x', [action(4)], action(5)],
      [{ ...action(5), scope: 'passage' }]],
    ['skipped items do not use up the twelve',
      [...Array.from({ length: 5 }, () => null), ...Array.from({ length: 13 }, (_, i) => action(i))],
      Array.from({ length: 12 }, (_, i) => ({ ...action(i), scope: 'passage' }))],
    ['an unknown scope gives passage', [action(1, { scope: 'page' })], [{ ...action(1), scope: 'passage' }]],
    ['not a list gives none', { 0: action(1) }, []],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(normalize({ llmCustomActions: input }).llmCustomActions, expected));
  }
});

test('normalizeExcludedSites keeps host names only, once each, at most 100', () => {
  const sites = (value) => plain(context.KeltoConsent.normalizeExcludedSites(value));
  const cases = [
    [['HTTPS://WWW.Example.COM/a/b'], ['example.com']],
    [['http://news.example.org', 'https://www.'], ['news.example.org']],
    [['a-b.c', '-ab.c', 'ab-.c', 'a..b', 'a_b.c', 'ex ample.com', ''], ['a-b.c']],
    [[`${'a'.repeat(63)}.com`, `${'a'.repeat(64)}.com`], [`${'a'.repeat(63)}.com`]],
    [[Array.from({ length: 5 }, () => 'abcde'.repeat(12)).join('.') /* 304 chars */], []],
    [['b.com', 'www.b.com', 7, null, 'c.com'], ['b.com', 'c.com']],
    ['a.com', []],
  ];
  for (const [input, expected] of cases) assert.deepEqual(sites(input), expected, JSON.stringify(input));
  const hundredTen = Array.from({ length: 110 }, (_, i) => `s${i}.com`);
  assert.deepEqual(sites(hundredTen), hundredTen.slice(0, 100));
});

describe('public errors', () => {
  test('the catalogue holds 36 entries with their typography', () => {
    const codes = Object.keys(S.ERROR_DEFINITIONS);
    assert.equal(codes.length, 36);
    assert.equal(codes[0], 'SIGN_IN_REQUIRED');
    assert.equal(codes[35], 'UNKNOWN_ERROR');
    const message = (code) => S.ERROR_DEFINITIONS[code].message;
    assert.equal(message('OUT_OF_CREDITS'), 'You\u2019re out of credits \u2014 top up or upgrade in your Corvanth dashboard.');
    assert.equal(message('RATE_LIMITED'), 'Too many requests \u2014 try again in a moment.');
    assert.equal(message('INVALID_REQUEST'), 'Corvanth couldn\u2019t process this text or setting.');
    assert.equal(message('DICTATE_ERROR'), "Your question couldn't be turned into text. Try again.");
    for (const code of codes) {
      assert.doesNotMatch(message(code), /Chrome|extension|web page/, code);
      assert.equal(typeof S.ERROR_DEFINITIONS[code].retryable, 'boolean');
    }
  });

  test('makePublicError gives fresh copies, and UNKNOWN_ERROR for an unknown code', () => {
    const first = S.makePublicError('OFFLINE');
    assert.deepEqual(plain(first), { code: 'OFFLINE', message: 'Connect to the internet and try again.', retryable: true });
    first.message = 'changed';
    assert.equal(S.makePublicError('OFFLINE').message, 'Connect to the internet and try again.');
    for (const code of ['NOPE', 'toString', '__proto__', undefined, 42]) {
      assert.deepEqual(plain(S.makePublicError(code)), { code: 'UNKNOWN_ERROR', message: 'Something went wrong. Try again.', retryable: true });
    }
    assert.equal(S.playbackError().code, 'PLAYBACK_ERROR');
  });

  test('mapRequestFailure', () => {
    const named = (name) => ({ name });
    const cases = [
      [named('TypeError'), undefined, 'OFFLINE'],
      [named('NetworkError'), { online: true }, 'OFFLINE'],
      [named('Error'), { online: false }, 'OFFLINE'],
      [named('TypeError'), { timedOut: true }, 'TIMEOUT'],
      [named('Error'), { timedOut: true, online: false }, 'TIMEOUT'],
      [named('TimeoutError'), { online: false }, 'TIMEOUT'],
      [named('AbortError'), undefined, 'TIMEOUT'],
      [named('Error'), undefined, 'UNKNOWN_ERROR'],
      [null, undefined, 'UNKNOWN_ERROR'],
      ['TypeError', undefined, 'UNKNOWN_ERROR'],
    ];
    for (const [error, options, code] of cases) {
      assert.equal(S.mapRequestFailure(error, options).code, code, `${JSON.stringify(error)} ${JSON.stringify(options)}`);
    }
  });
});

test('isPlaybackRate and clampLlmText', () => {
  for (const [value, expected] of [[0.25, true], [2, true], [1.1, true], [0.24, false], [2.01, false], ['1', false], [NaN, false]]) {
    assert.equal(S.isPlaybackRate(value), expected, String(value));
  }
  assert.equal(S.clampLlmText(`  ${'x'.repeat(6000)}  `), 'x'.repeat(5000));
  assert.equal(S.clampLlmText(5), '');
});

describe('alignmentToWords', () => {
  const align = (characters, startSeconds) => ({ characters, startSeconds, endSeconds: [] });
  const chars = (text) => [...text];
  const cases = [
    ['"Hi you" gives a word, a gap and a word',
      align(chars('Hi you'), [0, 0.1, 0.2, 0.3, 0.4, 0.5]),
      [{ text: 'Hi', start: 0 }, { text: ' ' }, { text: 'you', start: 0.3 }]],
    ['white space of any kind runs together', align(chars('a \n\tb'), [0, 1, 2, 3, 4]),
      [{ text: 'a', start: 0 }, { text: ' \n\t' }, { text: 'b', start: 4 }]],
    ['a word whose first start is negative or not a number has no start',
      align(chars('ab cd'), [-1, 0.1, 0.2, '0.3', 0.4]),
      [{ text: 'ab' }, { text: ' ' }, { text: 'cd' }]],
    ['lists of different length give none', align(chars('Hi'), [0]), []],
    ['empty lists give none', align([], []), []],
    ['a missing alignment gives none', undefined, []],
    ['a missing start list gives none', { characters: chars('Hi') }, []],
    ['one entry that is not text gives none at all', align(['H', 'i', ' ', 7, 'o'], [0, 1, 2, 3, 4]), []],
    ['a non-text entry past the first word still gives none', align(['H', 'i', ' ', 'y', null], [0, 1, 2, 3, 4]), []],
  ];
  for (const [name, input, expected] of cases) {
    test(name, () => assert.deepEqual(plain(S.alignmentToWords(input)), expected));
  }

  test('stops at 6,000 tokens and joins back to the spoken text', () => {
    const text = 'w '.repeat(4000);
    const tokens = S.alignmentToWords(align(chars(text), chars(text).map((_, i) => i / 10)));
    assert.equal(tokens.length, 6000);
    assert.equal(tokens.map((t) => t.text).join(''), text.slice(0, 6000));
    const whole = S.alignmentToWords(align(chars('one two'), [0, 0, 0, 0, 1, 1, 1]));
    assert.equal(whole.map((t) => t.text).join(''), 'one two');
  });
});

test('each of these page scripts defines one frozen global, once', async () => {
  const { readFileSync } = await import('node:fs');
  const vm = await import('node:vm');
  const scripts = [
    ['shared/settings.js', 'KeltoSettings'], ['shared/consent.js', 'KeltoConsent'], ['shared/kelto-api.js', 'KeltoApi'],
    ['shared/api-client.js', 'KeltoApiClient'], ['shared/events.js', 'KeltoEvents'], ['host/stats.js', 'CorvanthStats'],
    ['host/rules.js', 'CorvanthRules'],
  ];
  for (const [file, name] of scripts) {
    const page = loadScripts([file]);
    const first = page[name];
    assert.ok(Object.isFrozen(first), name);
    vm.runInContext(readFileSync(new URL(`../../pages/${file}`, import.meta.url), 'utf8'), page);
    assert.equal(page[name], first, `${name} is kept when the script runs again`);
    assert.throws(() => { 'use strict'; page[name] = {}; }, TypeError);
  }
});
