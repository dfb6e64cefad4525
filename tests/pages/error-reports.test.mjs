// The player window's error-report sender (pages/host/error-reports.js, with
// host/rules.js and the real host/bridge.js over a fake native handler) on a
// fake clock: the gathering wait, the account's answer, one send at a time,
// and the batch it posts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';

const read = (path) => readFileSync(new URL(`../../pages/${path}`, import.meta.url), 'utf8');
const sources = {
  bridge: read('host/bridge.js'),
  rules: read('host/rules.js'),
  reports: read('host/error-reports.js'),
  playerBridge: read('host/player-bridge.js'),
  host: read('host-desktop.js'),
};

const plain = (value) => JSON.parse(JSON.stringify(value));
// Lets every promise chain that is already moving run to its end.
const settle = () => new Promise((resolve) => setImmediate(resolve));

// Whether a promise has settled once the moving chains have run.
async function settled(promise) {
  let done = false;
  promise.then(
    () => (done = true),
    () => (done = true),
  );
  await settle();
  return done;
}

function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

// Timers that run only when the test moves the clock.
function fakeClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { fn, at: now + (ms ?? 0) });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    advanceTo(time) {
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= time).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = time;
    },
  };
}

const report = (fields) => ({
  kind: 'js_error',
  source: 'player',
  code: null,
  message: 'TypeError: x is null',
  frames: [{ file: 'player/player.js', line: 3, column: 9, function: 'run' }],
  atMs: 0,
  count: 1,
  ...fields,
});
const device = { osVersion: null, osBuild: null, arch: 'x86_64' };
const WAITING = { device, reports: [report({ atMs: 1767225600123, count: 2 }), report({ kind: 'caught', code: 'player_handler' })] };
const WAITING_BATCH = {
  device,
  reports: [
    { ...report({ count: 2 }), atMs: undefined, occurredAt: '2026-01-01T00:00:00.123Z' },
    { ...report({ kind: 'caught', code: 'player_handler' }), atMs: undefined, occurredAt: '1970-01-01T00:00:00.000Z' },
  ],
};
const NOTHING = { device, reports: [] };

// The player page's scripts on a fake window. take() answers take_error_reports.
function loadPlayer({ take = () => ({ ok: WAITING }), host = false } = {}) {
  const clock = fakeClock();
  const commands = [];
  const window = {
    btoa,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    webkit: {
      messageHandlers: {
        corvanth: {
          postMessage(text) {
            const message = JSON.parse(text);
            commands.push(message);
            return Promise.resolve(message.name === 'take_error_reports' ? take() : { ok: null }).then(JSON.stringify);
          },
        },
      },
    },
  };
  window.window = window;
  const context = vm.createContext(window);
  for (const name of ['bridge', 'rules', 'reports', ...(host ? ['playerBridge', 'host'] : [])]) {
    vm.runInContext(sources[name], context, { filename: name });
  }
  const sender = context.CorvanthErrorReports;
  const posts = [];
  const state = { choice: 'on', choices: 0, post: () => Promise.resolve(null) };
  const configure = (overrides = {}) =>
    sender.configureErrorSending({
      analyticsChoice: () => {
        state.choices++;
        return typeof state.choice === 'function' ? state.choice() : Promise.resolve(state.choice);
      },
      post: (path, body) => {
        posts.push([path, plain(body)]);
        return state.post();
      },
      ...overrides,
    });
  return {
    clock,
    context,
    sender,
    state,
    posts,
    configure,
    takes: () => commands.filter((c) => c.name === 'take_error_reports').length,
    commands,
    emit: (event, payload) => context.__corvanthEmit(event, payload),
  };
}

describe('errorBatch', () => {
  const { context } = loadPlayer();
  const batch = (taken) => plain(context.CorvanthRules.errorBatch(taken));

  test('the device as it came and every report with atMs turned into occurredAt, last', () => {
    const got = context.CorvanthRules.errorBatch(WAITING);
    assert.deepEqual(plain(got), plain(WAITING_BATCH));
    for (const sent of got.reports) {
      assert.deepEqual(Object.keys(sent), ['kind', 'source', 'code', 'message', 'frames', 'count', 'occurredAt']);
    }
    // The taken answer itself is left as it was.
    assert.equal(WAITING.reports[0].atMs, 1767225600123);
  });

  test('keys it does not know stay in their place; a missing device or list gives {} or []', () => {
    const odd = { kind: 'caught', atMs: 86400000, extra: [1], occurredAt: 'forged' };
    const cases = [
      ['extra keys', { device, reports: [odd] }, { device, reports: [{ kind: 'caught', extra: [1], occurredAt: '1970-01-02T00:00:00.000Z' }] }],
      ['device null', { device: null, reports: [] }, { device: {}, reports: [] }],
      ['device missing', { reports: [] }, { device: {}, reports: [] }],
      ['reports missing', { device }, { device, reports: [] }],
      ['nothing', null, { device: {}, reports: [] }],
    ];
    for (const [label, taken, expected] of cases) {
      assert.deepEqual(batch(taken), expected, label);
    }
  });

  test('a report without a usable time makes the batch fail (the sender then drops it)', () => {
    for (const atMs of [undefined, '0', 8.64e15 + 1]) {
      assert.throws(() => context.CorvanthRules.errorBatch({ device, reports: [report({ atMs })] }), String(atMs));
    }
  });
});

