// The host's handlers of Ask about windows (host/ask-about.js with the AI run
// of host/actions.js), the stop of a run the card forgot, and typing by voice
// (host/dictation.js over a fake microphone and media recorder), through
// KeltoHost.send over a fake shell.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { READY, deferred, loadPlayer, plain, settle } from './player-host-harness.mjs';

const ASK = (fields) => ({
  type: 'KELTO_LLM_RUN', requestId: 'q1', action: 'ask', text: '', prompt: 'What do these say?',
  askAbout: { generation: 3, ids: ['w1', 'w2', 'w3'] }, ...fields,
});

const CONTENTS = [
  { id: 'w1', app: 'Mail', title: 'Inbox', kind: 'text', text: 'Hello there, see you at noon.', image: null },
  { id: 'w2', app: 'Paint', title: 'Canvas', kind: 'picture', text: null, image: { mimeType: 'image/png', base64: 'AAAA' } },
  { id: 'w3', app: 'Notes', title: 'Todo', kind: 'closed', text: null, image: null },
];

function answerStream(page, text = 'Answer.') {
  page.setClient({ streamText: async () => ({ text, creditsCharged: 1 }) });
}

describe('Ask about windows', () => {
  test('the ticked windows are read, a picture through the service privately, and the notice names what did not go', async () => {
    const page = loadPlayer({ answers: { ...READY, ask_content: () => CONTENTS, app_consents: () => ({ signedIn: true, app: true, title: false, analytics: false, problem: null }) } });
    page.setClient({
      json: async (path) => (path === '/v1/entitlements' ? { features: { maxInputChars: 4000 } } : { text: 'Words in the picture' }),
      streamText: async () => ({ text: 'Answer.', creditsCharged: 1 }),
    });
    page.emit('player:ask', { generation: 3, windows: [], ticked: [] });
    const { reply } = await page.send(ASK());
    assert.deepEqual(reply, {
      ok: true, requestId: 'q1', action: { id: 'ask', label: 'Ask' }, text: 'Answer.', notice: "Notes was closed, so it wasn't sent.",
    });
    assert.deepEqual(page.commands('ask_content'), [{ generation: 3, ids: ['w1', 'w2', 'w3'] }]);
    const [vision, entitlements] = [page.clientCalls.json.find((c) => c.path === '/v1/ai/vision'), page.clientCalls.json.find((c) => c.path === '/v1/entitlements')];
    assert.equal(vision.options.private, true);
    assert.ok(entitlements);
    const body = page.clientCalls.stream[0].body;
    assert.deepEqual(body.messages, [{ role: 'user', text: 'What do these say?' }]);
    assert.deepEqual(body.sources, [
      { label: 'Mail', kind: 'text', text: 'Hello there, see you at noon.', cut: false },
      { label: 'Paint', kind: 'picture', text: 'Words in the picture', cut: false },
    ]);
    assert.equal(body.app, undefined, 'an Ask card carries no application of its own');
    assert.deepEqual(page.tracked.map((t) => t.properties.action), ['window_picture', 'ask', 'ask']);
  });

  test('refused before any window is read: more than 20 ids, ids that are not text, a run that is not Ask', async () => {
    const cases = [
      { askAbout: { generation: 3, ids: Array.from({ length: 21 }, (_, i) => `w${i}`) } },
      { askAbout: { generation: 3, ids: [1] } },
      { askAbout: { generation: 'three', ids: [] } },
      { action: 'summarize', text: 'x' },
    ];
    for (const fields of cases) {
      const page = loadPlayer({ answers: { ...READY, ask_content: () => CONTENTS } });
      const { reply } = await page.send(ASK(fields));
      assert.equal(reply.error?.code, 'LLM_INVALID', JSON.stringify(fields).slice(0, 60));
      assert.deepEqual(page.commands('ask_content'), []);
      assert.deepEqual(page.clientCalls.stream, []);
    }
  });

  test('no ticked window: nothing is read and the question goes alone', async () => {
    const page = loadPlayer({ answers: READY });
    answerStream(page);
    const { reply } = await page.send(ASK({ askAbout: { generation: 3, ids: [] } }));
    assert.equal(reply.ok, true);
    assert.equal(reply.notice, undefined);
    assert.deepEqual(page.commands('ask_content'), []);
    assert.equal(page.clientCalls.stream[0].body.sources, undefined);
  });

  test('the plan limit is read once per five minutes, and again after a failed read', async () => {
    let answers = [new Error('offline'), { features: { maxInputChars: 3000 } }];
    const page = loadPlayer({ answers: { ...READY, ask_content: () => [CONTENTS[0]] } });
    page.setClient({
      json: async () => {
        const next = answers.shift();
        if (next instanceof Error) throw next;
        return next;
      },
      streamText: async () => ({ text: 'A.', creditsCharged: 1 }),
    });
    const entitlementReads = () => page.clientCalls.json.filter((c) => c.path === '/v1/entitlements').length;
    await page.send(ASK({ askAbout: { generation: 3, ids: ['w1'] } }));
    assert.equal(entitlementReads(), 1);
    await page.send(ASK({ askAbout: { generation: 3, ids: ['w1'] } }));
    assert.equal(entitlementReads(), 2, 'the failed read is tried again');
    page.clock.advance(4 * 60 * 1000);
    await page.send(ASK({ askAbout: { generation: 3, ids: ['w1'] } }));
    assert.equal(entitlementReads(), 2, 'reused within five minutes');
    answers = [{ features: {} }];
    page.clock.advance(2 * 60 * 1000);
    await page.send(ASK({ askAbout: { generation: 3, ids: ['w1'] } }));
    assert.equal(entitlementReads(), 3);
  });

  test('a failed picture read fails the question; a replaced Ask card is a caught fault', async () => {
    const page = loadPlayer({ answers: { ...READY, ask_content: () => [CONTENTS[1]] } });
    page.setClient({ json: async (path) => { if (path === '/v1/ai/vision') throw Object.assign(new Error('x'), { publicError: { code: 'RATE_LIMITED', message: 'm', retryable: true } }); return {}; } });
    assert.equal((await page.send(ASK({ askAbout: { generation: 3, ids: ['w2'] } }))).reply.error.code, 'RATE_LIMITED');
    assert.deepEqual(page.clientCalls.stream, []);

    const replaced = loadPlayer({ answers: { ...READY, ask_content: () => { throw new Error('This Ask card was replaced by a newer one.'); } } });
    assert.equal((await replaced.send(ASK())).reply.error.code, 'UNKNOWN_ERROR');
    assert.deepEqual(replaced.caught.map((c) => c.code), ['player_handler']);
  });

  test('KELTO_ASK_PEEK answers what the window would give; a refused peek is a fault the card shows as closed', async () => {
    const page = loadPlayer({ answers: { ...READY, ask_peek: ({ id }) => (id === 'w1' ? { kind: 'text', words: 7 } : { kind: 'picture', words: 0 }) } });
    assert.deepEqual((await page.send({ type: 'KELTO_ASK_PEEK', generation: 3, id: 'w1' })).reply, { ok: true, kind: 'text', words: 7 });
    assert.deepEqual((await page.send({ type: 'KELTO_ASK_PEEK', generation: 3, id: 'w2' })).reply, { ok: true, kind: 'picture', words: 0 });
    assert.deepEqual(page.commands('ask_peek')[0], { generation: 3, id: 'w1' });
    const refused = loadPlayer({ answers: { ...READY, ask_peek: () => { throw new Error("That window isn't in the list."); } } });
    assert.equal((await refused.send({ type: 'KELTO_ASK_PEEK', generation: 3, id: 'w9' })).reply.ok, false);
  });
});

