// The development service's route registry and its control interface for tests:
// routes from modules with the shared context, scripted answers, stalls, hit
// counters, the request log and the chunking of event streams.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import http from 'node:http';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';
import { serverFile, startDevService } from './devservice-tools.mjs';

const fixture = path.resolve(import.meta.dirname, 'fixtures/devservice-routes.mjs');
let service;
before(async () => {
  service = await startDevService({ extraRoutes: [fixture] });
});
after(() => service?.stop());

const get = (p, init) => fetch(service.base + p, init);
async function hits(p) {
  return (await service.control('GET', `/control/hits?path=${encodeURIComponent(p)}`)).body.hits;
}
async function waitHeld(count) {
  const end = Date.now() + 10_000;
  while ((await service.control('GET', '/control')).body.held !== count) {
    if (Date.now() > end) throw new Error(`never ${count} held requests`);
    await sleep(10);
  }
}
// A raw GET through node:http: the status and the body's pieces as they arrived.
function rawGet(p) {
  return new Promise((resolve, reject) => {
    http.get(service.base + p, (response) => {
      const chunks = [];
      response.on('data', (chunk) => chunks.push(chunk));
      response.on('end', () => resolve({ status: response.statusCode, headers: response.headers, chunks }));
      response.on('error', reject);
    }).on('error', reject);
  });
}
// How a promise ends, with its rejection handled at once.
const outcome = (promise) => promise.then(() => 'answered', () => 'cut off');
// The byte offsets where the received pieces end.
function boundaries(chunks) {
  let at = 0;
  return chunks.map((chunk) => (at += chunk.length));
}

const streamText =
  'event: delta\ndata: {"text":"één "}\n\n' + 'event: delta\ndata: {"text":"twee "}\n\n' + 'event: done\ndata: {"creditsCharged":0}\n\n';

describe('route registry', () => {
  test('routes from a module share the state and know the base address', async () => {
    const first = await (await get('/fixture/count')).json();
    const second = await (await get('/fixture/count')).json();
    assert.equal(second.count, first.count + 1);
    const echo = await (await get('/fixture/echo', { method: 'POST', body: 'hello' })).json();
    assert.deepEqual(echo, { bytes: 5, text: 'hello', base: service.base });
  });

  test('unknown paths, wrong methods, thrown problems and faults', async () => {
    const cases = [
      ['/fixture/nothing', 'GET', 404, 'not_found'],
      ['/fixture/count', 'DELETE', 405, 'METHOD_NOT_ALLOWED'],
      ['/fixture/teapot', 'GET', 418, 'TEAPOT'],
      ['/fixture/status-error', 'GET', 413, 'HTTP_413'],
      ['/fixture/broken', 'GET', 500, 'INTERNAL'],
    ];
    for (const [p, method, status, code] of cases) {
      const response = await get(p, { method });
      assert.equal(response.status, status, `${method} ${p}`);
      assert.equal((await response.json()).code, code, `${method} ${p}`);
    }
    assert.match(service.stderr, /GET \/fixture\/broken: Error: a fault in a route/);
    // The service lives on after a fault.
    assert.equal((await get('/health')).status, 200);
  });

  test('readBody refuses more than its limit, declared or streamed', async () => {
    assert.equal((await get('/fixture/echo', { method: 'POST', body: 'x'.repeat(16) })).status, 200);
    const declared = await get('/fixture/echo', { method: 'POST', body: 'x'.repeat(17) });
    assert.equal(declared.status, 413);
    assert.equal((await declared.json()).code, 'PAYLOAD_TOO_LARGE');
    // Without a Content-Length: chunked, in pieces that only together pass the limit.
    const pieces = ['x'.repeat(10), 'x'.repeat(10)];
    const streamed = await get('/fixture/echo', {
      method: 'POST',
      duplex: 'half',
      body: new ReadableStream({
        pull(controller) {
          const piece = pieces.shift();
          if (piece === undefined) controller.close();
          else controller.enqueue(new TextEncoder().encode(piece));
        },
      }),
    });
    assert.equal(streamed.status, 413);
  });

  test('requireToken takes a live token, registered or recognised by a module', async () => {
    const live = await service.token('reader@corvanth.invalid');
    const { body: expired } = await service.control('POST', '/control/tokens', { token: 'expired-token-1', expiresIn: 0 });
    const forgotten = await service.token();
    await service.control('DELETE', `/control/tokens?token=${forgotten}`);
    const cases = [
      [undefined, 401],
      ['Bearer not-a-token', 401],
      [`Bearer ${expired.token}`, 401],
      [`Bearer ${forgotten}`, 401],
      [`Basic ${live}`, 401],
      [`Bearer ${live}`, 200, 'reader@corvanth.invalid'],
      ['Bearer fixture-issued-token', 200, 'fixture@corvanth.invalid'],
    ];
    for (const [authorization, status, email] of cases) {
      const response = await get('/fixture/private', { headers: authorization ? { Authorization: authorization } : {} });
      assert.equal(response.status, status, authorization);
      const body = await response.json();
      if (status === 401) assert.equal(body.code, 'UNAUTHENTICATED');
      else assert.deepEqual(body, { email });
    }
  });

  test('a route claimed twice, or under /control, stops the service at start', () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'corvanth-routes-'));
    try {
      const cases = [
        ['twice.mjs', "export const routes = [{ method: 'GET', path: '/fixture/count', handler() {} }];", /claims GET \/fixture\/count a second time/],
        ['control.mjs', "export const routes = [{ method: 'GET', path: '/control/x', handler() {} }];", /belongs to the control interface/],
        ['shape.mjs', "export const routes = [{ method: 'GET', path: 'relative', handler() {} }];", /not \{method, path, handler\}/],
      ];
      for (const [name, text, message] of cases) {
        const file = path.join(dir, name);
        writeFileSync(file, text);
        const run = spawnSync(process.execPath, [serverFile], {
          env: { ...process.env, CORVANTH_DEVSERVICE_PORT: '0', CORVANTH_DEVSERVICE_EXTRA_ROUTES: `${fixture}:${file}` },
          encoding: 'utf8',
          timeout: 10_000,
        });
        assert.equal(run.status, 2, name);
        assert.match(run.stderr, message, name);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  });
});

