// pages/shared/api-client.js over node's own fetch against the development
// service: streamed answers cut by the network at every few bytes (CR LF
// included), scripted failures and garbage, a 30 MB answer, and a stream
// that stops in the middle, which the time-out ends.
import assert from 'node:assert/strict';
import { after, before, beforeEach, describe, test } from 'node:test';
import { devAnswer } from '../../tools/devservice/ai.mjs';
import { startDevService } from './devservice-tools.mjs';
import { loadScripts, plain } from './page-scripts.mjs';

let service;
let token;
before(async () => {
  service = await startDevService();
  token = await service.token();
});
after(async () => {
  await service?.stop();
});
beforeEach(async () => {
  await service.control('POST', '/control/reset');
});

// Timers that fire only when the test says so; real time never decides.
function manualTimers() {
  const timers = new Map();
  let next = 1;
  return {
    setTimeout(fn) { timers.set(next, fn); return next++; },
    clearTimeout(id) { timers.delete(id); },
    fireAll() { for (const [id, fn] of [...timers]) { timers.delete(id); fn(); } },
    pending: () => timers.size,
  };
}

function client({ bearer = token, timers = manualTimers() } = {}) {
  const context = loadScripts(['shared/consent.js', 'shared/settings.js', 'shared/kelto-api.js', 'shared/api-client.js'],
    { TextDecoder, AbortController, atob });
  return context.KeltoApiClient.createApiClient({
    baseUrl: service.base, getToken: async () => bearer, version: '0.1.0', platform: 'windows', fetchImpl: fetch, timers,
  });
}

async function codeOf(promise) {
  try {
    await promise;
  } catch (error) {
    assert.equal(error.name, 'ApiFailure', String(error));
    return error.publicError.code;
  }
  assert.fail('the call succeeded');
}

const REQUEST = { feature: 'summarize', text: 'Grüße aus Köln — 日本語のテキスト. A second sentence here.' };

describe('against the development service', { timeout: 60000 }, () => {
  test('a streamed answer cut every few bytes, with LF or CR LF, arrives whole', async () => {
    const expected = devAnswer(structuredClone(REQUEST));
    for (const [bytes, crlf] of [[null, false], [1, true], [2, true], [3, false], [5, true]]) {
      await service.control('POST', '/control/chunks', { path: '/v1/ai/text', bytes, crlf, delayMs: 0 });
      const pieces = [];
      const answer = await client().streamText(REQUEST, (piece) => pieces.push(piece));
      assert.deepEqual(plain(answer), { text: expected, creditsCharged: 1 }, `${bytes} ${crlf}`);
      assert.ok(pieces.length > 1);
      assert.equal(pieces.join(''), expected);
    }
  });

  test('scripted failures and garbage end in their public errors', async () => {
    const cases = [
      [{ path: '/v1/ai/text', status: 402, code: 'INSUFFICIENT_CREDITS' }, 'OUT_OF_CREDITS'],
      [{ path: '/v1/ai/text', status: 409, code: 'CONFLICT' }, 'INVALID_REQUEST'],
      [{ path: '/v1/ai/text', status: 503, text: '<html>down</html>', contentType: 'text/html' }, 'AI_BUSY'],
      [{ path: '/v1/ai/text', status: 200, events: [
        { event: 'delta', data: { text: 'half ' } }, { raw: '{{{ not json' }, { event: 'error', data: { code: 'NEW_THING' } },
      ] }, 'AI_BUSY'],
      [{ path: '/v1/ai/text', status: 200, events: [{ event: 'error', data: { code: 'RATE_LIMITED' } }] }, 'RATE_LIMITED'],
    ];
    for (const [script, code] of cases) {
      await service.control('POST', '/control/script', script);
      assert.equal(await codeOf(client().streamText(REQUEST, null)), code, JSON.stringify(script));
    }
    await service.control('POST', '/control/script', { path: '/v1/ai/text', status: 200, events: [{ raw: 'garbage' }, { event: 'x', raw: '[' }] });
    assert.deepEqual(plain(await client().streamText(REQUEST, null)), { text: '', creditsCharged: 0 });
  });

  test('a 30 MB answer fails as unreadable', async () => {
    await service.control('POST', '/control/script', { path: '/v1/entitlements', status: 200, fillBytes: 30 * 1024 * 1024 });
    assert.equal(await codeOf(client().json('/v1/entitlements')), 'AI_BUSY');
  });

  test('signed out: nothing reaches the service', async () => {
    assert.equal(await codeOf(client({ bearer: null }).json('/v1/entitlements')), 'SIGN_IN_REQUIRED');
    const { body } = await service.control('GET', '/control/hits');
    assert.deepEqual(body.hits, {});
  });

  test('a stream that stops in the middle ends with TIMEOUT when the time-out fires', async () => {
    await service.control('POST', '/control/stall', { path: '/v1/ai/text', mode: 'midstream' });
    const timers = manualTimers();
    const call = codeOf(client({ timers }).streamText(REQUEST, null));
    // The first chunk has come when the service counts the request; then nothing more.
    for (let i = 0; i < 200; i += 1) {
      const { body } = await service.control('GET', '/control/hits?path=/v1/ai/text');
      if (body.hits === 1) break;
      await new Promise((resolve) => setTimeout(resolve, 10));
    }
    timers.fireAll();
    assert.equal(await call, 'TIMEOUT');
  });

  test('usage events posted through the client reach the service', async () => {
    const events = [{ event: 'playback', occurredAt: '2026-01-01T00:00:00.000Z', properties: { control: 'play' } }];
    await client().json('/v1/events', { method: 'POST', body: { events } });
    const { body } = await service.control('GET', '/control/received');
    assert.deepEqual(body.received.events, events);
  });
});
