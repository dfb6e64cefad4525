// pages/shared/events.js and pages/host/stats.js with fake account services
// and a fake API client: which events and properties pass, the consent gate,
// when a batch goes, and what a failed send keeps; then the statistics in the
// player window's host with its real services, whose client comes as a promise.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';
import { READY, loadPlayer, settle as settleHost } from './player-host-harness.mjs';

const settle = () => new Promise((resolve) => setImmediate(resolve));

function setup({ allowed = () => true, send = () => null } = {}) {
  const posts = [];
  const flushes = { errors: 0 };
  const context = loadScripts(['shared/events.js', 'host/stats.js'], {
    CorvanthAppContext: { analyticsAllowed: async () => allowed() },
    CorvanthServices: {
      // As the real services: the client comes as a promise.
      client: async () => ({
        json: async (path, options) => {
          posts.push({ path, options: plain(options) });
          return send(options);
        },
      }),
    },
    CorvanthErrorReports: { flushErrors: async () => { flushes.errors += 1; } },
  });
  return { stats: context.CorvanthStats, events: context.KeltoEvents, posts, flushes };
}

// An event told apart by its duration.
const numbered = (i) => ['action_result', { action: 'listen', outcome: 'ok', durationMs: i }];
const durations = (list) => plain(list).map((event) => event.properties.durationMs);

describe('makeEvent', () => {
  const { events } = setup();
  const make = (name, properties) => plain(events.makeEvent(name, properties, Date.UTC(2026, 0, 2, 3, 4, 5, 6)));

  test('the record', () => {
    assert.deepEqual(make('player_opened', { trigger: 'shortcut', text: 'secret words' }),
      { event: 'player_opened', occurredAt: '2026-01-02T03:04:05.006Z', properties: { trigger: 'shortcut' } });
    assert.deepEqual(Object.keys(make('action_result', { durationMs: 5, outcome: 'ok', action: 'listen' }).properties),
      ['action', 'outcome', 'durationMs']);
    assert.equal(Object.keys(events.EVENT_CATALOG).length, 12);
  });

  test('names outside the catalogue give no event', () => {
    for (const name of ['page_viewed', 'toString', 'constructor', '__proto__', 7, null]) assert.equal(make(name, {}), null, String(name));
  });

  test('a value that fails its rule leaves the event without that property', () => {
    const cases = [
      ['player_opened', { trigger: 'telepathy' }, {}],
      ['player_opened', 'trigger', {}],
      ['action_result', { durationMs: -1 }, {}],
      ['action_result', { durationMs: 1.5 }, {}],
      ['action_result', { durationMs: 1000000001 }, {}],
      ['action_result', { durationMs: '5' }, {}],
      ['action_result', { durationMs: 0 }, { durationMs: 0 }],
      ['action_result', { durationMs: 1000000000 }, { durationMs: 1000000000 }],
      ['action_run', { action: 'a'.repeat(41) }, {}],
      ['action_run', { action: 'a'.repeat(40) }, { action: 'a'.repeat(40) }],
      ['action_run', { action: 'two words' }, {}],
      ['action_run', { action: 'my.custom_action-1', surface: 'player' }, { action: 'my.custom_action-1', surface: 'player' }],
      ['playback', { control: 'replay' }, {}],
      ['popup_opened', { anything: 1 }, {}],
      ['playback', Object.create({ control: 'play' }), {}],
    ];
    for (const [name, properties, kept] of cases) {
      assert.deepEqual(make(name, properties)?.properties, kept, `${name} ${JSON.stringify(properties)}`);
    }
  });
});

