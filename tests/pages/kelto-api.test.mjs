// pages/shared/kelto-api.js: API failures to public errors, the event-stream
// parser fed in arbitrary pieces (CR LF split across pieces included), the
// bounds on frames and JSON nesting, the voice list, and the speech answer.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { loadScripts, plain } from './page-scripts.mjs';

const context = loadScripts(['shared/consent.js', 'shared/settings.js', 'shared/kelto-api.js'], { atob });
const A = context.KeltoApi;

test('publicErrorFromApi: the code table first, then the status', () => {
  const codeRows = [
    ['UNAUTHENTICATED', 'SIGN_IN_REQUIRED'], ['ACCOUNT_DELETED', 'ACCOUNT_UNAVAILABLE'],
    ['INSUFFICIENT_CREDITS', 'OUT_OF_CREDITS'], ['FEATURE_NOT_IN_PLAN', 'PLAN_REQUIRED'],
    ['INPUT_TOO_LONG', 'INPUT_TOO_LONG'], ['TOO_MANY_TURNS', 'CONVERSATION_TOO_LONG'],
    ['RATE_LIMITED', 'RATE_LIMITED'], ['PROVIDER_UNAVAILABLE', 'AI_BUSY'], ['PROVIDER_REJECTED', 'LLM_INVALID'],
    ['VALIDATION_FAILED', 'INVALID_REQUEST'], ['BAD_REQUEST', 'INVALID_REQUEST'], ['UNKNOWN_FEATURE', 'INVALID_REQUEST'],
    ['WRONG_CAPABILITY', 'INVALID_REQUEST'], ['NO_SPEECH', 'DICTATE_NO_SPEECH'],
    ['RECORDING_TOO_LONG', 'DICTATE_TOO_LONG'], ['RECORDING_UNREADABLE', 'DICTATE_ERROR'],
  ];
  assert.equal(Object.keys(A.API_ERROR_CODES).length, 16);
  for (const [apiCode, code] of codeRows) assert.equal(A.publicErrorFromApi(200, { code: apiCode }).code, code, apiCode);
  const cases = [
    [402, { code: 'INSUFFICIENT_CREDITS', detail: 'x' }, 'OUT_OF_CREDITS'],
    [402, null, 'OUT_OF_CREDITS'],
    [409, { code: 'SOMETHING_NEW' }, 'INVALID_REQUEST'],
    [404, { code: 'RATE_LIMITED' }, 'RATE_LIMITED'],
    [401, undefined, 'SIGN_IN_REQUIRED'], [403, {}, 'PLAN_REQUIRED'], [413, 'text', 'INPUT_TOO_LONG'],
    [429, [], 'RATE_LIMITED'], [500, null, 'AI_BUSY'], [599, null, 'AI_BUSY'], [400, null, 'INVALID_REQUEST'],
    [499, null, 'INVALID_REQUEST'], [302, null, 'UNKNOWN_ERROR'], [600, null, 'UNKNOWN_ERROR'], [0, null, 'UNKNOWN_ERROR'],
    [503, { code: 'toString' }, 'AI_BUSY'],
    [503, { code: ['NO_SPEECH'] }, 'DICTATE_NO_SPEECH'],  // the code is taken as text
    [503, Object.create({ code: 'NO_SPEECH' }), 'AI_BUSY'],  // an inherited code is not the problem's
  ];
  for (const [status, problem, code] of cases) {
    assert.equal(A.publicErrorFromApi(status, problem).code, code, `${status} ${JSON.stringify(problem)}`);
  }
  assert.doesNotMatch(A.publicErrorFromApi(400, { code: 'X', detail: 'secret detail' }).message, /secret/);
});

// Feeds the text in the given pieces and answers the events seen.
function parse(pieces) {
  const events = [];
  const parser = A.createSseParser((name, data) => events.push([name, plain(data)]));
  for (const piece of pieces) parser.push(piece);
  parser.flush();
  return events;
}

// Every way of cutting text into three pieces.
function* threeWays(text) {
  for (let i = 0; i <= text.length; i += 1) {
    for (let j = i; j <= text.length; j += 1) yield [text.slice(0, i), text.slice(i, j), text.slice(j)];
  }
}

