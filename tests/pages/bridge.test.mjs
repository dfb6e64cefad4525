// pages/host/bridge.js in a bare script context with a fake WebKit message
// handler: what it sends for a command, how it reads replies, and events.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../pages/host/bridge.js', import.meta.url), 'utf8');

// Values made in the page's own realm come back with that realm's prototypes;
// this turns them into plain values of ours for comparing.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A page with bridge.js loaded. reply(message) decides what the native side answers.
function loadPage({ reply = () => JSON.stringify({ ok: null }), webkit = true, dispatched = null } = {}) {
  const sent = [];
  const timers = [];
  const window = {
    btoa,
    setTimeout: (fn) => timers.push(fn),
  };
  if (dispatched) {
    window.ErrorEvent = class ErrorEvent {
      constructor(type, init) { Object.assign(this, { type }, init); }
    };
    window.dispatchEvent = (event) => dispatched.push(event);
  }
  if (webkit) {
    window.webkit = {
      messageHandlers: {
        corvanth: {
          postMessage(text) {
            const message = JSON.parse(text);
            sent.push(message);
            return Promise.resolve(reply(message));
          },
        },
      },
    };
  }
  window.window = window;
  const context = vm.createContext(window);
  vm.runInContext(source, context, { filename: 'bridge.js' });
  return {
    bridge: context.corvanthBridge,
    emit: (event, payload) => context.__corvanthEmit(event, payload),
    inPage: (code) => vm.runInContext(code, context),
    reload: () => vm.runInContext(source, context, { filename: 'bridge.js' }),
    sent,
    timers,
  };
}

describe('invoke', () => {
  test('sends name and arguments as JSON; undefined arguments go as {}', async () => {
    const page = loadPage();
    await page.bridge.invoke('set_settings', { theme: 'dark', n: [1, 2] });
    await page.bridge.invoke('get_settings');
    assert.deepEqual(page.sent, [
      { name: 'set_settings', args: { theme: 'dark', n: [1, 2] } },
      { name: 'get_settings', args: {} },
    ]);
  });

  test('resolves with the value of {"ok": v} and rejects with the value of {"err": v}', async () => {
    const replies = {
      number: { ok: 42 },
      nothing: { ok: null },
      falsy: { ok: false },
      record: { ok: { a: [1, 'x'] } },
      refused: { err: 'Command refused not found' },
      structured: { err: { code: 7 } },
    };
    const page = loadPage({ reply: (m) => JSON.stringify(replies[m.name]) });
    for (const [name, reply] of Object.entries(replies)) {
      const outcome = await page.bridge.invoke(name).then(
        (value) => ({ ok: plain(value) }),
        (error) => ({ err: plain(error) }),
      );
      assert.deepEqual(outcome, reply, name);
    }
  });

  test('bytes (ArrayBuffer or any view of one) go as {name, bytes: base64} of exactly the viewed bytes', async () => {
    const page = loadPage();
    const big = page.inPage('const big = new Uint8Array(70001); for (let i = 0; i < big.length; i++) big[i] = (i * 7) & 255; big');
    const cases = [
      ['buffer', page.inPage('new Uint8Array([0, 1, 254, 255]).buffer'), [0, 1, 254, 255]],
      ['empty', page.inPage('new ArrayBuffer(0)'), []],
      ['view into the middle', page.inPage('new Uint8Array([9, 8, 7, 6, 5]).subarray(1, 4)'), [8, 7, 6]],
      ['other view type', page.inPage('new Uint16Array([0x0102])'), [0x02, 0x01]],
      // Longer than one chunk of the encoder.
      ['large', big, Array.from(big)],
    ];
    for (const [label, bytes, expected] of cases) {
      page.sent.length = 0;
      await page.bridge.invoke('save_picture', bytes);
      assert.deepEqual(page.sent, [{ name: 'save_picture', bytes: Buffer.from(expected).toString('base64') }], label);
    }
  });

  test('without the native handler it rejects and sends nothing', async () => {
    const page = loadPage({ webkit: false });
    await assert.rejects(page.bridge.invoke('get_settings'), (error) => typeof error === 'string');
    assert.equal(page.sent.length, 0);
  });
});

describe('listen', () => {
  test('handlers get the payload of their own event until unlistened', () => {
    const page = loadPage();
    const seen = [];
    const stopA = page.bridge.listen('activity', (p) => seen.push(['a', plain(p)]));
    page.bridge.listen('activity', (p) => seen.push(['b', plain(p)]));
    page.bridge.listen('other', (p) => seen.push(['other', plain(p)]));
    page.emit('activity', { id: 1 });
    stopA();
    stopA(); // twice is harmless
    page.emit('activity', { id: 2 });
    page.emit('nobody-listens', { id: 3 });
    assert.deepEqual(seen, [
      ['a', { id: 1 }],
      ['b', { id: 1 }],
      ['b', { id: 2 }],
    ]);
  });

  test('the same function listening twice is called twice, and each unlisten removes one', () => {
    const page = loadPage();
    let calls = 0;
    const handler = () => calls++;
    const stop = page.bridge.listen('e', handler);
    page.bridge.listen('e', handler);
    page.emit('e', null);
    stop();
    page.emit('e', null);
    assert.equal(calls, 3);
  });

  test('a throwing handler neither stops the others nor reaches the sender; its error is thrown later', () => {
    const page = loadPage();
    const seen = [];
    page.bridge.listen('e', () => {
      throw new Error('handler broke');
    });
    page.bridge.listen('e', (p) => seen.push(p));
    assert.doesNotThrow(() => page.emit('e', 5));
    assert.deepEqual(seen, [5]);
    assert.equal(page.timers.length, 1);
    assert.throws(page.timers[0], /handler broke/);
  });

  // A real page's watcher gets the error itself, not a muted "Script error.".
  test('in a page with ErrorEvent, a throwing handler\'s error is dispatched whole', () => {
    const dispatched = [];
    const page = loadPage({ dispatched });
    const broke = new Error('handler broke');
    page.bridge.listen('e', () => {
      throw broke;
    });
    assert.doesNotThrow(() => page.emit('e', 5));
    assert.equal(dispatched.length, 1);
    assert.equal(dispatched[0].type, 'error');
    assert.equal(dispatched[0].error, broke);
    assert.equal(dispatched[0].message, 'handler broke');
    assert.equal(page.timers.length, 0);
  });
});

test('freezeUrl builds the freeze scheme address of a path', () => {
  const { bridge } = loadPage();
  for (const [path, url] of [
    ['0.png', 'freeze://localhost/0.png'],
    ['/picked.png', 'freeze://localhost/picked.png'],
    ['//monitor/1', 'freeze://localhost/monitor/1'],
  ]) {
    assert.equal(bridge.freezeUrl(path), url, path);
  }
});

test('loading the script a second time keeps the first bridge and its listeners', () => {
  const page = loadPage();
  const first = page.bridge;
  let calls = 0;
  first.listen('e', () => calls++);
  page.reload();
  assert.equal(page.inPage('window.corvanthBridge'), first);
  page.emit('e', null);
  assert.equal(calls, 1);
});