describe('KELTO_LLM_CANCEL', () => {
  test('a run the card forgot is stopped at the host: the stream is aborted and counted as cancelled', async () => {
    const page = loadPlayer({ answers: READY });
    const started = deferred();
    page.setClient({
      streamText: (body, onDelta, options) => new Promise((resolve, reject) => {
        onDelta('Part ');
        started.resolve(options.signal);
        options.signal.addEventListener('abort', () => reject(Object.assign(new Error('stopped'), { cancelled: true, publicError: { code: 'UNKNOWN_ERROR', message: 'x', retryable: true } })));
      }),
    });
    const answer = page.send({ type: 'KELTO_LLM_RUN', requestId: 'a1', action: 'summarize', text: 'Some text' });
    const signal = await started.promise;
    assert.equal(signal.aborted, false);
    assert.deepEqual((await page.send({ type: 'KELTO_LLM_CANCEL', requestId: 'a1' })).reply, { ok: true });
    assert.equal(signal.aborted, true);
    await answer;
    assert.deepEqual(page.tracked.at(-1).properties.outcome, 'cancelled');
    // An unknown or finished run changes nothing.
    assert.deepEqual((await page.send({ type: 'KELTO_LLM_CANCEL', requestId: 'a1' })).reply, { ok: true });
    assert.deepEqual(page.caught, []);
  });
});

