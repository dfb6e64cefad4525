// The card's plain rules: the voice-input session keeper and the dictation
// answer check (shared/voice-input.js), putting dictated words into a box
// (player/dictation.js), the level arithmetic (player/waveform.js), the focus
// view's list update plan (player/focus-view.js), and the preset bar and the
// session stack (player/content-helpers.js).
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';

const context = loadScripts([
  'shared/consent.js', 'shared/settings.js', 'shared/voice-input.js', 'player/dictation.js', 'player/waveform.js',
  'player/focus-view.js', 'player/content-helpers.js',
]);
const V = context.KeltoVoiceInput;
const D = context.KeltoDictation;
const W = context.KeltoWaveform;
const H = context.KeltoContentHelpers;

function keeper({ clip = 'UklGRg==', api = async () => ({ text: 'hello there' }) } = {}) {
  const log = { delivered: [], recorder: [], tracked: [] };
  const voice = V.createVoiceInput({
    record: (id, levels) => log.recorder.push(['record', id, levels]),
    notifyRecorder: (action, id) => log.recorder.push([action, id]),
    clipWav: async () => clip,
    deliver: (message) => log.delivered.push(plain(message)),
    api,
    track: (event, properties) => log.tracked.push([event, plain(properties)]),
  });
  const states = () => log.delivered.filter((m) => m.type === 'KELTO_DICTATE_STATE')
    .map((m) => (m.error ? `error ${m.error.code}` : m.text ? `${m.state} ${m.text}` : m.state));
  return { voice, log, states };
}

const flush = async () => {
  for (let i = 0; i < 6; i += 1) await new Promise((resolve) => setImmediate(resolve));
};

describe('createVoiceInput', () => {
  test('recorder codes map to the Ask box codes; the session ends with the error', () => {
    const cases = [['PRACTICE_MIC_BLOCKED', 'DICTATE_MIC_BLOCKED'], ['PRACTICE_NO_SPEECH', 'DICTATE_NO_SPEECH'], ['MIC_UNAVAILABLE', 'DICTATE_ERROR'], [undefined, 'DICTATE_ERROR']];
    for (const [code, shown] of cases) {
      const { voice, states } = keeper();
      voice.start('d1', '', true);
      voice.onRecordState('d1', 'error', code);
      assert.deepEqual(states(), [`error ${shown}`], String(code));
      assert.equal(voice.busy(), false);
    }
  });

  test('state, levels and words only for the current session; stop and cancel reach the recorder only for it', async () => {
    const { voice, log, states } = keeper();
    voice.start('d1', '', true);
    voice.start('d2', '', true);
    voice.onRecordState('d1', 'recording');
    voice.onLevel('d1', [0.5]);
    voice.onRecordState('d2', 'recording');
    voice.onLevel('d2', 0.25);
    assert.equal(voice.stop('d1'), false);
    assert.equal(voice.stop('d2'), true);
    await voice.onRecording('d2');
    assert.deepEqual(states(), ['recording', 'done hello there']);
    assert.deepEqual(log.delivered.filter((m) => m.type === 'KELTO_DICTATE_LEVEL'), [{ type: 'KELTO_DICTATE_LEVEL', requestId: 'd2', levels: [0.25] }]);
    assert.deepEqual(log.recorder, [['record', 'd1', true], ['record', 'd2', true], ['stop', 'd2']]);
    assert.deepEqual(log.tracked, [['action_run', { action: 'dictate', surface: 'player' }]]);
  });

  test('a cancel while the words are written tells nothing; failures keep their public error', async () => {
    let release;
    const slow = keeper({ api: () => new Promise((resolve) => { release = resolve; }) });
    slow.voice.start('d1', '', true);
    const writing = slow.voice.onRecording('d1');
    await flush();
    slow.voice.cancel('d1');
    release({ text: 'late words' });
    await writing;
    assert.deepEqual(slow.states(), []);
    assert.deepEqual(slow.log.recorder.at(-1), ['cancel', 'd1']);

    const cases = [
      [{ clip: null }, 'DICTATE_ERROR'],
      [{ api: async () => ({ text: '   ' }) }, 'DICTATE_NO_SPEECH'],
      [{ api: async () => 'text' }, 'DICTATE_ERROR'],
      [{ api: async () => { throw Object.assign(new Error('x'), { publicError: { code: 'DICTATE_TOO_LONG', message: 'm', retryable: false } }); } }, 'DICTATE_TOO_LONG'],
      [{ api: async () => { throw new TypeError('boom'); } }, 'DICTATE_ERROR'],
    ];
    for (const [deps, code] of cases) {
      const { voice, states } = keeper(deps);
      voice.start('d1', '', true);
      await voice.onRecording('d1');
      assert.deepEqual(states(), [`error ${code}`], code);
    }
  });

  test('parseDictateResponse collapses white space and cuts to 2,000 characters', () => {
    assert.deepEqual(plain(V.parseDictateResponse({ text: ' a \n b ' })), { ok: true, text: 'a b' });
    assert.equal(V.parseDictateResponse({ text: 'w '.repeat(1500) }).text.length, 2000);
    for (const bad of [null, [], { text: 3 }, 'x']) assert.equal(V.parseDictateResponse(bad).code, 'DICTATE_ERROR');
    assert.equal(V.parseDictateResponse({ text: ' \n ' }).code, 'DICTATE_NO_SPEECH');
  });
});

