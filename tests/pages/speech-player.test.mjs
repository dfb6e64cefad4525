// The speech engine (pages/shared/speech-player.js) with a fake audio element,
// a fake fetch and a clock the test moves: one track at a time, the answer's
// failures as public errors, the controls, and the release timers.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { FakeAudio, loadPlayer, plain, response, settle } from './player-host-harness.mjs';

const HI_YOU = {
  audioBase64: 'SUQzBAAAAAAAAA==',
  alignment: { characters: [...'Hi you'], startSeconds: [0, 0.1, 0.2, 0.3, 0.4, 0.5], endSeconds: [0.1, 0.2, 0.3, 0.4, 0.5, 0.6] },
};
const CONFIG = { enabled: true, voiceId: '', voiceQuality: 'standard', speed: 1, playbackRate: 1.25, volume: 0.5, historyOnDevice: true };

function engine({ version = '1.0.7', abortRejects = true } = {}) {
  const page = loadPlayer({ host: ['shared/speech-player.js'], abortRejects });
  // The host's first element, then a fresh one for every later load.
  const audios = [new FakeAudio()];
  const reports = [];
  const player = page.context.KeltoSpeech.createSpeechPlayer({
    audio: audios[0],
    newAudio: () => {
      audios.push(new FakeAudio());
      return audios.at(-1);
    },
    emit: (report) => reports.push(plain(report)),
    fetchImpl: page.context.corvanthBridge.fetch,
    platform: 'windows',
    version,
  });
  const play = (requestId, { text = 'Hi you', history = { private: false, page: null, app: null } } = {}) =>
    player.play(page.inPage({ requestId, target: { kind: 'desktop' }, text, config: CONFIG, auth: { apiUrl: 'http://127.0.0.1:8080', token: 'T0K' }, history }));
  const states = (requestId) => reports.filter((r) => r.requestId === requestId).map((r) => r.state);
  const control = async (command) => plain(await player.control(page.inPage(command)));
  // Answers the last request and lets the engine read it.
  const answer = async (status, body, options) => {
    page.fetches.at(-1).answer.resolve(response(status, typeof body === 'string' || body instanceof Uint8Array ? body : JSON.stringify(body), options));
    await settle();
  };
  return {
    page, audios, reports, player, play, states, control, answer,
    get audio() { return audios.at(-1); },
  };
}

// Rates set on an element that was not playing before a known end: what
// brings WebKitGTK's player down.
const unsafeRates = (e) => e.audios.flatMap((audio) => audio.rateChanges.filter((c) => !c.playing));

// A track that has loaded and started playing.
async function playing(e, requestId = 'r1') {
  e.play(requestId);
  await e.answer(200, HI_YOU);
  e.audio.duration = 2;
  e.audio.dispatch('loadedmetadata');
  await settle();
  e.audio.dispatch('playing');
}