describe('control interface', () => {
  test('scripted answers: count, order, method, until cleared, bodies and headers', async () => {
    await service.control('POST', '/control/reset');
    await service.control('POST', '/control/script', { path: '/fixture/count', status: 402, code: 'INSUFFICIENT_CREDITS', times: 2 });
    await service.control('POST', '/control/script', { path: '/fixture/count', status: 302, headers: { Location: 'http://127.0.0.2/elsewhere' } });
    await service.control('POST', '/control/script', { path: '/fixture/echo', method: 'PUT', status: 200, text: '<html>', contentType: 'text/html' });
    const seen = [];
    for (let i = 0; i < 4; i++) {
      const response = await get('/fixture/count', { redirect: 'manual' });
      seen.push([response.status, response.headers.get('location'), (await response.text()).slice(0, 40)]);
    }
    assert.deepEqual(seen.slice(0, 3), [
      [402, null, '{"code":"INSUFFICIENT_CREDITS","message"'],
      [402, null, '{"code":"INSUFFICIENT_CREDITS","message"'],
      [302, 'http://127.0.0.2/elsewhere', '{"code":"HTTP_302","message":"Scripted b'],
    ]);
    assert.equal(seen[3][0], 200);
    // The PUT script leaves POST alone.
    assert.equal((await get('/fixture/echo', { method: 'POST', body: 'a' })).status, 200);
    const html = await get('/fixture/echo', { method: 'PUT', body: 'a' });
    assert.equal(html.headers.get('content-type'), 'text/html');
    assert.equal(await html.text(), '<html>');

    await service.control('POST', '/control/script', { path: '/fixture/count', status: 200, body: { count: 'not a number' }, times: null });
    await service.control('POST', '/control/script', { path: '/health', status: 200, fillBytes: 3_000_000 });
    for (let i = 0; i < 3; i++) assert.deepEqual(await (await get('/fixture/count')).json(), { count: 'not a number' });
    assert.equal((await (await get('/health')).arrayBuffer()).byteLength, 3_000_000);
    await service.control('DELETE', '/control/script?path=/fixture/count');
    assert.equal(typeof (await (await get('/fixture/count')).json()).count, 'number');
    assert.equal(await hits('/fixture/count'), 8);
  });

  test('hit counters per path, readable and resettable; the request log marks bearer tokens', async () => {
    await service.control('POST', '/control/reset');
    const token = await service.token();
    await get('/fixture/count');
    await get('/fixture/count', { headers: { Authorization: `Bearer ${token}` } });
    await get('/nowhere');
    assert.deepEqual((await service.control('GET', '/control/hits')).body, { hits: { '/fixture/count': 2, '/nowhere': 1 } });
    const log = (await service.control('GET', '/control/requests')).body.requests;
    assert.deepEqual(log.map(({ method, path: p, bearer }) => [method, p, bearer]), [
      ['GET', '/fixture/count', false],
      ['GET', '/fixture/count', true],
      ['GET', '/nowhere', false],
    ]);
    await service.control('DELETE', '/control/hits?path=/nowhere');
    assert.equal(await hits('/nowhere'), 0);
    assert.equal(await hits('/fixture/count'), 2);
    await service.control('POST', '/control/reset');
    assert.deepEqual((await service.control('GET', '/control/hits')).body, { hits: {} });
    assert.deepEqual((await service.control('GET', '/control/requests')).body, { requests: [] });
  });

  test('a silent stall holds the request until it is cleared; `times` lets later ones through', async () => {
    await service.control('POST', '/control/reset');
    await service.control('POST', '/control/stall', { path: '/fixture/count', mode: 'silent', times: 1 });
    const held = outcome(get('/fixture/count').then((r) => r.text()));
    await waitHeld(1);
    assert.equal((await get('/fixture/count')).status, 200);
    await service.control('DELETE', '/control/stall?path=/fixture/count');
    assert.equal(await held, 'cut off');
    await waitHeld(0);
  });

  test('a stall after the headers, and one in the middle of a stream', async () => {
    await service.control('POST', '/control/reset');
    await service.control('POST', '/control/stall', { path: '/fixture/count', mode: 'headers' });
    const headersOnly = await get('/fixture/count');
    assert.equal(headersOnly.status, 200);
    const body = outcome(headersOnly.text());
    await service.control('POST', '/control/stall', { path: '/fixture/stream', mode: 'midstream' });
    const stream = await get('/fixture/stream');
    const reader = stream.body.getReader();
    const first = await reader.read();
    assert.equal(Buffer.from(first.value).toString(), 'event: delta\ndata: {"text":"één "}\n\n');
    await waitHeld(2);
    await service.control('DELETE', '/control/stall');
    assert.equal(await body, 'cut off');
    assert.equal(await outcome(reader.read()), 'cut off');
    // Cleared: both paths answer whole again.
    assert.equal((await get('/fixture/count')).status, 200);
    assert.equal(await (await get('/fixture/stream')).text(), streamText);
  });

  test('event streams come one frame a chunk, or cut every N bytes, with LF or CR LF', async () => {
    await service.control('POST', '/control/reset');
    const frames = streamText.split(/(?<=\n\n)/).map((frame) => Buffer.byteLength(frame));
    const plain = await rawGet('/fixture/stream');
    assert.equal(plain.headers['content-type'], 'text/event-stream; charset=utf-8');
    assert.equal(Buffer.concat(plain.chunks).toString(), streamText);
    const frameEnds = frames.map((_, i) => frames.slice(0, i + 1).reduce((a, b) => a + b));
    for (const end of boundaries(plain.chunks)) assert.ok(frameEnds.includes(end), `a piece ended at ${end}, inside a frame`);

    await service.control('POST', '/control/chunks', { path: '/fixture/stream', bytes: 7, delayMs: 20, crlf: true });
    const cut = await rawGet('/fixture/stream');
    const whole = Buffer.concat(cut.chunks);
    assert.equal(whole.toString(), streamText.replaceAll('\n', '\r\n'));
    assert.ok(cut.chunks.length > 1);
    // However the network joined them, pieces end on the 7-byte cuts (some inside "é").
    for (const end of boundaries(cut.chunks)) assert.ok(end % 7 === 0 || end === whole.length, `a piece ended at ${end}`);
    await service.control('DELETE', '/control/chunks');
    assert.equal((await (await get('/fixture/stream')).text()), streamText);
  });

  test('a scripted event stream, cut as its path says', async () => {
    await service.control('POST', '/control/reset');
    await service.control('POST', '/control/chunks', { path: '/fixture/count', bytes: 4, delayMs: 0 });
    const events = [{ event: 'delta', data: { text: 'a' } }, { raw: 'not json' }, { event: 'error', data: { code: 'PROVIDER_REJECTED' } }];
    assert.equal((await service.control('POST', '/control/script', { path: '/fixture/count', status: 200, events })).status, 200);
    const answer = await rawGet('/fixture/count');
    assert.equal(answer.headers['content-type'], 'text/event-stream; charset=utf-8');
    const text = 'event: delta\ndata: {"text":"a"}\n\ndata: not json\n\nevent: error\ndata: {"code":"PROVIDER_REJECTED"}\n\n';
    assert.equal(Buffer.concat(answer.chunks).toString(), text);
    for (const end of boundaries(answer.chunks)) assert.ok(end % 4 === 0 || end === text.length, `a piece ended at ${end}`);
    for (const frame of [{ raw: 'a\nb' }, { event: 'x' }, { data: 1, raw: 'y' }]) {
      assert.equal((await service.control('POST', '/control/script', { path: '/x', status: 200, events: [frame] })).status, 400, JSON.stringify(frame));
    }
  });

  test('answers only requests that carry the secret it was started with', async () => {
    await service.control('POST', '/control/reset');
    // What a page of the program could send: no Origin, JSON, but no secret or a guessed one.
    for (const headers of [{}, { 'X-Control-Secret': '' }, { 'X-Control-Secret': `${service.secret}x` }, { 'X-Control-Secret': service.secret.toUpperCase() }]) {
      for (const [method, p, body] of [['POST', '/control/tokens', '{}'], ['GET', '/control/requests'], ['GET', '/control']]) {
        const answer = await fetch(service.base + p, { method, headers: { ...headers, ...(body ? { 'Content-Type': 'application/json' } : {}) }, body });
        assert.equal(answer.status, 403, `${method} ${p} with ${JSON.stringify(headers)}`);
        assert.equal((await answer.json()).code, 'CONTROL_REFUSED');
      }
    }
    assert.deepEqual((await service.control('GET', '/control/requests')).body, { requests: [] });
    // Started without a secret, the interface is off for everyone.
    const closed = await startDevService({ secret: null });
    try {
      assert.equal((await closed.control('POST', '/control/tokens', {})).status, 403);
      assert.equal((await fetch(`${closed.base}/health`)).status, 200);
    } finally {
      await closed.stop();
    }
  });

  test('refuses web pages, other bodies and bad settings', async () => {
    const secret = { 'X-Control-Secret': service.secret };
    const origin = await fetch(`${service.base}/control/reset`, { method: 'POST', headers: { ...secret, Origin: 'http://example.com', 'Content-Type': 'application/json' }, body: '{}' });
    assert.equal(origin.status, 403);
    const form = await fetch(`${service.base}/control/reset`, { method: 'POST', headers: { ...secret, 'Content-Type': 'application/x-www-form-urlencoded' }, body: 'a=b' });
    assert.equal(form.status, 415);
    const bad = [
      ['/control/script', { path: '/x', status: 99 }],
      ['/control/script', { path: '/x', status: 200, colour: 'red' }],
      ['/control/script', { path: '/control/hits', status: 200 }],
      ['/control/script', { path: '/x', status: 200, text: 'a', body: {} }],
      ['/control/script', { path: '/x', status: 302, headers: { Location: 'a\r\nSet-Cookie: b' } }],
      ['/control/stall', { path: '/x', mode: 'forever' }],
      ['/control/chunks', { path: '/x', bytes: 0 }],
      ['/control/tokens', { token: 'short' }],
    ];
    for (const [p, body] of bad) {
      const { status, body: answer } = await service.control('POST', p, body);
      assert.equal(status, 400, JSON.stringify(body));
      assert.equal(answer.code, 'CONTROL_REFUSED');
    }
    assert.equal((await service.control('GET', '/control/nothing')).status, 404);
    assert.deepEqual((await service.control('GET', '/control')).body.scripts, {});
  });
});
