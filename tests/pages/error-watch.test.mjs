// pages/error-scrub.js and pages/error-watch.js in a bare script context with
// a fake window and bridge: which frames and fields a report keeps, the
// per-page gate, and that reporting never throws into the page.
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';
import { scrubSource, scrubberMissing, STUB_SCRUBBER_SOURCE } from './scrubber-stub.mjs';

const pagesDir = new URL('../../pages/', import.meta.url);
const watchSource = readFileSync(new URL('error-watch.js', pagesDir), 'utf8');

const plain = (value) => JSON.parse(JSON.stringify(value));

// A page with the two scripts loaded. invoke(name, args) is the bridge's
// answer; bridge: false leaves the bridge out.
function loadPage({ origin = 'corvanth://localhost', bridge = true, invoke, scrub = true } = {}) {
  const listeners = [];
  const sent = [];
  const window = {
    location: { origin },
    addEventListener: (type, fn, options) => listeners.push({ type, fn, options }),
  };
  window.window = window;
  const answer = invoke ?? (() => Promise.resolve(null));
  const fakeBridge = {
    invoke(name, args) {
      sent.push({ name, args: plain(args) });
      return answer(name, args);
    },
  };
  if (bridge) window.corvanthBridge = fakeBridge;
  const context = vm.createContext(window);
  if (scrubberMissing) vm.runInContext(STUB_SCRUBBER_SOURCE, context);
  if (scrub) vm.runInContext(scrubSource, context, { filename: 'error-scrub.js' });
  vm.runInContext(watchSource, context, { filename: 'error-watch.js' });
  return {
    context,
    listeners,
    sent,
    reports: () => sent.map((call) => call.args.report),
    fire: (type, event) => listeners.filter((l) => l.type === type).forEach((l) => l.fn(event)),
    addBridge: () => (window.corvanthBridge = fakeBridge),
    errors: context.CorvanthErrors,
    scrub: context.CorvanthErrorScrub,
    inPage: (code) => vm.runInContext(code, context),
  };
}

// What a report's message must be for these words, by whichever scrubber is loaded.
function messageFor(page, words) {
  const scrubbed = page.scrub.scrubMessage(words);
  return scrubbed === '' ? '(no message)' : scrubbed;
}

const frameOf = (file, line, column, fn = null) => ({ file, line, column, function: fn });

describe('appFile: the app\'s own file of a script address', () => {
  const { scrub } = loadPage();
  const long = (n) => 'corvanth://localhost/' + 'a'.repeat(n - 3) + '.js';
  const cases = [
    ['corvanth://localhost/player/player.js', '', 'player/player.js'],
    ['CORVANTH://localhost/index.js', '', 'index.js'],
    ['https://Corvanth.Localhost/host/bridge.js', '', 'host/bridge.js'],
    ['  corvanth://localhost/a.js \n', '', 'a.js'],
    ['corvanth://localhost//double/slash.js', '', 'double/slash.js'],
    ['corvanth://localhost/x.js?v=1#top', '', 'x.js'],
    ['corvanth://localhost/x.js#a/../b', '', 'x.js'],
    ['http://127.0.0.1:5000/settings/activity.js', 'http://127.0.0.1:5000', 'settings/activity.js'],
    // The origin must be followed by a slash, not by more of a port or host.
    ['http://127.0.0.1:50000/x.js', 'http://127.0.0.1:5000', null],
    ['http://127.0.0.1:5000/settings/activity.js', '', null],
    ['https://example.com/player.js', '', null],
    ['http://localhost/player.js', '', null],
    ['file:///home/alice/x.js', '', null],
    ['blob:corvanth://localhost/7a9c', '', null],
    ['eval at fn (corvanth://localhost/x.js:1:2), <anonymous>', '', null],
    ['corvanth://localhost/a%20b.js', '', null],
    ['corvanth://localhost/a b.js', '', null],
    ['corvanth://localhost/a/../b.js', '', null],
    ['corvanth://localhost/..', '', null],
    ['corvanth://localhost/', '', null],
    ['corvanth://localhost/a//b.js', '', null],
    [long(120), '', 'a'.repeat(117) + '.js'],
    [long(121), '', null],
    [null, '', null],
    [42, '', null],
    [{ toString: () => 'corvanth://localhost/x.js' }, '', null],
  ];
  test('accepts the app\'s scheme, host or origin and a checked path', () => {
    for (const [url, origin, expected] of cases) {
      assert.equal(scrub.appFile(url, origin), expected, `${JSON.stringify(url)?.slice(0, 60)} (origin "${origin}")`);
    }
  });
  test('the origin may be left out', () => {
    assert.equal(scrub.appFile('corvanth://localhost/a.js'), 'a.js');
    assert.equal(scrub.appFile('http://127.0.0.1:5000/a.js'), null);
  });
});