describe('spliceWords and the clock', () => {
  test('spaces around the words, none before punctuation, the limit kept', () => {
    const cases = [
      ['', 0, 0, ' hello ', 0, 'hello', 5],
      ['one two', 3, 3, 'and', 0, 'one and two', 7],
      ['Is it.', 5, 5, 'true', 0, 'Is it true.', 10],
      ['(x)', 2, 2, 'y', 0, '(x y)', 4],
      ['pick ME now', 5, 7, 'you', 0, 'pick you now', 8],
      ['full', 4, 4, 'more words', 8, 'full mor', 8],
      ['full', 4, 4, 'more', 4, 'full', 4],
      ['kept', 4, 4, '   ', 0, 'kept', 4],
    ];
    for (const [value, start, end, words, limit, expected, caret] of cases) {
      assert.deepEqual(plain(D.spliceWords(value, start, end, words, limit)), { value: expected, caret }, `${value}|${words}`);
    }
    assert.deepEqual(['0:00', '1:45', '2:00', '0:00'], [D.formatClock(0.4), D.formatClock(105), D.formatClock(120.9), D.formatClock(-3)]);
  });

  test('level arithmetic', () => {
    assert.equal(W.peakLevel([0.1, -0.7, NaN, 2]), 1);
    assert.equal(W.peakLevel([0.1, -0.7, NaN]), 0.7);
    assert.equal(W.peakLevel(null), 0);
    assert.deepEqual(plain(W.pushLevels([0.1, 0.2], [0.3, Infinity, 7, -1], 3)), [0.3, 1, 0]);
    assert.deepEqual(plain(W.pushLevels([], 0.5, 'x')), [0.5]);
    assert.equal(W.pushLevels(new Array(200).fill(0.1), [], undefined).length, 160);
    assert.equal(W.emphasize(0.25, 0.5), 0.5);
    assert.equal(W.emphasize(2), 1);
    assert.deepEqual([W.barHeight(0, 10, 2), W.barHeight(1, 10, 2), W.barHeight(0.5, 10, 20), W.barHeight(0.5, -1, 1)], [2, 10, 10, 0]);
  });
});

describe('the focus view list and the card helpers', () => {
  test('planUpdate: a role change rebuilds from there, changed texts repaint in place', () => {
    const turns = (...specs) => specs.map(([role, text]) => ({ role, text }));
    const cases = [
      [turns(['user', 'q'], ['model', 'a']), turns(['user', 'q'], ['model', 'ab']), { removeFrom: 2, repaint: [1], append: 0 }],
      [turns(['user', 'q'], ['model', 'a']), turns(['user', 'q'], ['model', 'a'], ['user', 'q2']), { removeFrom: 2, repaint: [], append: 1 }],
      [turns(['user', 'q'], ['model', 'a']), turns(['user', 'q'], ['user', 'q2']), { removeFrom: 1, repaint: [], append: 1 }],
      [turns(['user', 'q'], ['model', 'a'], ['user', 'x']), turns(['user', 'q2']), { removeFrom: 1, repaint: [0], append: 0 }],
      [[], turns(['user', 'q']), { removeFrom: 0, repaint: [], append: 1 }],
    ];
    for (const [shown, next, plan] of cases) assert.deepEqual(plain(context.KeltoFocusView.planUpdate(shown, next)), plan);
  });

  test('the preset bar: Fix writing first with Replace, switches, and custom actions not meant for one word', () => {
    const settings = {
      llmActions: { explain: false },
      llmCustomActions: [{ id: 'a', label: 'Word', scope: 'word' }, { id: 'b', label: 'Both', scope: 'both' }, { id: 'c', label: 'Bare' }, { id: 'd', label: ' ' }],
    };
    assert.deepEqual(plain(H.aiActionList(settings, true)).map((a) => a.label), ['Fix writing', 'Summarize', 'Translate', 'Both', 'Bare']);
    assert.deepEqual(plain(H.aiActionList({}, false)).map((a) => a.id), ['summarize', 'translate', 'explain', 'correct']);
  });

  test('the session stack: a dive from the middle drops what came after; the thirteenth drops the root', () => {
    let made = plain(H.diveStack([], -1, 'root', 's1'));
    assert.deepEqual(made, { stack: ['root', 's1'], cursor: 1 });
    for (const next of ['s2', 's3', 's4']) made = plain(H.diveStack(made.stack, made.cursor, made.stack[made.cursor], next));
    const back = plain(H.stepStack(made.stack, made.cursor, 's4*', -1));
    const back2 = plain(H.stepStack(back.stack, back.cursor, 's3*', -1));
    assert.deepEqual(back2, { stack: ['root', 's1', 's2', 's3*', 's4*'], cursor: 2, target: 's2' });
    assert.deepEqual(plain(H.diveStack(back2.stack, back2.cursor, 's2*', 'new')), { stack: ['root', 's1', 's2*', 'new'], cursor: 3 });
    assert.equal(H.stepStack(back2.stack, 0, 'x', -1), null);
    made = { stack: [], cursor: -1 };
    for (let i = 1; i <= 13; i += 1) made = plain(H.diveStack(made.stack, made.cursor, made.stack[made.cursor] ?? 'root', `s${i}`));
    assert.equal(made.stack.length, 12);
    assert.deepEqual([made.stack[0], made.stack.at(-1), made.cursor], ['s2', 's13', 11]);
  });

  test('labels, quotes and highlighted text are normalised', () => {
    assert.equal(H.sessionLabel('  a\n\tb  '), 'a b');
    assert.equal(H.sessionLabel('x'.repeat(40)), `${'x'.repeat(32)}\u2026`);
    assert.equal(H.focusQuote(' long '.repeat(100)).length, 280);
    assert.equal(H.normalizeSelectionText(' a\u00a0 b \r\n\r\n\r\n\n c\t d '), 'a b\n\nc d');
  });
});
