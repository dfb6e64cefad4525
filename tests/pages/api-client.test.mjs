// pages/shared/api-client.js over a fake fetch answering real Response objects
// and a fake clock: what each request carries, every failure's public error,
// streamed answers cut at awkward places, and answers that are too big, broken
// or never end.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));
const encoder = new TextEncoder();
const bytes = (text) => encoder.encode(text);

// Timers that fire only when the test moves the clock.
function fakeClock() {
  let now = 0;
  let next = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms) { timers.set(next, { fn, at: now + ms }); return next++; },
    clearTimeout(id) { timers.delete(id); },
    pending: () => timers.size,
    advance(ms) {
      now += ms;
      for (const [id, timer] of [...timers]) {
        if (timer.at <= now) { timers.delete(id); timer.fn(); }
      }
    },
  };
}

// A body that hands out the given chunks one per read, then ends; or stalls
// (never answers the next read) or breaks after them.
function body(chunks, { then = 'end' } = {}) {
  const state = { reads: 0, cancelled: false };
  const stream = new ReadableStream({
    pull(controller) {
      if (state.reads < chunks.length) {
        const chunk = chunks[state.reads++];
        controller.enqueue(typeof chunk === 'string' ? bytes(chunk) : chunk);
        return undefined;
      }
      if (then === 'end') controller.close();
      else if (then === 'break') controller.error(new TypeError('network changed'));
      else return new Promise(() => {});
      return undefined;
    },
    cancel() { state.cancelled = true; },
  }, { highWaterMark: 0 });
  return { stream, state };
}

function setup(options = {}) {
  const { answer, online = true, version = '1.2.3' } = options;
  const token = 'token' in options ? options.token : 'tok';
  const clock = fakeClock();
  const sent = [];
  const context = loadScripts(['shared/consent.js', 'shared/settings.js', 'shared/kelto-api.js', 'shared/api-client.js'],
    { TextDecoder, AbortController, atob });
  const client = context.KeltoApiClient.createApiClient({
    baseUrl: 'http://127.0.0.1:8080/',
    getToken: async () => token,
    version,
    platform: 'windows',
    fetchImpl: (url, init) => {
      sent.push({ url, init });
      return answer(init);
    },
    isOnline: () => online,
    timers: clock,
  });
  return { client, clock, sent, context };
}

// The public error code of a failed call, checking it is an ApiFailure.
async function failureOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.equal(error.name, 'ApiFailure');
    assert.equal(error.message, error.publicError.code);
    return error.publicError.code;
  }
  assert.fail('the call succeeded');
}

const json = (value, status = 200) => new Response(JSON.stringify(value), { status, headers: { 'content-type': 'application/json' } });