describe('framesOf', () => {
  const { scrub } = loadPage();
  const frames = (stack, origin = '') => plain(scrub.framesOf(stack, origin));

  test('reads Chromium stacks: "at fn (address:line:col)" and "at address:line:col"', () => {
    const stack = [
      "TypeError: Cannot read properties of null (reading 'x')",
      '    at line (corvanth://localhost/settings/activity.js:7:15)',
      '    at Object.<anonymous> (corvanth://localhost/host/bridge.js:58:9)\r',
      '    at https://example.com/other.js:1:1',
      '    at new Player (corvanth://localhost/player/player.js:10:3)',
      '    at async Promise.all (index 0)',
      '    at corvanth://localhost/player/player.js:20:5',
      '    at eval (eval at run (corvanth://localhost/a.js:1:2), <anonymous>:1:1)',
    ].join('\n');
    assert.deepEqual(frames(stack), [
      frameOf('settings/activity.js', 7, 15, 'line'),
      frameOf('host/bridge.js', 58, 9, 'Object.<anonymous>'),
      frameOf('player/player.js', 10, 3, 'new Player'),
      frameOf('player/player.js', 20, 5),
    ]);
  });

  test('reads WebKit stacks: "fn@address:line:col" and "@address:line:col"', () => {
    const stack = [
      'line@corvanth://localhost/settings/activity.js:7:15',
      '@corvanth://localhost/host/bridge.js:58:9',
      'forEach@[native code]',
      'other@https://example.com/x.js:1:1',
      'global code@corvanth://localhost/index.js:3:1',
      '[native code]',
      'promiseReactionJob@',
    ].join('\n');
    assert.deepEqual(frames(stack), [
      frameOf('settings/activity.js', 7, 15, 'line'),
      frameOf('host/bridge.js', 58, 9),
      frameOf('index.js', 3, 1, 'global code'),
    ]);
  });

  test('frames of the page\'s own origin count as the app\'s', () => {
    const stack = 'f@http://127.0.0.1:5000/a.js:1:2\n    at g (http://127.0.0.1:5000/b.js:3:4)';
    assert.deepEqual(frames(stack, 'http://127.0.0.1:5000'), [frameOf('a.js', 1, 2, 'f'), frameOf('b.js', 3, 4, 'g')]);
    assert.deepEqual(frames(stack), []);
  });

  test('function names that fail the check give null and keep the frame; names are trimmed', () => {
    const cases = [
      ['a'.repeat(80), 'a'.repeat(80)],
      ['a'.repeat(81), null],
      ['on-click', null],
      ['fn(x)', null],
      ['Ünïcode', null],
      ['$_.<> ok', '$_.<> ok'],
    ];
    for (const [name, expected] of cases) {
      assert.deepEqual(frames(`${name}@corvanth://localhost/a.js:1:1`), [frameOf('a.js', 1, 1, expected)], `webkit ${name}`);
      assert.deepEqual(frames(`  at ${name} (corvanth://localhost/a.js:1:1)`), [frameOf('a.js', 1, 1, expected)], `chromium ${name}`);
    }
    assert.deepEqual(frames('  spaced  @corvanth://localhost/a.js:1:1'), [frameOf('a.js', 1, 1, 'spaced')]);
  });

  test('line and column above 10,000,000 become 0', () => {
    assert.deepEqual(frames('f@corvanth://localhost/a.js:10000000:10000001'), [frameOf('a.js', 10000000, 0, 'f')]);
    assert.deepEqual(frames('f@corvanth://localhost/a.js:99999999999999999999:0'), [frameOf('a.js', 0, 0, 'f')]);
  });

  test('at most 8 frames, the first in stack order', () => {
    const stack = Array.from({ length: 12 }, (_, i) => `f${i}@corvanth://localhost/a.js:${i + 1}:1`).join('\n');
    assert.deepEqual(
      frames(stack).map((f) => f.line),
      [1, 2, 3, 4, 5, 6, 7, 8],
    );
  });

  test('only the first 50 lines are read', () => {
    const junk = (n) => Array.from({ length: n }, () => 'not a frame');
    const at = (n) => [...junk(n - 1), 'f@corvanth://localhost/a.js:1:1'].join('\n');
    assert.equal(frames(at(50)).length, 1);
    assert.equal(frames(at(51)).length, 0);
  });

  test('anything but text gives no frames', () => {
    for (const stack of [undefined, null, 5, {}, ['f@corvanth://localhost/a.js:1:1'], '', 'Error: boom']) {
      assert.deepEqual(frames(stack), [], String(stack));
    }
  });

  test('a line longer than 1000 characters is skipped, and the lines after it are still read', () => {
    // The limit keeps the two line patterns from crawling through a huge forged stack.
    const line = (query) => `f@corvanth://localhost/a.js?${'q'.repeat(query)}:1:1`;
    assert.equal(line(968).length, 1000);
    assert.deepEqual(frames(line(968)), [frameOf('a.js', 1, 1, 'f')]);
    assert.deepEqual(frames(`${line(969)}\ng@corvanth://localhost/b.js:2:2`), [frameOf('b.js', 2, 2, 'g')]);
  });
});