describe('flushErrors', () => {
  test('the account\'s answer decides: unknown takes nothing, off drops, on posts the batch', async () => {
    const cases = [
      ['unknown', WAITING, 0, []],
      ['off', WAITING, 1, []],
      ['on', WAITING, 1, [['/v1/client-errors', plain(WAITING_BATCH)]]],
      ['on', NOTHING, 1, []],
      ['on', { device: null }, 1, []],
      // Anything but "on" never posts.
      ['yes', WAITING, 1, []],
    ];
    for (const [choice, taken, takes, posts] of cases) {
      const player = loadPlayer({ take: () => ({ ok: taken }) });
      player.configure();
      player.state.choice = choice;
      assert.equal(await player.sender.flushErrors(), undefined);
      assert.equal(player.takes(), takes, `${choice} takes`);
      assert.deepEqual(player.posts, posts, `${choice} posts`);
    }
  });

  test('the page takes with no arguments', async () => {
    const player = loadPlayer();
    player.configure();
    await player.sender.flushErrors();
    assert.deepEqual(player.commands, [{ name: 'take_error_reports', args: {} }]);
  });

  test('until the account services are wired, nothing is taken', async () => {
    for (const services of [null, {}, { analyticsChoice: () => Promise.resolve('on') }, { post: () => Promise.resolve(null) }]) {
      const player = loadPlayer();
      player.sender.configureErrorSending(services);
      await player.sender.flushErrors();
      assert.equal(player.takes(), 0, JSON.stringify(services));
    }
  });

  test('one at a time: a flush while another runs returns at once and takes nothing', async () => {
    const player = loadPlayer();
    player.configure();
    const slowChoice = deferred();
    player.state.choice = () => slowChoice.promise;
    const first = player.sender.flushErrors();
    assert.ok(await settled(player.sender.flushErrors()));
    assert.equal(player.state.choices, 1);
    assert.equal(player.takes(), 0);

    // Also while the post itself runs.
    const slowPost = deferred();
    player.state.post = () => slowPost.promise;
    slowChoice.resolve('on');
    await settle();
    assert.equal(player.posts.length, 1);
    assert.ok(await settled(player.sender.flushErrors()));
    assert.equal(player.state.choices, 1);
    assert.equal(player.takes(), 1);

    slowPost.resolve(null);
    await first;
    // Once it ended, the next one runs.
    player.state.choice = 'on';
    player.state.post = () => Promise.resolve(null);
    await player.sender.flushErrors();
    assert.equal(player.takes(), 2);
    assert.equal(player.posts.length, 2);
  });

  test('every failure ends the run quietly, drops what was taken, and the next run goes ahead', async () => {
    const boom = () => {
      throw new Error('boom');
    };
    const cases = [
      ['analyticsChoice throws', { choice: boom }, {}, 0],
      ['analyticsChoice rejects', { choice: () => Promise.reject(new Error('no consents')) }, {}, 0],
      ['take refused', {}, { take: () => ({ err: 'Command take_error_reports not found' }) }, 1],
      ['take answers no JSON', {}, { take: () => 'not json' }, 1],
      ['post throws', { post: boom }, {}, 1],
      ['post rejects (status 500)', { post: () => Promise.reject(new Error('Corvanth\'s server answered 500')) }, {}, 1],
      ['batch fails', {}, { take: () => ({ ok: { device, reports: [report({ atMs: null })] } }) }, 1],
    ];
    for (const [label, state, options, takes] of cases) {
      const player = loadPlayer(options);
      player.configure();
      Object.assign(player.state, state);
      await assert.doesNotReject(player.sender.flushErrors(), label);
      assert.equal(player.takes(), takes, label);
      // The failed run let go of the send: a second one starts.
      const choicesBefore = player.state.choices;
      await player.sender.flushErrors();
      assert.equal(player.state.choices, choicesBefore + 1, label);
    }
  });
});

describe('errorsWaiting', () => {
  test('a burst of calls gives one flush, 3000 ms after the last', async () => {
    const player = loadPlayer();
    player.configure();
    for (const at of [0, 500, 1000, 1500, 2000]) {
      player.clock.advanceTo(at);
      player.sender.errorsWaiting();
    }
    player.clock.advanceTo(4999);
    await settle();
    assert.equal(player.state.choices, 0);
    player.clock.advanceTo(5000);
    await settle();
    assert.equal(player.state.choices, 1);
    assert.equal(player.takes(), 1);
    assert.equal(player.posts.length, 1);
    assert.equal(player.clock.pending(), 0);
  });

  test('a wait that ends while a slow post runs does nothing; the new reports wait for the next moment', async () => {
    const player = loadPlayer();
    player.configure();
    const slowPost = deferred();
    player.state.post = () => slowPost.promise;
    player.sender.errorsWaiting();
    player.clock.advanceTo(3000);
    await settle();
    assert.equal(player.posts.length, 1);
    player.sender.errorsWaiting();
    player.clock.advanceTo(6000);
    await settle();
    assert.equal(player.takes(), 1);
    slowPost.resolve(null);
    await settle();
    player.sender.errorsWaiting();
    player.clock.advanceTo(9000);
    await settle();
    assert.equal(player.takes(), 2);
  });

  test('the player page starts a wait when it loads and on every "player:errors"', async () => {
    const player = loadPlayer({ host: true });
    player.configure();
    assert.equal(player.clock.pending(), 1);
    player.clock.advanceTo(2000);
    player.emit('player:errors', null);
    player.clock.advanceTo(4999);
    await settle();
    assert.equal(player.state.choices, 0);
    player.clock.advanceTo(5000);
    await settle();
    assert.equal(player.state.choices, 1);
    player.emit('player:errors', null);
    player.clock.advanceTo(8000);
    await settle();
    assert.equal(player.state.choices, 2);
  });
});