// A microphone and a media recorder whose data and stop the test drives.
function fakeMedia({ refuse = null } = {}) {
  const made = { streams: [], recorders: [], asks: [] };
  class FakeRecorder {
    constructor(stream) {
      this.stream = stream;
      this.state = 'inactive';
      this.mimeType = 'audio/mp4';
      this.listeners = {};
      made.recorders.push(this);
    }
    addEventListener(type, fn) {
      (this.listeners[type] ??= []).push(fn);
    }
    emit(type, event = {}) {
      for (const fn of this.listeners[type] ?? []) fn(event);
    }
    start() {
      this.state = 'recording';
    }
    stop() {
      this.state = 'inactive';
      queueMicrotask(() => this.emit('stop'));
    }
  }
  const mediaDevices = {
    getUserMedia: async (constraints) => {
      made.asks.push(constraints);
      if (refuse) throw refuse;
      const track = { stopped: false, stop() { this.stopped = true; } };
      const stream = { track, getTracks: () => [track] };
      made.streams.push(stream);
      return stream;
    },
  };
  class FakeBlob {
    constructor(parts, options) {
      this.parts = parts;
      this.type = options?.type;
      this.size = parts.reduce((n, p) => n + (p.size ?? 0), 0);
    }
  }
  return {
    made,
    globals: {
      MediaRecorder: FakeRecorder,
      Blob: FakeBlob,
      navigator: { onLine: true, mediaDevices },
      KeltoAudioClip: { transcodeToWav16k: async (clip) => (clip.size ? 'UklGRg==' : null) },
    },
  };
}

// The page's audio graph: a script processor whose heard frames the test
// hands in, and what reached the clip writer.
function fakeGraph() {
  const made = { contexts: [], sources: [], splitters: [], processors: [], analysers: [], ticks: [], written: [] };
  class FakeContext {
    constructor() {
      this.sampleRate = 48000;
      this.destination = { name: 'destination' };
      this.closed = false;
      made.contexts.push(this);
    }
    createMediaStreamSource(stream) {
      const source = { context: this, stream, outs: [], connect(to) { this.outs.push(to); } };
      made.sources.push(source);
      return source;
    }
    createChannelSplitter(outputs) {
      const splitter = { outputs, outs: [], connect(to, output = 0) { this.outs.push({ to, output }); } };
      made.splitters.push(splitter);
      return splitter;
    }
    createAnalyser() {
      const analyser = {
        level: 0,
        connected: true,
        getFloatTimeDomainData(frame) { frame.fill(this.level); },
        disconnect() { this.connected = false; },
      };
      made.analysers.push(analyser);
      return analyser;
    }
    createScriptProcessor(frame, inputs, outputs) {
      const processor = { frame, inputs, outputs, connect(to) { this.to = to; } };
      made.processors.push(processor);
      return processor;
    }
    createGain() {
      return { gain: { value: 1 }, connect(to) { this.to = to; } };
    }
    close() {
      this.closed = true;
      return Promise.resolve();
    }
  }
  const hear = (...values) => made.processors.at(-1).onaudioprocess({ inputBuffer: { getChannelData: (n) => (n === 0 ? Float32Array.from(values) : null) } });
  const clip = {
    samplesToWav16k: async (samples, rate) => {
      made.written.push({ samples: [...samples], rate });
      return 'UklGRg==';
    },
  };
  const globals = {
    AudioContext: FakeContext,
    KeltoAudioClip: clip,
    KeltoWaveform: { peakLevel: (frame) => frame[0] },
    // The level meter's ticks, run by the test.
    setInterval: (fn) => made.ticks.push(fn),
    clearInterval: (id) => { made.ticks[id - 1] = null; },
  };
  return { made, hear, globals };
}

const dictateStates = (page) => page.delivered.filter((m) => m.type === 'KELTO_DICTATE_STATE').map((m) => (m.state === 'error' ? `error ${m.error.code}` : m.state === 'done' ? `done ${m.text}` : m.state));