describe('reportOf', () => {
  const page = loadPage();
  const report = (...args) => plain(page.scrub.reportOf(...args));
  const errorWith = (fields) => page.inPage(`(${JSON.stringify(fields)})`);

  test('the words of a thrown value: "Name: message", the message, the name, or the event\'s message', () => {
    const cases = [
      ['an error', { name: 'TypeError', message: 'x is null' }, undefined, 'TypeError: x is null'],
      ['a name with a digit', { name: 'Type2Error', message: 'x is null' }, undefined, 'x is null'],
      ['a name with a space', { name: 'Type Error', message: 'x is null' }, undefined, 'x is null'],
      ['a name of 40 letters', { name: 'E'.repeat(40), message: 'm' }, undefined, 'E'.repeat(40) + ': m'],
      ['a name of 41 letters', { name: 'E'.repeat(41), message: 'm' }, undefined, 'm'],
      ['a name that is no text', { name: 7, message: 'm' }, undefined, 'm'],
      ['an empty message', { name: 'RangeError', message: '' }, undefined, 'RangeError'],
      ['a message that is no text', { name: 'RangeError', message: 5 }, 'event words', 'event words'],
      ['a thrown text', 'plain words', 'event words', 'plain words'],
      ['no error object', null, 'Script error.', 'Script error.'],
      ['an object without a message', { code: 1 }, undefined, ''],
      ['a number', 42, undefined, ''],
      ['a fallback that is no text', undefined, 42, ''],
    ];
    for (const [label, error, fallback, words] of cases) {
      const thrown = error !== null && typeof error === 'object' ? errorWith(error) : error;
      const got = report('js_error', thrown, { message: fallback });
      assert.equal(got.message, messageFor(page, words), label);
    }
  });

  test('codes are kept only when they are short lower-case tokens', () => {
    const cases = [
      ['player_handler', 'player_handler'],
      ['a'.repeat(40), 'a'.repeat(40)],
      ['a'.repeat(41), null],
      ['Player', null],
      ['a-b', null],
      [' ok', null],
      ['', null],
      [7, null],
      [undefined, null],
    ];
    for (const [code, expected] of cases) {
      assert.equal(report('caught', 'x', { code }).code, expected, String(code));
    }
  });

  test('frames come from the stack; the event\'s place only when the stack has none of the app\'s', () => {
    const own = { message: 'm', stack: 'Error: m\n    at f (corvanth://localhost/a.js:3:4)' };
    const foreign = { message: 'm', stack: 'Error: m\n    at f (https://example.com/a.js:3:4)' };
    const event = (fields) => ({ message: 'm', file: 'corvanth://localhost/page.js', line: 9, column: 2, ...fields });
    const cases = [
      ['own stack wins', errorWith(own), event(), [frameOf('a.js', 3, 4, 'f')]],
      ['foreign stack: event place', errorWith(foreign), event(), [frameOf('page.js', 9, 2)]],
      ['thrown text: event place', 'm', event(), [frameOf('page.js', 9, 2)]],
      ['event place outside the app', 'm', event({ file: 'https://example.com/x.js' }), []],
      ['empty event file', 'm', event({ file: '' }), []],
      ['no event facts', 'm', undefined, []],
      ['event line too large', 'm', event({ line: 10000001, column: 10000000 }), [frameOf('page.js', 0, 10000000)]],
      ['event line negative, column fractional', 'm', event({ line: -1, column: 1.5 }), [frameOf('page.js', 0, 0)]],
      ['event line not a number', 'm', event({ line: '12', column: null }), [frameOf('page.js', 12, 0)]],
      ['a number has no stack', 42, event(), [frameOf('page.js', 9, 2)]],
    ];
    for (const [label, error, extra, expected] of cases) {
      assert.deepEqual(report('js_error', error, extra).frames, expected, label);
    }
  });

  test('values whose properties throw still make a report', () => {
    const values = page.inPage(`(() => {
      const getters = {};
      for (const key of ['message', 'name', 'stack']) {
        Object.defineProperty(getters, key, { get() { throw new Error('getter ' + key); } });
      }
      const revocable = Proxy.revocable({}, {});
      revocable.revoke();
      const traps = new Proxy({}, { get() { throw new Error('trap'); } });
      return [getters, revocable.proxy, traps];
    })()`);
    const extra = page.inPage(`({ get message() { throw new Error('x'); }, file: 'corvanth://localhost/a.js',
      get line() { throw new Error('x'); }, column: 4, get code() { throw new Error('x'); } })`);
    for (const [i, value] of values.entries()) {
      assert.deepEqual(report('caught', value, extra), {
        kind: 'caught', code: null, message: '(no message)', frames: [frameOf('a.js', 0, 4)],
      }, `value ${i}`);
    }
  });

  test('a report always has its four keys in order, code null when there is none', () => {
    const got = report('js_rejection', 42);
    assert.deepEqual(Object.keys(got), ['kind', 'code', 'message', 'frames']);
    assert.deepEqual(got, { kind: 'js_rejection', code: null, message: '(no message)', frames: [] });
  });

  test('without a scrubber no message text leaves the page', () => {
    const bare = vm.createContext({});
    vm.runInContext('globalThis.CorvanthScrub = {};', bare);  // a scrubber without scrubMessage
    vm.runInContext(scrubSource, bare);
    const got = plain(bare.CorvanthErrorScrub.reportOf('js_error', { name: 'Error', message: 'alice@example.com' }));
    assert.equal(got.message, '(no message)');
  });
});

