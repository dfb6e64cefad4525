// pages/host/bridge.js in a bare script context with a fake WebKit message
// handler: what it sends for a command, how it reads replies, and events.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import v8 from 'node:v8';
import vm from 'node:vm';

const source = readFileSync(new URL('../../pages/host/bridge.js', import.meta.url), 'utf8');

// Values made in the page's own realm come back with that realm's prototypes;
// this turns them into plain values of ours for comparing.
const plain = (value) => JSON.parse(JSON.stringify(value));

// A page with bridge.js loaded. reply(message) decides what the native side answers.
function loadPage({ reply = () => JSON.stringify({ ok: null }), webkit = true, dispatched = null, streams = ReadableStream } = {}) {
  const sent = [];
  const timers = [];
  const window = {
    btoa,
    atob,
    setTimeout: (fn) => timers.push(fn),
    Headers,
    Response,
    ReadableStream: streams,
    DOMException,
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

  // A page made again hears what was sent while it loaded, once its scripts listen.
  test('events sent before their name had a listener reach the first listeners, once, in order, bounded', async () => {
    const page = loadPage();
    const seen = [];
    for (let i = 0; i < 70; i++) page.emit('early', i);
    page.emit('other', 'x');
    page.bridge.listen('early', (p) => seen.push(['a', p]));
    page.bridge.listen('early', (p) => seen.push(['b', p]));
    assert.deepEqual(seen, []);  // not inside listen(): after the code that registered them
    await Promise.resolve();
    // 71 kept at most 64: the oldest went, 'other' is still kept for its own listener.
    assert.deepEqual(seen.filter(([who]) => who === 'a').map(([, p]) => p), Array.from({ length: 63 }, (_, i) => i + 7));
    assert.equal(seen.filter(([who]) => who === 'b').length, 63);
    const late = [];
    page.bridge.listen('early', (p) => late.push(p));
    page.bridge.listen('other', (p) => late.push(p));
    await Promise.resolve();
    assert.deepEqual(late, ['x']);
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

describe('fetch', () => {
  const API = 'http://127.0.0.1:8080';
  // A page whose native side accepts every fetch, or refuses it with `refusal`.
  function fetchPage(refusal = null) {
    return loadPage({
      reply: (m) => JSON.stringify(m.name === 'http|fetch' && refusal ? { err: refusal } : { ok: null }),
    });
  }
  const settle = () => new Promise((resolve) => setImmediate(resolve));
  const text = (chunk) => Buffer.from(chunk).toString();

  test('sends the request once and answers a Response whose body streams the pieces as they come', async () => {
    const page = fetchPage();
    const answer = page.bridge.fetch(`${API}/v1/ai/text`, {
      method: 'POST',
      headers: { Authorization: 'Bearer t', Accept: 'text/event-stream' },
      body: '{"q":1}',
    });
    await settle();
    assert.deepEqual(plain(page.sent), [{
      name: 'http|fetch',
      args: { id: 1, url: `${API}/v1/ai/text`, method: 'POST', headers: { Authorization: 'Bearer t', Accept: 'text/event-stream' }, body: '{"q":1}' },
    }]);
    page.emit('http:fetch', { id: 1, head: { status: 201, headers: [['Content-Type', 'text/event-stream'], ['X-A', '1']] } });
    const response = await answer;
    assert.equal(response.status, 201);
    assert.equal(response.ok, true);
    assert.equal(response.headers.get('x-a'), '1');
    const reader = response.body.getReader();
    page.emit('http:fetch', { id: 1, chunk: Buffer.from('data: a\n').toString('base64') });
    assert.equal(text((await reader.read()).value), 'data: a\n');
    page.emit('http:fetch', { id: 2, chunk: Buffer.from('not ours').toString('base64') });
    page.emit('http:fetch', { id: 1, chunk: Buffer.from([0, 255]).toString('base64') });
    assert.deepEqual(Array.from((await reader.read()).value), [0, 255]);
    page.emit('http:fetch', { id: 1, end: true });
    assert.equal((await reader.read()).done, true);

    // A second fetch gets its own id; json() reads a whole answer.
    const second = page.bridge.fetch(`${API}/v1/me`);
    await settle();
    assert.equal(page.sent[1].args.id, 2);
    assert.equal(page.sent[1].args.method, 'GET');
    page.emit('http:fetch', { id: 2, head: { status: 200, headers: [] } });
    page.emit('http:fetch', { id: 2, chunk: Buffer.from('{"a":[1,').toString('base64') });
    page.emit('http:fetch', { id: 2, chunk: Buffer.from('2]}').toString('base64') });
    page.emit('http:fetch', { id: 2, end: true });
    assert.deepEqual(plain(await (await second).json()), { a: [1, 2] });

    // A whole JSON answer comes in one event: head, body and end.
    const third = page.bridge.fetch(`${API}/v1/me`);
    await settle();
    page.emit('http:fetch', { id: 3, head: { status: 200, headers: [['Content-Type', 'application/json']] }, chunk: Buffer.from('{"b":"é"}').toString('base64'), end: true });
    assert.deepEqual(plain(await (await third).json()), { b: 'é' });
  });

  test('a refusal or a failure rejects with a TypeError; a failure after the head errors the body', async () => {
    const refused = fetchPage('Only the player window may use Corvanth\'s HTTP client.');
    await assert.rejects(refused.bridge.fetch(`${API}/v1/me`), (error) =>
      error.name === 'TypeError' && /Only the player window/.test(error.message));

    const page = fetchPage();
    const before = page.bridge.fetch(`${API}/v1/me`);
    page.emit('http:fetch', { id: 1, error: "Corvanth couldn't reach the service: refused" });
    await assert.rejects(before, (error) => error.name === 'TypeError' && /couldn't reach/.test(error.message));

    const after = page.bridge.fetch(`${API}/v1/me`);
    page.emit('http:fetch', { id: 2, head: { status: 200, headers: [] } });
    const reader = (await after).body.getReader();
    page.emit('http:fetch', { id: 2, error: 'The answer is larger than 40 MiB.' });
    await assert.rejects(reader.read(), (error) => error.name === 'TypeError' && /40 MiB/.test(error.message));

    await assert.rejects(page.bridge.fetch(`${API}/v1/me`, { method: 'POST', body: { a: 1 } }), (e) => e.name === 'TypeError');
  });

  test('aborting rejects with an AbortError and cancels the native request; a 204 has no body', async () => {
    const page = fetchPage();
    const cancels = () => page.sent.filter((m) => m.name === 'http|cancel').map((m) => m.args.id);

    const early = new AbortController();
    early.abort();
    await assert.rejects(page.bridge.fetch(`${API}/v1/me`, { signal: early.signal }), (e) => e.name === 'AbortError');
    assert.equal(page.sent.length, 0, 'an aborted signal sends nothing');

    const waiting = new AbortController();
    const first = page.bridge.fetch(`${API}/v1/me`, { signal: waiting.signal });
    waiting.abort();
    await assert.rejects(first, (e) => e.name === 'AbortError');
    await settle();
    assert.deepEqual(cancels(), [1]);

    const reading = new AbortController();
    const second = page.bridge.fetch(`${API}/v1/me`, { signal: reading.signal });
    page.emit('http:fetch', { id: 2, head: { status: 200, headers: [] } });
    const reader = (await second).body.getReader();
    reading.abort();
    await assert.rejects(reader.read(), (e) => e.name === 'AbortError');
    page.emit('http:fetch', { id: 2, chunk: Buffer.from('late').toString('base64') });
    await settle();
    assert.deepEqual(cancels(), [1, 2]);

    const third = page.bridge.fetch(`${API}/v1/me`);
    page.emit('http:fetch', { id: 3, head: { status: 200, headers: [] } });
    await (await third).body.cancel();
    await settle();
    assert.deepEqual(cancels(), [1, 2, 3], 'cancelling the body cancels the request');

    const empty = page.bridge.fetch(`${API}/v1/events`, { method: 'POST', body: '{}' });
    page.emit('http:fetch', { id: 4, head: { status: 204, headers: [] } });
    page.emit('http:fetch', { id: 4, end: true });
    const response = await empty;
    assert.equal(response.status, 204);
    assert.equal(response.body, null);
  });

  test('an answer the page is done with can be collected, though the engine keeps its body\'s source', async () => {
    // As WebKit does: every stream's source is held from the page until the
    // stream itself is collected. A source that reaches its own stream (or
    // the Response, or the promise that answered it) is never let go.
    const held = new Set();
    const forgotten = new FinalizationRegistry((source) => held.delete(source));
    class HoldingStream extends ReadableStream {
      constructor(source, strategy) {
        super(source, strategy);
        held.add(source);
        forgotten.register(this, source);
      }
    }
    v8.setFlagsFromString('--expose-gc');
    const gc = vm.runInNewContext('gc');
    const page = loadPage({ streams: HoldingStream });
    // Read to the end, cancelled, aborted, and a body never looked at; each
    // in a call of its own, so that no frame of the test holds an answer.
    const refs = [];
    const answer = async (id, body, signal) => {
      const asked = page.bridge.fetch(`${API}/v1/ai/speech`, { method: 'POST', body, signal });
      const whole = id === 1 || id === 4;
      page.emit('http:fetch', whole ? { id, head: { status: 200, headers: [] }, chunk: Buffer.from(body).toString('base64'), end: true }
        : { id, head: { status: 200, headers: [] } });
      const response = await asked;
      refs.push(new WeakRef(response.body));
      return response;
    };
    await (async () => {
      const reader = (await answer(1, '{"a":1}')).body.getReader();
      assert.equal(text((await reader.read()).value), '{"a":1}');
      assert.equal((await reader.read()).done, true);
    })();
    await (async () => { await (await answer(2, '{"b":2}')).body.cancel(); })();
    await (async () => {
      const stop = new AbortController();
      const reading = (await answer(3, '{"c":3}', stop.signal)).body.getReader().read();
      stop.abort();
      await assert.rejects(reading, (e) => e.name === 'AbortError');
    })();
    await (async () => { await answer(4, '{"d":4}'); })();
    // (A target looked at stays alive to the end of that turn: none is
    // looked at until the collections are over.)
    for (let i = 0; i < 10; i++) {
      gc();
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    assert.deepEqual(refs.map((ref) => ref.deref() === undefined), [true, true, true, true], 'every answer was collected');
    assert.equal(held.size, 0);
  });
});