describe('dictation', () => {
  test('offered only where the page can record', () => {
    assert.equal(loadPlayer({ answers: READY }).context.KeltoHost.features.dictate, false);
    assert.equal(loadPlayer({ answers: READY, globals: fakeMedia().globals }).context.KeltoHost.features.dictate, true);
  });

  test('refusals before the microphone: Ask or voice input off, not ready', async () => {
    const cases = [
      [{ player_preferences: () => ({ voiceInputEnabled: false }) }, 'DICTATE_DISABLED'],
      [{ player_preferences: () => ({ askEnabled: false }) }, 'DICTATE_DISABLED'],
      [{ privacy_notice: () => ({ signedIn: false, notice: null, problem: null }) }, 'SIGN_IN_REQUIRED'],
    ];
    for (const [answers, code] of cases) {
      const media = fakeMedia();
      const page = loadPlayer({ answers: { ...READY, ...answers }, globals: media.globals });
      assert.equal((await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' })).reply.error.code, code);
      assert.equal(media.made.asks.length, 0);
    }
  });

  test('record, stop, words: the clip goes to /v1/ai/dictate as 16 kHz WAV and the words come back', async () => {
    const media = fakeMedia();
    const page = loadPlayer({ answers: READY, globals: media.globals });
    page.setClient({ json: async () => ({ text: '  what   is the time ' }) });
    assert.deepEqual((await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' })).reply, { ok: true, requestId: 'd1' });
    await settle();
    assert.deepEqual(dictateStates(page), ['recording']);
    assert.deepEqual(plain(media.made.asks), [{ audio: true }]);
    const recorder = media.made.recorders[0];
    recorder.emit('dataavailable', { data: { size: 0 } });
    recorder.emit('dataavailable', { data: { size: 900 } });
    // A stop for an older recording is refused and leaves this one running.
    assert.equal((await page.send({ type: 'KELTO_DICTATE_STOP', requestId: 'old' })).reply.error.code, 'INVALID_REQUEST');
    assert.equal(recorder.state, 'recording');
    assert.deepEqual((await page.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd1' })).reply, { ok: true });
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(page), ['recording', 'done what is the time']);
    assert.deepEqual(page.clientCalls.json, [{ path: '/v1/ai/dictate', options: { method: 'POST', body: { recording: { mimeType: 'audio/wav', base64: 'UklGRg==' } } } }]);
    assert.equal(media.made.streams[0].track.stopped, true, 'the microphone is released');
    assert.deepEqual(page.tracked.at(-1), { event: 'action_run', properties: { action: 'dictate', surface: 'player' } });
  });

  test('nothing recorded is no speech; a refused microphone is blocked; a cancel while writing drops the words', async () => {
    const silent = fakeMedia();
    const page = loadPlayer({ answers: READY, globals: silent.globals });
    await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' });
    await settle();
    await page.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd1' });
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(page), ['recording', 'error DICTATE_NO_SPEECH']);

    const blocked = loadPlayer({ answers: READY, globals: fakeMedia({ refuse: Object.assign(new Error('no'), { name: 'NotAllowedError' }) }).globals });
    assert.equal((await blocked.send({ type: 'KELTO_DICTATE_START', requestId: 'd2' })).reply.ok, true);
    await settle();
    assert.deepEqual(dictateStates(blocked), ['error DICTATE_MIC_BLOCKED']);
    const missing = loadPlayer({ answers: READY, globals: fakeMedia({ refuse: Object.assign(new Error('no'), { name: 'NotFoundError' }) }).globals });
    await missing.send({ type: 'KELTO_DICTATE_START', requestId: 'd3' });
    await settle();
    assert.deepEqual(dictateStates(missing), ['error DICTATE_ERROR']);

    const media = fakeMedia();
    const writing = deferred();
    const late = loadPlayer({ answers: READY, globals: media.globals });
    late.setClient({ json: () => writing.promise });
    await late.send({ type: 'KELTO_DICTATE_START', requestId: 'd4' });
    await settle();
    media.made.recorders[0].emit('dataavailable', { data: { size: 10 } });
    await late.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd4' });
    for (let i = 0; i < 5; i += 1) await settle();
    await late.send({ type: 'KELTO_DICTATE_CANCEL', requestId: 'd4' });
    writing.resolve({ text: 'too late' });
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(late), ['recording']);
  });

  test('where the page has an audio graph the microphone is kept as heard, muted, up to the frame after Done, and nothing heard is no speech', async () => {
    const media = fakeMedia();
    const graph = fakeGraph();
    const page = loadPlayer({ answers: READY, globals: { ...media.globals, ...graph.globals } });
    page.setClient({ json: async () => ({ text: 'hello world' }) });
    await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' });
    await settle();
    assert.equal(media.made.recorders.length, 0, 'no media recorder');
    const processor = graph.made.processors[0];
    assert.equal(processor.to.gain.value, 0);
    assert.equal(processor.to.to.name, 'destination');
    // One graph, one reading of the microphone and its first channel alone
    // feed both the recording and the level line: a second reading, or a
    // second channel mixed in, blurs the sound with a late copy of itself.
    assert.equal(graph.made.contexts.length, 1);
    assert.equal(graph.made.sources.length, 1);
    const [splitter] = graph.made.splitters;
    const [analyser] = graph.made.analysers;
    assert.deepEqual(graph.made.sources[0].outs, [splitter]);
    assert.deepEqual(splitter.outs, [{ to: processor, output: 0 }, { to: analyser, output: 0 }]);
    assert.equal(processor.inputs, 1);
    analyser.level = 0.5;
    for (let i = 0; i < 3; i += 1) graph.made.ticks[0]();
    assert.ok(page.delivered.some((m) => m.type === 'KELTO_DICTATE_LEVEL' && m.levels.includes(0.5)), 'the level line moves');
    graph.hear(0.5, -0.25);
    graph.hear(0.125);
    await page.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd1' });
    await settle();
    assert.deepEqual(dictateStates(page), ['recording'], 'the words said just before Done are still coming in');
    // The frame being filled when Done was pressed holds the last words.
    graph.hear(1);
    graph.hear(2);
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(page), ['recording', 'done hello world']);
    assert.deepEqual(graph.made.written, [{ samples: [0.5, -0.25, 0.125, 1], rate: 48000 }]);
    assert.equal(graph.made.contexts[0].closed, true);
    assert.equal(analyser.connected, false);
    assert.deepEqual(graph.made.ticks, [null], 'the meter stopped');
    assert.equal(media.made.streams[0].track.stopped, true);
    assert.deepEqual(page.clientCalls.json.map((c) => c.options.body.recording), [{ mimeType: 'audio/wav', base64: 'UklGRg==' }]);

    const quiet = fakeGraph();
    const silent = loadPlayer({ answers: READY, globals: { ...fakeMedia().globals, ...quiet.globals } });
    await silent.send({ type: 'KELTO_DICTATE_START', requestId: 'd2' });
    await settle();
    await silent.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd2' });
    // A graph that has stopped running is not waited for longer than a frame.
    await settle();
    silent.clock.advance(1000);
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(silent), ['recording', 'error DICTATE_NO_SPEECH']);
    assert.deepEqual(quiet.made.written, []);

    // A cancel while the last frame comes in drops the recording.
    const dropped = fakeGraph();
    const cancelled = loadPlayer({ answers: READY, globals: { ...fakeMedia().globals, ...dropped.globals } });
    await cancelled.send({ type: 'KELTO_DICTATE_START', requestId: 'd3' });
    await settle();
    dropped.hear(0.5);
    await cancelled.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd3' });
    await cancelled.send({ type: 'KELTO_DICTATE_CANCEL', requestId: 'd3' });
    dropped.hear(0.25);
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(cancelled), ['recording']);
    assert.deepEqual(dropped.made.written, []);
    assert.equal(dropped.made.contexts[0].closed, true);
  });

  test('a stall of the audio graph, exact silence between sounds, is left out of the clip', async () => {
    const graph = fakeGraph();
    const page = loadPlayer({ answers: READY, globals: { ...fakeMedia().globals, ...graph.globals } });
    page.setClient({ json: async () => ({ text: 'hello world' }) });
    await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' });
    await settle();
    const zeros = (n) => new Array(n).fill(0);
    // At 48 kHz a millisecond is 48 samples: a stall of 60 across two frames
    // goes, a pause of 47 stays, as does the silence before and after.
    graph.hear(0, 0, 0.5, ...zeros(50));
    graph.hear(...zeros(10), -0.25, ...zeros(47), 0.125, 0, 0);
    await page.send({ type: 'KELTO_DICTATE_STOP', requestId: 'd1' });
    graph.hear(0);
    for (let i = 0; i < 5; i += 1) await settle();
    assert.deepEqual(dictateStates(page), ['recording', 'done hello world']);
    assert.deepEqual(graph.made.written, [{ samples: [0, 0, 0.5, -0.25, ...zeros(47), 0.125, 0, 0, 0], rate: 48000 }]);
  });

  test('a new recording cancels the one before; the microphone settings open through open_page', async () => {
    const media = fakeMedia();
    const page = loadPlayer({ answers: READY, globals: media.globals });
    await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd1' });
    await settle();
    await page.send({ type: 'KELTO_DICTATE_START', requestId: 'd2' });
    await settle();
    assert.equal(media.made.recorders[0].state, 'inactive');
    assert.equal(media.made.streams[0].track.stopped, true);
    assert.equal(media.made.recorders[1].state, 'recording');
    assert.deepEqual((await page.send({ type: 'KELTO_OPEN_MIC_SETUP' })).reply, { ok: true, opened: true });
    assert.deepEqual(page.commands('open_page'), [{ page: 'microphone' }]);
    const none = loadPlayer({ answers: { ...READY, open_page: () => { throw new Error('no sound settings'); } } });
    assert.deepEqual((await none.send({ type: 'KELTO_OPEN_MIC_SETUP' })).reply, { ok: true, opened: false });
    assert.deepEqual(none.caught, []);
  });
});