describe('the queue', () => {
  test('the 201st event pushes out the oldest', () => {
    const { stats } = setup();
    let queue = [];
    for (let i = 1; i <= 201; i += 1) queue = stats.enqueue(queue, { n: i });
    assert.equal(queue.length, 200);
    assert.equal(queue[0].n, 2);
    assert.equal(queue[199].n, 201);
  });

  test('the 19th event is only queued; the 20th sends all twenty in one request', async () => {
    const { stats, posts } = setup();
    for (let i = 1; i <= 19; i += 1) await stats.track(...numbered(i));
    assert.equal(posts.length, 0);
    assert.equal(stats.queued().length, 19);
    await stats.track(...numbered(20));
    assert.equal(posts.length, 1);
    assert.equal(posts[0].path, '/v1/events');
    assert.equal(posts[0].options.method, 'POST');
    assert.notEqual(posts[0].options.private, true);
    assert.deepEqual(durations(posts[0].options.body.events), Array.from({ length: 20 }, (_, i) => i + 1));
    assert.equal(stats.queued().length, 0);
  });

  test('with the consent off or unreadable nothing is sent and the queue empties', async () => {
    for (const allowed of [() => false, () => 'true', () => { throw new Error('app_consents failed'); }]) {
      let on = true;
      const { stats, posts } = setup({ allowed: () => (on ? true : allowed()) });
      for (let i = 1; i <= 5; i += 1) await stats.track(...numbered(i));
      on = false;
      for (let i = 6; i <= 30; i += 1) await stats.track(...numbered(i));
      await stats.flushStats();
      assert.equal(posts.length, 0);
      assert.equal(stats.queued().length, 0);
    }
  });

  test('a failed batch goes back in front; past 200 the oldest of it are lost', async () => {
    let first = null;
    const { stats, posts } = setup({
      send: () => (first === null ? Promise.reject(new Error('offline'))
        : posts.length === 1 ? first.promise : Promise.reject(new Error('offline'))),
    });
    for (let i = 1; i <= 100; i += 1) await stats.track(...numbered(i));
    assert.deepEqual(durations(stats.queued()), Array.from({ length: 100 }, (_, i) => i + 1), 'every failed send kept its events');
    posts.length = 0;
    first = {};
    first.promise = new Promise((_, reject) => { first.reject = reject; });
    const pending = stats.flushStats();
    await settle();
    assert.equal(posts[0].options.body.events.length, 100);
    assert.equal(stats.queued().length, 0, 'the batch left the queue while it is sent');
    for (let i = 101; i <= 250; i += 1) await stats.track(...numbered(i));
    first.reject(new Error('offline'));
    await pending;
    assert.deepEqual(durations(stats.queued()), Array.from({ length: 200 }, (_, i) => i + 51));
  });

  test('a flush with an empty queue sends nothing but starts the error reports', async () => {
    const { stats, posts, flushes } = setup();
    await stats.flushStats();
    assert.equal(posts.length, 0);
    assert.equal(flushes.errors, 1);
  });

  test('KELTO_TRACK counts only the card\'s own events and always answers ok', async () => {
    const { stats } = setup();
    const handle = stats.statsHandlers.KELTO_TRACK;
    const cases = [
      [{ type: 'KELTO_TRACK', event: 'action_run', properties: { action: 'listen', surface: 'player' } }, 0],
      [{ type: 'KELTO_TRACK', event: 'player_opened', properties: { trigger: 'selection' } }, 1],
      [{ type: 'KELTO_TRACK', event: 'playback', properties: { control: 'word_jump' } }, 2],
      [{ type: 'KELTO_TRACK', event: 'toString' }, 2],
      [null, 2],
    ];
    for (const [message, queued] of cases) {
      assert.deepEqual(plain(await handle(message)), { ok: true });
      await settle();
      assert.equal(stats.queued().length, queued, JSON.stringify(message));
    }
  });
});

describe('in the player window', () => {
  test('the twentieth event goes to /v1/events through the client the services make; a closed card sends the rest', async () => {
    let analytics = true;
    const page = loadPlayer({ realStats: true, answers: { ...READY, app_consents: () => ({ ...READY.app_consents(), analytics }) } });
    const stats = page.context.CorvanthStats;
    for (let i = 1; i <= 20; i += 1) await stats.track(...numbered(i));
    assert.equal(page.clientCalls.made.length, 1);
    assert.deepEqual(page.clientCalls.json.map((call) => call.path), ['/v1/events']);
    assert.deepEqual(durations(page.clientCalls.json[0].options.body.events), Array.from({ length: 20 }, (_, i) => i + 1));
    assert.equal(stats.queued().length, 0);

    // The card's own event through KeltoHost, sent when the card closes.
    assert.equal((await page.send({ type: 'KELTO_TRACK', event: 'player_opened', properties: { trigger: 'selection' } })).reply.ok, true);
    await settleHost();
    assert.equal(stats.queued().length, 1);
    const box = { visible: true, bubble: false, pinned: false, left: 16, top: 0, width: 300, height: 200 };
    page.context.KeltoHost.surface(page.inPage(box));
    page.context.KeltoHost.surface(page.inPage({ ...box, visible: false }));
    await settleHost();
    assert.equal(page.clientCalls.json.length, 2);
    assert.deepEqual(plain(page.clientCalls.json[1].options.body.events.map((event) => event.event)), ['player_opened']);

    // The consent turned off: nothing more is sent.
    analytics = false;
    page.emit('player:preferences', null);
    await settleHost();
    for (let i = 1; i <= 25; i += 1) await stats.track(...numbered(i));
    await stats.flushStats();
    assert.equal(page.clientCalls.json.length, 2);
    assert.equal(stats.queued().length, 0);
  });
});