describe('loading', () => {
  test('the request: headers, body, and a private request marked', async () => {
    const cases = [
      [{ private: false, page: null, app: { name: 'Text Editor', title: 'notes' } }, '1.0.7', { 'X-Kelto-Client-Version': '1.0.7' }, { name: 'Text Editor', title: 'notes' }],
      [{ private: true, page: null, app: null }, '', { 'X-Kelto-Private': '1' }, undefined],
    ];
    for (const [history, version, extra, app] of cases) {
      const e = engine({ version });
      e.play('r1', { history });
      const { url, init } = e.page.fetches[0];
      assert.equal(url, 'http://127.0.0.1:8080/v1/ai/speech');
      assert.equal(init.method, 'POST');
      assert.deepEqual(plain(init.headers), {
        Authorization: 'Bearer T0K', Accept: 'application/json', 'Content-Type': 'application/json', 'X-Kelto-Platform': 'windows', ...extra,
      });
      const body = JSON.parse(init.body);
      assert.deepEqual(body, { text: 'Hi you', quality: 'standard', settings: { speed: 1 }, ...(app ? { app } : {}) });
    }
  });

  test('a good answer: loading, ready with the words once, then playing at the set volume and rate', async () => {
    const e = engine();
    e.player.setRate(1.5);
    e.play('r1');
    await e.answer(200, HI_YOU);
    assert.equal(e.audio.playCalls, 1, 'asked to play with its source, not only once its metadata is known');
    e.audio.duration = 2;
    e.audio.dispatch('loadedmetadata');
    await settle();
    e.audio.dispatch('playing');
    const ready = e.reports.find((r) => r.state === 'ready');
    assert.deepEqual(ready.words, [{ text: 'Hi', start: 0 }, { text: ' ' }, { text: 'you', start: 0.3 }]);
    assert.deepEqual(e.states('r1'), ['loading', 'ready', 'playing']);
    assert.equal(e.reports[0].currentTime, undefined, 'no position before audio is attached');
    assert.equal(ready.duration, 2);
    assert.equal(e.audio.volume, 0.5);
    assert.equal(e.audio.playbackRate, 1, 'at 1 until the voice is heard');
    e.audio.paused = false;
    e.audio.currentTime = 0.05;
    e.page.clock.advance(10);
    assert.equal(e.audio.playbackRate, 1.5, 'then the engine rate, over the preference');
    assert.equal(e.audio.preservesPitch, true);
    assert.equal(e.audio.src, 'blob:corvanth/1');
    e.audio.dispatch('loadedmetadata');
    assert.equal(e.reports.filter((r) => r.words).length, 1);
  });

  test('bad answers end in a public error and release the track, never a stuck card', async () => {
    const big = new Uint8Array(30 * 1024 * 1024).fill(0x20);
    const cases = [
      ['invalid base64', 200, { ...HI_YOU, audioBase64: 'not base64!' }, {}, 'PLAYBACK_ERROR'],
      ['no audio bytes', 200, { ...HI_YOU, audioBase64: '' }, {}, 'PLAYBACK_ERROR'],
      ['not JSON', 200, '<html>', {}, 'PLAYBACK_ERROR'],
      ['not an object', 200, [HI_YOU], {}, 'PLAYBACK_ERROR'],
      ['a 30 MB body', 200, big, { chunks: 30 }, 'PLAYBACK_ERROR'],
      ['a 30 MB body told up front', 200, big, { headers: { 'Content-Length': String(big.length) } }, 'PLAYBACK_ERROR'],
      ['402 with a code', 402, { code: 'INSUFFICIENT_CREDITS' }, {}, 'OUT_OF_CREDITS'],
      ['500 without a body', 500, '', {}, 'AI_BUSY'],
      ['404 with a known code', 404, { code: 'RATE_LIMITED' }, {}, 'RATE_LIMITED'],
    ];
    for (const [name, status, body, options, code] of cases) {
      const e = engine();
      e.play('r1');
      await e.answer(status, body, options);
      const last = e.reports.at(-1);
      assert.equal(last.state, 'error', name);
      assert.equal(last.error.code, code, name);
      assert.equal(typeof last.error.message, 'string', name);
      assert.equal((await e.control({ requestId: 'r1', action: 'stop' })).error.code, 'INVALID_REQUEST', `${name}: released`);
    }
  });

  test('a broken alignment still plays: "ready" carries no words', async () => {
    const alignments = [
      undefined,
      { characters: ['a', 'b'], startSeconds: [0] },
      { characters: ['H', 7, 'i'], startSeconds: [0, 0.1, 0.2] },
      { characters: 'Hi', startSeconds: [0, 1] },
    ];
    for (const alignment of alignments) {
      const e = engine();
      e.play('r1');
      await e.answer(200, { audioBase64: HI_YOU.audioBase64, alignment });
      e.audio.dispatch('loadedmetadata');
      await settle();
      const ready = e.reports.find((r) => r.state === 'ready');
      assert.ok(ready, JSON.stringify(alignment));
      assert.equal('words' in ready, false, JSON.stringify(alignment));
    }
  });

  test('failures before an answer: offline, a network failure, and no answer in 45 s', async () => {
    const offline = engine();
    offline.page.navigator.onLine = false;
    offline.play('r1');
    await settle();
    assert.equal(offline.reports.at(-1).error.code, 'OFFLINE');
    assert.equal(offline.page.fetches.length, 0);

    const network = engine();
    network.play('r1');
    network.page.fetches[0].answer.reject(new TypeError('Failed to fetch'));
    await settle();
    assert.equal(network.reports.at(-1).error.code, 'OFFLINE');

    const slow = engine();
    slow.play('r1');
    slow.page.clock.advance(44999);
    await settle();
    assert.deepEqual(slow.states('r1'), ['loading']);
    slow.page.clock.advance(1);
    await settle();
    assert.equal(slow.page.fetches[0].init.signal.aborted, true);
    assert.equal(slow.reports.at(-1).error.code, 'TIMEOUT');
  });

  test('an answer whose body stalls times out, even over a transport that ignores the abort', async () => {
    const e = engine({ abortRejects: false });
    e.play('r1');
    let pending = null;
    e.page.fetches[0].answer.resolve({
      status: 200,
      ok: true,
      headers: { get: () => null },
      body: {
        getReader: () => ({
          read: () => new Promise((resolve) => (pending = resolve)),
          cancel: async () => pending?.({ done: true, value: undefined }),
        }),
      },
    });
    await settle();
    e.page.clock.advance(45000);
    await settle();
    assert.deepEqual(e.states('r1'), ['loading', 'error']);
    assert.equal(e.reports.at(-1).error.code, 'TIMEOUT');
  });

  test('a second play while the first loads stops the first and silences its late answer', async () => {
    const e = engine({ abortRejects: false });
    e.play('r1');
    const first = e.page.fetches[0];
    e.play('r2');
    assert.deepEqual(e.states('r1'), ['loading', 'stopped']);
    assert.equal(first.init.signal.aborted, true);
    // Even an answer that arrives anyway is dropped.
    first.answer.resolve(response(200, JSON.stringify(HI_YOU)));
    await settle();
    assert.deepEqual(e.states('r1'), ['loading', 'stopped']);
    await e.answer(200, HI_YOU);
    e.audio.dispatch('loadedmetadata');
    await settle();
    assert.deepEqual(e.states('r2'), ['loading', 'ready']);
    assert.equal(e.page.objectUrls.made, 1);
  });
});