describe('the watcher', () => {
  test('listens for "error" and "unhandledrejection" on the window in the bubbling phase', () => {
    const { listeners } = loadPage();
    assert.deepEqual(listeners.map((l) => l.type).sort(), ['error', 'unhandledrejection']);
    for (const { options } of listeners) {
      assert.ok(options === undefined || options === false || options.capture === false, String(options));
    }
  });

  test('an error event, a rejection and caught() each send report_error with {report}', () => {
    const page = loadPage({ origin: 'http://127.0.0.1:5000' });
    const error = page.inPage(`({ name: 'TypeError', message: 'x is null',
      stack: 'TypeError: x is null\\n    at run (http://127.0.0.1:5000/player/player.js:12:7)' })`);
    page.fire('error', { error, message: 'Uncaught TypeError: x is null', filename: 'http://127.0.0.1:5000/player/player.js', lineno: 12, colno: 7 });
    page.fire('unhandledrejection', { reason: 42 });
    page.errors.caught('player_handler', 'handler failed');
    assert.deepEqual(page.sent.map((c) => [c.name, Object.keys(c.args)]), [
      ['report_error', ['report']],
      ['report_error', ['report']],
      ['report_error', ['report']],
    ]);
    assert.deepEqual(page.reports(), [
      { kind: 'js_error', code: null, message: messageFor(page, 'TypeError: x is null'), frames: [frameOf('player/player.js', 12, 7, 'run')] },
      { kind: 'js_rejection', code: null, message: '(no message)', frames: [] },
      { kind: 'caught', code: 'player_handler', message: messageFor(page, 'handler failed'), frames: [] },
    ]);
  });

  test('the gate: each distinct report once, at most 10 per page, then nothing', () => {
    const page = loadPage();
    const throwIt = (message, line = 1) =>
      page.fire('error', { error: null, message, filename: 'corvanth://localhost/a.js', lineno: line, colno: 1 });
    for (let i = 0; i < 100; i++) throwIt('same fault');
    assert.equal(page.sent.length, 1);
    // Same words at another line of the same file is another report.
    throwIt('same fault', 2);
    for (let i = 0; i < 20; i++) throwIt(`fault ${'x'.repeat(i)}`);
    assert.equal(page.sent.length, 10);
    throwIt('same fault');
    page.errors.caught('late', 'new fault');
    assert.equal(page.sent.length, 10);
  });

  test('eleven distinct errors give ten reports', () => {
    const page = loadPage();
    for (let i = 0; i < 11; i++) page.errors.caught(`code_${i}`, 'failed');
    assert.equal(page.sent.length, 10);
    assert.deepEqual(page.reports().map((r) => r.code), Array.from({ length: 10 }, (_, i) => `code_${i}`));
  });

  test('without the bridge nothing is sent, and the report still counts', () => {
    const page = loadPage({ bridge: false });
    page.errors.caught('first', 'x');
    page.addBridge();
    page.errors.caught('first', 'x');
    page.errors.caught('second', 'x');
    assert.deepEqual(page.reports().map((r) => r.code), ['second']);
  });

  test('a refused or throwing report_error is swallowed', async () => {
    const unhandled = [];
    const onUnhandled = (reason) => unhandled.push(reason);
    process.on('unhandledRejection', onUnhandled);
    try {
      const refusing = loadPage({ invoke: () => Promise.reject('Command report_error not found') });
      const throwing = loadPage({
        invoke: () => {
          throw new Error('bridge broke');
        },
      });
      for (const page of [refusing, throwing]) {
        assert.doesNotThrow(() => page.errors.caught('a', 'x'));
        assert.doesNotThrow(() => page.fire('unhandledrejection', { reason: 'y' }));
        assert.equal(page.sent.length, 2);
      }
      await new Promise((resolve) => setImmediate(resolve));
      assert.deepEqual(unhandled, []);
    } finally {
      process.off('unhandledRejection', onUnhandled);
    }
  });

  test('odd thrown values and odd events never throw into the page', () => {
    const page = loadPage();
    const odd = page.inPage(`(() => {
      const cyclic = { message: 'loop' }; cyclic.self = cyclic; cyclic.stack = cyclic;
      const getters = {};
      for (const key of ['message', 'name', 'stack']) {
        Object.defineProperty(getters, key, { get() { throw new Error('getter ' + key); } });
      }
      const traps = new Proxy({}, {
        get() { throw new Error('trap'); }, has() { throw new Error('trap'); },
        getOwnPropertyDescriptor() { throw new Error('trap'); }, ownKeys() { throw new Error('trap'); },
        getPrototypeOf() { throw new Error('trap'); },
      });
      const revocable = Proxy.revocable({}, {}); revocable.revoke();
      const badText = { message: { toString() { throw new Error('toString'); } }, toString() { throw new Error('toString'); } };
      return [null, undefined, Symbol('s'), 10n, NaN, () => 1, cyclic, getters, traps, revocable.proxy, badText,
              Object.create(null), { message: 'x'.repeat(100000), stack: 'y'.repeat(100000) }];
    })()`);
    for (const [i, value] of odd.entries()) {
      assert.doesNotThrow(() => page.errors.caught(`odd_${i}`, value), `caught #${i}`);
      assert.doesNotThrow(() => page.fire('unhandledrejection', { reason: value }), `rejection #${i}`);
      assert.doesNotThrow(() => page.fire('error', { error: value, message: value, filename: value, lineno: value, colno: value }), `error #${i}`);
    }
    const throwingEvent = page.inPage(`new Proxy({}, { get() { throw new Error('event'); } })`);
    for (const type of ['error', 'unhandledrejection']) {
      assert.doesNotThrow(() => page.fire(type, throwingEvent), type);
      assert.doesNotThrow(() => page.fire(type, null), type);
    }
    // The values still made reports (the first ten distinct ones, by the gate).
    assert.equal(page.sent.length, 10);
    for (const report of page.reports()) {
      assert.equal(typeof report.message, 'string');
      assert.ok(report.message.length > 0);
    }
  });

  test('without error-scrub.js nothing is watched and CorvanthErrors is not defined', () => {
    const page = loadPage({ scrub: false });
    assert.deepEqual(page.listeners, []);
    assert.equal(page.inPage('typeof CorvanthErrors'), 'undefined');
    assert.equal(page.inPage('globalThis.CorvanthErrors?.caught("a", "b")'), undefined);
  });

  test('loading the watcher twice keeps one set of listeners', () => {
    const page = loadPage();
    vm.runInContext(watchSource, page.context);
    assert.equal(page.listeners.length, 2);
  });
});

describe('every page loads error-scrub.js, then error-watch.js, before anything else', () => {
  const pages = readdirSync(pagesDir).filter((name) => name.endsWith('.html'));
  test('there are pages to check', () => assert.ok(pages.length >= 4, pages.join()));
  for (const name of pages) {
    test(name, () => {
      const html = readFileSync(new URL(name, pagesDir), 'utf8');
      const head = /<head>([\s\S]*?)<\/head>/i.exec(html)?.[1] ?? '';
      // Scripts and style sheets in the order the page loads them.
      const loads = [...head.matchAll(/<script\b[^>]*>|<link\b[^>]*\brel="stylesheet"[^>]*>|<style\b[^>]*>/gi)].map((m) => m[0]);
      assert.deepEqual(loads.slice(0, 2), ['<script src="error-scrub.js">', '<script src="error-watch.js">']);
      // No inline script anywhere: the pages' policy would refuse it.
      for (const tag of html.matchAll(/<script\b[^>]*>/gi)) assert.match(tag[0], /\bsrc="/, tag[0]);
    });
  }
});