describe('createSseParser', () => {
  const DELTA = [['delta', { text: 'Hé' }]];

  test('a frame split across three pieces at any points gives one event, with LF, CR LF or CR line ends', () => {
    for (const end of ['\n', '\r\n', '\r']) {
      const frame = `event: delta${end}data: {"text":"Hé"}${end}${end}`;
      for (const pieces of threeWays(frame)) assert.deepEqual(parse(pieces), DELTA, JSON.stringify({ end, pieces }));
    }
  });

  test('a CR LF pair split between pieces is one line end, not an empty line', () => {
    // Were the LF after the CR counted again, "event" and "data" would be two frames.
    assert.deepEqual(parse(['event: delta\r', '\ndata: {"text":"Hé"}\r', '\n\r', '\n']), DELTA);
  });

  const cases = [
    ['a last frame without an empty line is handled at flush', ['data: {"a":1}'], [['message', { a: 1 }]]],
    ['data lines join with LF; one leading space goes; the last event line counts',
      ['event: one\nevent:  two \ndata:[1,\ndata:  2]\n\n'], [['two', [1, 2]]]],
    ['comments, id and retry lines are ignored; a frame without data is dropped',
      [': hello\nid: 7\nretry: 10\n\nevent: x\n\ndata: 3\n\n'], [['message', 3]]],
    ['a frame whose data is not JSON is skipped and the stream goes on',
      ['data: {broken\n\ndata: "ok"\n\n'], [['message', 'ok']]],
    ['garbage without frames gives nothing', ['\u0000\u0001 nothing useful \r\r\r', 'more garbage'], []],
    ['JSON nested past the limit is skipped like text that is not JSON',
      [`data: ${'['.repeat(65)}${']'.repeat(65)}\n\ndata: ${'['.repeat(64)}${']'.repeat(64)}\n\n`],
      [['message', JSON.parse('['.repeat(64) + ']'.repeat(64))]]],
    ['brackets inside strings do not count as nesting', [`data: {"t":"${'['.repeat(100)}"}\n\n`], [['message', { t: '['.repeat(100) }]]],
  ];
  for (const [name, pieces, expected] of cases) test(name, () => assert.deepEqual(parse(pieces), expected));

  test('a frame past the size limit is skipped to its end; the next frame is read', () => {
    const huge = `data: "${'x'.repeat(A.MAX_SSE_FRAME + 10)}"\n\n`;
    const pieces = [];
    for (let i = 0; i < huge.length; i += 65536) pieces.push(huge.slice(i, i + 65536));
    // Sizes only: a failure must not print a megabyte.
    const sizes = (events) => events.map(([name, data]) => [name, typeof data === 'string' ? data.length : data]);
    assert.deepEqual(sizes(parse([...pieces, 'data: 1\n\n'])), [['message', 1]]);
    assert.deepEqual(sizes(parse([huge, 'data: 2\n\n'])), [['message', 2]]);
    // One that never ends is dropped at flush, not handled.
    assert.deepEqual(sizes(parse([`data: "${'x'.repeat(A.MAX_SSE_FRAME + 10)}`])), []);
  });

  test('the limit counts the frame itself, wherever the stream is cut around its end', () => {
    for (const extra of [-1, 0, 1]) {
      const length = A.MAX_SSE_FRAME + extra;
      const expected = extra <= 0 ? [['message', 1], ['message', 2]] : [['message', 2]];
      for (const end of ['\n', '\r\n', '\r']) {
        // A frame of exactly `length` characters once its line ends are read
        // (a comment makes it long, so the test does not parse a megabyte of JSON).
        const frame = `: ${'x'.repeat(length - 10)}${end}data: 1`;
        assert.equal(frame.length - end.length + 1, length);
        const text = `${frame}${end}${end}data: 2${end}${end}`;
        // Every cut from just before the frame's last character to just after its end.
        for (let cut = frame.length - 1; cut <= frame.length + 2 * end.length; cut += 1) {
          const got = parse([text.slice(0, cut), text.slice(cut)]);
          assert.deepEqual(got, expected, `frame ${extra >= 0 ? '+' : ''}${extra}, ${JSON.stringify(end)}, cut at ${cut - frame.length}`);
        }
        // And at flush, when the stream ends with the frame's own line end.
        assert.deepEqual(parse([`${frame}${end}`]), extra <= 0 ? [['message', 1]] : [], `flush ${extra} ${JSON.stringify(end)}`);
      }
    }
  });
});