describe('json', { timeout: 20000 }, () => {
  test('signed out: SIGN_IN_REQUIRED and nothing is sent, for json and streamText alike', async () => {
    for (const token of [null, '', undefined]) {
      const { client, sent } = setup({ token, answer: () => json({}) });
      assert.equal(await failureOf(client.json('/v1/me')), 'SIGN_IN_REQUIRED');
      assert.equal(await failureOf(client.streamText({ text: 'x' }, null)), 'SIGN_IN_REQUIRED');
      assert.equal(sent.length, 0);
    }
  });

  test('the address, method, headers in their order, and the body as JSON text', async () => {
    const { client, sent, clock } = setup({ answer: () => json({ ok: 1 }) });
    assert.deepEqual(plain(await client.json('/v1/ai/vision', { method: 'POST', body: { image: 1 }, private: true })), { ok: 1 });
    assert.equal(sent[0].url, 'http://127.0.0.1:8080/v1/ai/vision');
    assert.equal(sent[0].init.method, 'POST');
    assert.deepEqual(Object.entries(sent[0].init.headers), [
      ['Authorization', 'Bearer tok'], ['Accept', 'application/json'], ['X-Kelto-Platform', 'windows'],
      ['X-Kelto-Client-Version', '1.2.3'], ['X-Kelto-Private', '1'], ['Content-Type', 'application/json'],
    ]);
    assert.equal(sent[0].init.body, '{"image":1}');
    await client.json('/v1/entitlements');
    assert.equal(sent[1].init.method, 'GET');
    assert.equal(sent[1].init.body, undefined);
    assert.deepEqual(Object.keys(sent[1].init.headers), ['Authorization', 'Accept', 'X-Kelto-Platform', 'X-Kelto-Client-Version']);
    assert.equal(clock.pending(), 0, 'the time-out is stopped once the answer is read');
  });

  test('answers and failures', async () => {
    const huge = () => body(Array.from({ length: 30 }, () => new Uint8Array(1024 * 1024).fill(32)));
    const cases = [
      // [name, answer, expected code or value]
      ['204 gives null', () => new Response(null, { status: 204 }), null],
      ['402 with the API code', () => json({ code: 'INSUFFICIENT_CREDITS', detail: 'x' }, 402), 'OUT_OF_CREDITS'],
      ['402 with no body', () => new Response(null, { status: 402 }), 'OUT_OF_CREDITS'],
      ['409 with an unknown code', () => json({ code: 'CONFLICT' }, 409), 'INVALID_REQUEST'],
      ['404 with a known code', () => json({ code: 'RATE_LIMITED' }, 404), 'RATE_LIMITED'],
      ['502 with an HTML page', () => new Response('<html>bad gateway</html>', { status: 502 }), 'AI_BUSY'],
      ['200 that is not JSON', () => new Response('{"a":', { status: 200 }), 'AI_BUSY'],
      ['200 nested past the limit', () => new Response('['.repeat(100) + ']'.repeat(100), { status: 200 }), 'AI_BUSY'],
      ['200 with a 30 MB body', () => new Response(huge().stream, { status: 200 }), 'AI_BUSY'],
      ['400 with a 30 MB error body', () => new Response(huge().stream, { status: 400 }), 'INVALID_REQUEST'],
      ['sending fails while online', () => Promise.reject(new TypeError('Failed to fetch')), 'AI_BUSY'],
      ['fetch throws at once', () => { throw new TypeError('refused'); }, 'AI_BUSY'],
    ];
    for (const [name, answer, expected] of cases) {
      const { client } = setup({ answer });
      const call = client.json('/v1/x');
      if (expected === null || typeof expected === 'object') assert.equal(await call, expected, name);
      else assert.equal(await failureOf(call), expected, name);
    }
  });

  test('a 30 MB body is not read to its end', async () => {
    const big = body(Array.from({ length: 30 }, () => new Uint8Array(1024 * 1024)));
    const { client } = setup({ answer: () => new Response(big.stream, { status: 200 }) });
    assert.equal(await failureOf(client.json('/v1/x')), 'AI_BUSY');
    assert.ok(big.state.reads <= 17, `read ${big.state.reads} MB`);
    assert.ok(big.state.cancelled);
  });

  test('sending fails while offline: OFFLINE', async () => {
    const { client } = setup({ online: false, answer: () => Promise.reject(new TypeError('Failed to fetch')) });
    assert.equal(await failureOf(client.json('/v1/x')), 'OFFLINE');
  });

  test('no answer within 45 s: the request is aborted and fails with TIMEOUT', async () => {
    let signal;
    const { client, clock } = setup({
      answer: (init) => {
        signal = init.signal;
        return new Promise(() => {});  // a fetch that ignores its abort signal
      },
    });
    const call = failureOf(client.json('/v1/x'));
    await settle();
    clock.advance(44999);
    assert.equal(signal.aborted, false);
    clock.advance(1);
    assert.equal(signal.aborted, true);
    assert.equal(await call, 'TIMEOUT');
  });

  test('a body that stalls past the time-out fails with AI_BUSY instead of hanging', async () => {
    const stalled = body(['{"a":'], { then: 'stall' });
    const { client, clock } = setup({ answer: () => new Response(stalled.stream, { status: 200 }) });
    const call = failureOf(client.json('/v1/x'));
    await settle();
    clock.advance(45000);
    assert.equal(await call, 'AI_BUSY');
    assert.ok(stalled.state.cancelled);
  });
});