describe('playing', () => {
  test('controls: an earlier track or a control while loading answer INVALID_REQUEST; stop works while loading', async () => {
    const e = engine();
    e.play('r1');
    for (const action of ['pause', 'resume', 'replay', 'seek']) {
      assert.equal((await e.control({ requestId: 'r1', action, value: 1 })).error.code, 'INVALID_REQUEST', action);
    }
    assert.equal((await e.control({ requestId: 'r0', action: 'stop' })).error.code, 'INVALID_REQUEST');
    assert.deepEqual(await e.control({ requestId: 'r1', action: 'stop' }), { ok: true });
    assert.deepEqual(e.states('r1'), ['loading', 'stopped']);
    await playing(e, 'r2');
    assert.equal((await e.control({ requestId: 'r1', action: 'pause' })).error.code, 'INVALID_REQUEST');
    assert.equal((await e.control({ requestId: 'r2', action: 'rewind' })).error.code, 'INVALID_REQUEST');
  });

  test('seek is capped at the duration and reported; replay starts at 0; pause and resume keep the place', async () => {
    const e = engine();
    await playing(e);
    assert.deepEqual(await e.control({ requestId: 'r1', action: 'seek', value: 9 }), { ok: true });
    assert.equal(e.audio.currentTime, 2);
    assert.equal(e.reports.at(-1).currentTime, 2);
    e.audio.currentTime = 1.2;
    await e.control({ requestId: 'r1', action: 'pause' });
    assert.equal(e.reports.at(-1).state, 'paused');
    await e.control({ requestId: 'r1', action: 'resume' });
    assert.equal(e.audio.currentTime, 1.2);
    await e.control({ requestId: 'r1', action: 'replay' });
    assert.equal(e.audio.currentTime, 0);
    assert.equal((await e.control({ requestId: 'r1', action: 'seek', value: -1 })).ok, false);
  });

  test('positions go at most every 250 ms; the one at the end always goes', async () => {
    const e = engine();
    await playing(e);
    const before = e.reports.length;
    for (let i = 0; i < 10; i++) {
      e.page.clock.advance(50);
      e.audio.dispatch('timeupdate');
    }
    assert.equal(e.reports.length - before, 2);
    e.audio.ended = true;
    e.audio.dispatch('timeupdate');
    assert.equal(e.reports.length - before, 3);
  });

  test('10 minutes paused stops the track and frees its audio; a later resume is refused', async () => {
    const e = engine();
    await playing(e);
    e.audio.pause();
    e.page.clock.advance(599999);
    assert.equal(e.reports.at(-1).state, 'paused');
    e.page.clock.advance(1);
    assert.equal(e.reports.at(-1).state, 'stopped');
    assert.deepEqual(e.page.objectUrls.revoked, ['blob:corvanth/1']);
    assert.equal(e.audio.src, '');
    assert.equal((await e.control({ requestId: 'r1', action: 'resume' })).error.code, 'INVALID_REQUEST');
  });

  test('a finished track is freed after 2 minutes unless it plays again', async () => {
    const e = engine();
    await playing(e);
    e.audio.ended = true;
    e.audio.dispatch('ended');
    e.page.clock.advance(60000);
    e.audio.ended = false;
    e.audio.dispatch('playing');
    e.page.clock.advance(120000);
    assert.equal(e.reports.at(-1).state, 'playing');
    e.audio.ended = true;
    e.audio.dispatch('ended');
    e.page.clock.advance(120000);
    assert.deepEqual(e.states('r1').slice(-2), ['complete', 'stopped']);
  });

  // WebKitGTK's player brings its web process down when an element's rate
  // changes while it is not playing steadily (after its end, as a source
  // starts): a finished track plays again from a fresh element given its
  // rate before its source.
  test('a finished track plays again from a fresh load, at the rate chosen after the end', async () => {
    for (const [name, commands, startAt] of [
      ['replay', [{ action: 'replay' }], 0],
      ['a word jump: seek, then resume', [{ action: 'seek', value: 1.5 }, { action: 'resume' }], 1.5],
      ['a word jump: resume, then seek', [{ action: 'resume' }, { action: 'seek', value: 1.5 }], 1.5],
    ]) {
      const e = engine();
      await playing(e);
      const ended = e.audio;
      ended.currentTime = 2;
      ended.ended = true;
      ended.paused = true;
      ended.dispatch('ended');
      e.player.setRate(1.5);
      const before = e.reports.length;
      for (const command of commands) assert.deepEqual(await e.control({ requestId: 'r1', ...command }), { ok: true }, name);
      assert.equal(e.audios.length, 2, `${name}: one fresh element`);
      assert.equal(ended.src, '', `${name}: the ended one emptied`);
      assert.equal(ended.count('ended'), 0, `${name}: and no longer heard`);
      assert.equal(e.audio.src, 'blob:corvanth/1', `${name}: the same audio`);
      assert.equal(e.audio.volume, 0.5, name);
      assert.equal(e.audio.paused, false, `${name}: asked to play`);
      // The length comes with the metadata, or later: the jump waits for it.
      e.audio.dispatch('loadedmetadata');
      assert.equal(e.audio.currentTime, 0, name);
      e.audio.duration = 2;
      e.audio.dispatch('durationchange');
      assert.equal(e.audio.currentTime, startAt, name);
      e.audio.dispatch('playing');
      assert.equal(e.audio.playbackRate, 1, `${name}: 1 until heard`);
      e.audio.currentTime += 0.05;
      e.page.clock.advance(10);
      assert.equal(e.audio.playbackRate, 1.5, name);
      assert.deepEqual(e.reports.slice(before).map((r) => r.state), ['playing', 'playing'], name);
      assert.equal(e.page.objectUrls.made, 1, name);
      assert.deepEqual(unsafeRates(e), [], name);
    }
  });

  test('a rate chosen while loading or paused reaches the element once its voice is heard', async () => {
    const e = engine();
    e.play('r1');
    await e.answer(200, HI_YOU);
    e.player.setRate(1.5);
    e.audio.duration = 2;
    e.audio.dispatch('loadedmetadata');
    e.audio.dispatch('playing');
    assert.equal(e.audio.playbackRate, 1, 'not while it starts');
    e.audio.currentTime = 0.05;
    e.page.clock.advance(10);
    assert.equal(e.audio.playbackRate, 1.5, 'heard: now');
    e.player.setRate(2);
    assert.equal(e.audio.playbackRate, 2, 'heard playing: at once');
    await e.control({ requestId: 'r1', action: 'pause' });
    e.player.setRate(0.75);
    assert.equal(e.audio.playbackRate, 2, 'not while paused');
    await e.control({ requestId: 'r1', action: 'resume' });
    e.audio.dispatch('playing');
    e.audio.currentTime = 0.1;
    e.page.clock.advance(10);
    assert.equal(e.audio.playbackRate, 0.75);
    assert.deepEqual(unsafeRates(e), []);
    // A new track after a finished one: a fresh element with its rate.
    e.audio.ended = true;
    e.audio.dispatch('ended');
    e.player.setRate(1.25);
    e.play('r2');
    await e.answer(200, HI_YOU);
    assert.equal(e.audios.length, 2);
    e.audio.duration = 2;
    e.audio.dispatch('loadedmetadata');
    e.audio.dispatch('playing');
    e.audio.currentTime = 0.05;
    e.page.clock.advance(10);
    assert.equal(e.audio.playbackRate, 1.25);
    // Never on an element that ended.
    e.audio.currentTime = 2;
    e.audio.ended = true;
    e.audio.dispatch('ended');
    e.player.setRate(2);
    assert.equal(e.audio.playbackRate, 1.25);
    assert.deepEqual(unsafeRates(e), []);
  });

  // WebKitGTK keeps every element that played, with a session-bus
  // connection of its own, until its garbage collector finds it: a new track
  // plays on the last element unless another rate reached it or it was
  // emptied while playing (its "pause" would then reach the new track).
  test('a new track reuses the last element unless it took another rate or was playing', async () => {
    const finish = (audio) => {
      audio.ended = true;
      audio.paused = true;
      audio.dispatch('ended');
    };
    for (const [name, before, fresh] of [
      ['finished at rate 1', (e) => finish(e.audio), false],
      ['paused at rate 1', (e) => e.control({ requestId: 'r1', action: 'pause' }), false],
      ['still playing', () => {}, true],
      ['finished after 1.5x', (e) => {
        e.player.setRate(1.5);
        e.audio.currentTime = 0.05;
        e.page.clock.advance(10);
        assert.equal(e.audio.playbackRate, 1.5);
        finish(e.audio);
      }, true],
    ]) {
      const e = engine();
      await playing(e);
      await before(e);
      const first = e.audio;
      e.play('r2');
      await e.answer(200, HI_YOU);
      assert.deepEqual(e.page.objectUrls.revoked, ['blob:corvanth/1'], name);
      assert.equal(e.audios.length, fresh ? 2 : 1, `${name}: ${fresh ? 'a fresh element' : 'the same element'}`);
      assert.equal(first.src, fresh ? '' : 'blob:corvanth/2', name);
      assert.equal(first.count('pause'), fresh ? 0 : 1, `${name}: only the new track listens`);
      assert.equal(e.audio.playbackRate, 1, `${name}: 1 until heard`);
      e.audio.ended = false;
      e.audio.duration = 2;
      e.audio.dispatch('loadedmetadata');
      await settle();
      e.audio.dispatch('playing');
      assert.deepEqual(e.states('r2'), ['loading', 'ready', 'playing'], name);
      assert.equal(e.states('r1').at(-1), 'stopped', name);
      assert.deepEqual(unsafeRates(e), [], name);
    }
  });

  test('the element\'s clock watched: its first move and its standstills are reported at once', async () => {
    const e = engine();
    await playing(e);
    e.audio.paused = false;
    const before = e.reports.length;
    e.page.clock.advance(200);
    assert.equal(e.reports.length, before, 'no sound yet: nothing new');
    e.audio.currentTime = 0.02;
    e.page.clock.advance(10);
    assert.deepEqual(e.reports.slice(before).map((r) => [r.state, r.currentTime]), [['playing', 0.02]]);
    // Moving on in steps says nothing more (time updates carry it).
    for (const t of [0.1, 0.1, 0.2]) {
      e.audio.currentTime = t;
      e.page.clock.advance(50);
    }
    assert.equal(e.reports.length, before + 1);
    // Standing still longer than a step: told twice with the same time, and
    // the move after it at once.
    e.page.clock.advance(200);
    assert.deepEqual(e.reports.slice(before + 1).map((r) => r.currentTime), [0.2, 0.2]);
    e.page.clock.advance(500);
    assert.equal(e.reports.length, before + 3, 'once per standstill');
    e.audio.currentTime = 0.3;
    e.page.clock.advance(50);
    assert.deepEqual(e.reports.slice(before + 3).map((r) => r.currentTime), [0.3]);
    // Paused: nothing.
    await e.control({ requestId: 'r1', action: 'pause' });
    const paused = e.reports.length;
    e.page.clock.advance(1000);
    assert.equal(e.reports.length, paused);
  });

  test('a refused start or a media error ends in PLAYBACK_ERROR; a start cut short by a pause does not', async () => {
    const refused = engine();
    refused.audio.refuse = new DOMException('no gesture', 'NotAllowedError');
    await playing(refused);
    assert.equal(refused.reports.find((r) => r.state === 'error')?.error.code, 'PLAYBACK_ERROR');

    const cut = engine();
    cut.audio.refuse = new DOMException('interrupted by pause', 'AbortError');
    await playing(cut);
    assert.equal(cut.reports.some((r) => r.state === 'error'), false);

    const broken = engine();
    await playing(broken);
    broken.audio.dispatch('error');
    assert.equal(broken.reports.at(-1).error.code, 'PLAYBACK_ERROR');
    assert.equal(broken.audio.count('playing'), 0, 'its listeners are gone');
  });
});