test('sanitizeApiVoices', () => {
  const id = 'Voice12345';
  const cases = [
    ['no voices list', { items: [] }, []],
    ['not an object', [{ voiceId: id }], []],
    ['a short id is dropped', { voices: [{ voiceId: 'abc', name: 'A' }] }, []],
    ['an id with other characters is dropped', { voices: [{ voiceId: 'Voice-12345' }, { voiceId: 'V'.repeat(41) }] }, []],
    ['a blank name shows the id', { voices: [{ voiceId: id, name: '   ' }] }, [{ voiceId: id, name: id, description: '' }]],
    ['labels give the description in their order',
      { voices: [{ voiceId: id, name: ' Ann ', labels: { gender: 'female', accent: ' British ', age: '', other: 'x' } }] },
      [{ voiceId: id, name: 'Ann', description: 'British \u00b7 female' }]],
    ['long names and descriptions are cut',
      { voices: [{ voiceId: id, name: 'n'.repeat(150), labels: { description: 'd'.repeat(200) } }] },
      [{ voiceId: id, name: 'n'.repeat(100), description: 'd'.repeat(120) }]],
  ];
  for (const [name, payload, expected] of cases) assert.deepEqual(plain(A.sanitizeApiVoices(payload)), expected, name);
  const many = { voices: Array.from({ length: 600 }, (_, i) => ({ voiceId: `Voice${String(i).padStart(6, '0')}` })) };
  assert.equal(A.sanitizeApiVoices(many).length, 500);
});

test('the speech answer: unreadable shapes, missing alignment lists, and base64 that does not decode', () => {
  assert.equal(A.speechPayloadFromApi(null), null);
  assert.equal(A.speechPayloadFromApi({ audioBase64: 5 }), null);
  assert.deepEqual(plain(A.speechPayloadFromApi({ audioBase64: 'AAAA', alignment: { characters: 'x', startSeconds: [1] } })),
    { audioBase64: 'AAAA', alignment: { characters: [], startSeconds: [1], endSeconds: [] } });
  const bytes = (text) => { const got = A.bytesFromBase64(text); return got && [...got]; };
  const cases = [
    ['AAEC', [0, 1, 2]], ['AAE=', [0, 1]], ['AA==', [0]], ['/+8=', [255, 239]],
    ['', null], ['AAE', null], ['AA=A', null], ['A===', null], ['AA E', null], ['AA-_', null], ['AAEC\n', null], [7, null],
  ];
  for (const [text, expected] of cases) assert.deepEqual(bytes(text), expected, JSON.stringify(text));
});

test('the speech request body: key order, voice only when chosen, app only when allowed', () => {
  const body = (config, context) => plain(A.speechRequestBody('Hello', config, context));
  assert.deepEqual(Object.keys(body({ voiceId: 'v1', voiceQuality: 'premium', speed: 2 }, { app: { name: 'Writer', title: 'Doc' } })),
    ['text', 'voiceId', 'quality', 'settings', 'app']);
  assert.deepEqual(body({ voiceId: 'v1', voiceQuality: 'premium', speed: 2, playbackRate: 2, volume: 0 }, { app: { name: 'Writer', title: 'Doc' } }),
    { text: 'Hello', voiceId: 'v1', quality: 'premium', settings: { speed: 1.2 }, app: { name: 'Writer', title: 'Doc' } });
  assert.deepEqual(body({}, { private: true, app: null }), { text: 'Hello', quality: 'standard', settings: { speed: 1 } });
  assert.deepEqual(body({}, { app: { name: 'Writer' } }).app, { name: 'Writer' });
});