describe('streamText', { timeout: 20000 }, () => {
  const sse = (...frames) => frames.join('');
  const delta = (text, end = '\n') => `event: delta${end}data: ${JSON.stringify({ text })}${end}${end}`;

  // Streams the text cut into chunks of the given byte sizes (cycled).
  function chunked(text, sizes) {
    const all = bytes(text);
    const chunks = [];
    for (let at = 0, i = 0; at < all.length; i += 1) {
      const size = sizes[i % sizes.length];
      chunks.push(all.slice(at, at + size));
      at += size;
    }
    return chunks;
  }

  async function run(chunks, options = {}) {
    const stream = body(chunks, options);
    const { client, sent, clock } = setup({ answer: () => new Response(stream.stream, { status: 200 }) });
    const deltas = [];
    const call = client.streamText({ action: 'summarize', text: 'x' }, (piece) => deltas.push(piece), options.request);
    return { call, deltas, sent, clock, state: stream.state };
  }

  test('posts to the text path asking for an event stream', async () => {
    const { call, sent } = await run([delta('a')], { request: { private: true } });
    await call;
    // A token the caller asked for this request is the one sent.
    const own = await run([delta('a')], { request: { token: Promise.resolve('mine') } });
    await own.call;
    assert.equal(own.sent[0].init.headers.Authorization, 'Bearer mine');
    assert.equal(sent[0].url, 'http://127.0.0.1:8080/v1/ai/text');
    assert.equal(sent[0].init.method, 'POST');
    assert.equal(sent[0].init.headers.Accept, 'text/event-stream');
    assert.equal(sent[0].init.headers['X-Kelto-Private'], '1');
    assert.equal(sent[0].init.body, '{"action":"summarize","text":"x"}');
  });

  test('deltas and done, whatever the chunk boundaries (inside a character, between CR and LF)', async () => {
    for (const end of ['\n', '\r\n']) {
      const text = sse(delta('Grüße ', end), delta('— 日本', end), `event: done${end}data: {"creditsCharged":3}${end}${end}`);
      for (const sizes of [[1], [2, 3], [7], [1000]]) {
        const { call, deltas } = await run(chunked(text, sizes));
        assert.deepEqual(plain(await call), { text: 'Grüße — 日本', creditsCharged: 3 }, `${JSON.stringify(end)} ${sizes}`);
        assert.deepEqual(deltas, ['Grüße ', '— 日本']);
      }
    }
  });

  const cases = [
    ['an error event with an unknown code fails with AI_BUSY after the deltas',
      [delta('partial'), 'event: error\ndata: {"code":"WHO_KNOWS"}\n\n'], 'AI_BUSY', ['partial']],
    ['an error event with a known code maps by the table',
      ['event: error\ndata: {"code":"INSUFFICIENT_CREDITS"}\n\n', delta('late')], 'OUT_OF_CREDITS', ['late']],
    ['a last frame without its empty line still counts', ['event: delta\ndata: {"text":"end"}'], { text: 'end', creditsCharged: 0 }, ['end']],
    ['done without a number charges 0; other events and bad deltas are ignored',
      ['event: done\ndata: {"creditsCharged":"3"}\n\nevent: ping\ndata: {}\n\nevent: delta\ndata: {"text":5}\n\n'],
      { text: '', creditsCharged: 0 }, []],
    ['garbage ends the stream with nothing in it', ['\u0000garbage\r\n\r\n{{{', 'data: nope\n\n', 'x'.repeat(5000)],
      { text: '', creditsCharged: 0 }, []],
  ];
  for (const [name, chunks, expected, deltasSeen] of cases) {
    test(name, async () => {
      const { call, deltas } = await run(chunks);
      if (typeof expected === 'string') assert.equal(await failureOf(call), expected);
      else assert.deepEqual(plain(await call), expected);
      assert.deepEqual(deltas, deltasSeen);
    });
  }

  test('a stream that breaks fails with TIMEOUT', async () => {
    const { call, deltas } = await run([delta('a')], { then: 'break' });
    assert.equal(await failureOf(call), 'TIMEOUT');
    assert.deepEqual(deltas, ['a']);
  });

  test('a stream that stalls fails with TIMEOUT at 70 s, never hangs', async () => {
    const { call, clock, state } = await run([delta('a')], { then: 'stall' });
    await settle();
    clock.advance(69999);
    assert.equal(await Promise.race([call.then(() => 'settled', () => 'settled'), settle().then(() => 'waiting')]), 'waiting');
    clock.advance(1);
    assert.equal(await failureOf(call), 'TIMEOUT');
    assert.ok(state.cancelled);
  });

  test("the caller's abort stops a stalled stream at once: the fetch is aborted and the failure is marked cancelled", async () => {
    const stop = new AbortController();
    const { call, sent, state } = await run([delta('a')], { then: 'stall', request: { signal: stop.signal } });
    await settle();
    stop.abort();
    let failure;
    try {
      await call;
    } catch (error) {
      failure = error;
    }
    assert.equal(failure?.cancelled, true);
    assert.equal(sent[0].init.signal.aborted, true);
    assert.ok(state.cancelled);
    // Aborted before it was sent: nothing goes out.
    const early = new AbortController();
    early.abort();
    const again = await run([delta('a')], { request: { signal: early.signal } });
    await assert.rejects(again.call, (error) => error.cancelled === true);
    assert.equal(again.sent.length, 0);
  });

  test('a stream past its size limit is cut off as unreadable', async () => {
    const frame = delta('y'.repeat(60000));
    const { call, state } = await run(Array.from({ length: 200 }, () => frame));
    assert.equal(await failureOf(call), 'AI_BUSY');
    assert.ok(state.reads < 200);
    assert.ok(state.cancelled);
  });

  test('no readable body: AI_BUSY; a failed status maps as for json', async () => {
    for (const [response, code] of [
      [new Response(null, { status: 200 }), 'AI_BUSY'],
      [json({ code: 'TOO_MANY_TURNS' }, 400), 'CONVERSATION_TOO_LONG'],
      [new Response('', { status: 429 }), 'RATE_LIMITED'],
    ]) {
      const { client } = setup({ answer: () => response });
      assert.equal(await failureOf(client.streamText({}, null)), code);
    }
  });
});
