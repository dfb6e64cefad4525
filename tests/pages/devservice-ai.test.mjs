// The development service's AI paths and report paths as the player window's
// pages call them: real speech with an alignment that matches its audio, text
// streamed as events, picture reading, dictation, and the limits on all of them.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { ChildFailure, runChild } from '../../tools/devservice/media.mjs';
import { startDevService } from './devservice-tools.mjs';

let service;
let token;
const work = mkdtempSync(path.join(tmpdir(), 'corvanth-devservice-ai-'));
before(async () => {
  service = await startDevService();
  token = await service.token();
});
after(async () => {
  await service?.stop();
  rmSync(work, { recursive: true, force: true });
});

async function post(p, body, { raw = false, bearer = token } = {}) {
  const headers = { 'Content-Type': 'application/json' };
  if (bearer) headers.Authorization = `Bearer ${bearer}`;
  return fetch(service.base + p, { method: 'POST', headers, body: raw ? body : JSON.stringify(body) });
}
async function problem(response) {
  return [response.status, (await response.json()).code];
}

// 16-bit mono PCM samples and the rate of a canonical WAV file.
function readWav(bytes) {
  assert.equal(bytes.toString('latin1', 0, 4), 'RIFF');
  let at = 12;
  let rate = 0;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString('latin1', at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    if (id === 'fmt ') rate = bytes.readUInt32LE(at + 12);
    if (id === 'data') {
      const data = bytes.subarray(at + 8, at + 8 + size);
      return { rate, samples: new Int16Array(data.buffer.slice(data.byteOffset, data.byteOffset + data.length)) };
    }
    at += 8 + size + (size % 2);
  }
  throw new Error('no data chunk');
}
function wavFile(samples, rate) {
  const data = Buffer.from(samples.buffer, samples.byteOffset, samples.byteLength);
  const header = Buffer.alloc(44);
  header.write('RIFF', 0, 'latin1');
  header.writeUInt32LE(36 + data.length, 4);
  header.write('WAVEfmt ', 8, 'latin1');
  header.writeUInt32LE(16, 16);
  header.writeUInt16LE(1, 20);
  header.writeUInt16LE(1, 22);
  header.writeUInt32LE(rate, 24);
  header.writeUInt32LE(rate * 2, 28);
  header.writeUInt16LE(2, 32);
  header.writeUInt16LE(16, 34);
  header.write('data', 36, 'latin1');
  header.writeUInt32LE(data.length, 40);
  return Buffer.concat([header, data]);
}
function rms(samples, rate, from, to) {
  const first = Math.max(0, Math.floor(from * rate));
  const last = Math.min(samples.length, Math.floor(to * rate));
  let sum = 0;
  for (let i = first; i < last; i++) sum += samples[i] * samples[i];
  return Math.sqrt(sum / Math.max(1, last - first));
}
// The events of a text/event-stream body, as the pages' parser reads them.
function sseEvents(text) {
  return text
    .replace(/\r\n?/g, '\n')
    .split('\n\n')
    .filter((frame) => frame.trim() !== '')
    .map((frame) => {
      let event = 'message';
      const data = [];
      for (const line of frame.split('\n')) {
        if (line.startsWith('event:')) event = line.slice(6).trim();
        if (line.startsWith('data:')) data.push(line.slice(5).replace(/^ /, ''));
      }
      return { event, data: JSON.parse(data.join('\n')) };
    });
}

test('every AI and report path wants a live bearer token', async () => {
  const paths = ['/v1/ai/speech', '/v1/ai/text', '/v1/ai/vision', '/v1/ai/dictate', '/v1/events', '/v1/client-errors'];
  for (const p of paths) {
    for (const bearer of [null, 'made-up-token']) {
      assert.deepEqual(await problem(await post(p, {}, { bearer })), [401, 'UNAUTHENTICATED'], `${p} with ${bearer}`);
    }
  }
});

describe('speech', () => {
  test('real MP3 whose alignment covers every character in order and matches the audio', async () => {
    const text = 'Alpha. Bravo, Charlie delta.';
    const response = await post('/v1/ai/speech', { text, quality: 'standard', settings: { speed: 1 } });
    assert.equal(response.status, 200);
    const { audioBase64, alignment } = await response.json();
    const mp3 = Buffer.from(audioBase64, 'base64');
    // An MPEG audio frame header, and no info frame: it decodes to no samples,
    // which GStreamer's mpg123 decoder answers with a critical warning.
    assert.equal(mp3[0], 0xff);
    assert.equal(mp3[1] & 0xe0, 0xe0);
    assert.ok(!mp3.includes(Buffer.from('Xing')) && !mp3.includes(Buffer.from('Info')), 'an info frame');
    const file = path.join(work, 'speech.mp3');
    writeFileSync(file, mp3);
    // lame's decoder gives the encoder's delay back, which the times include.
    execFileSync('lame', ['--quiet', '--decode', file, path.join(work, 'speech.wav')]);
    const { rate, samples } = readWav(readFileSync(path.join(work, 'speech.wav')));
    const duration = samples.length / rate;
    assert.ok(duration > 1 && duration < 10, `duration ${duration}`);

    assert.equal(alignment.characters.join(''), text);
    assert.equal(alignment.startSeconds.length, text.length);
    assert.equal(alignment.endSeconds.length, text.length);
    for (let i = 0; i < text.length; i++) {
      assert.equal(alignment.characters[i].length, 1);
      assert.ok(alignment.startSeconds[i] >= (alignment.startSeconds[i - 1] ?? 0), `start ${i} goes back`);
      assert.ok(alignment.endSeconds[i] >= alignment.startSeconds[i], `end ${i} before its start`);
    }
    assert.ok(alignment.endSeconds.at(-1) <= duration + 0.001, `ends at ${alignment.endSeconds.at(-1)} after ${duration}`);
    // Words after a pause start where the sound starts again.
    for (const word of ['Bravo', 'Charlie']) {
      const start = alignment.startSeconds[text.indexOf(word)];
      const before = rms(samples, rate, start - 0.12, start - 0.02);
      const during = rms(samples, rate, start + 0.02, start + 0.25);
      assert.ok(during > 4 * before + 50, `${word} at ${start}: ${before} before, ${during} after`);
    }
    rmSync(file, { force: true });
  });

  test('characters beyond ASCII and the plane are one entry each; slower speech is longer', async () => {
    const text = 'Café 🙂 ok';
    const answers = [];
    for (const speed of [0.7, 1.2]) {
      const response = await post('/v1/ai/speech', { text, settings: { speed } });
      assert.equal(response.status, 200);
      answers.push(await response.json());
    }
    assert.deepEqual(answers[0].alignment.characters, Array.from(text));
    const end = (answer) => answer.alignment.endSeconds.at(-1);
    assert.ok(end(answers[0]) > end(answers[1]), `${end(answers[0])} at 0.7, ${end(answers[1])} at 1.2`);
  });

  test('refusals', async () => {
    const cases = [
      [{ text: '   ' }, 400, 'VALIDATION_FAILED'],
      [{ text: 'x'.repeat(5001) }, 400, 'INPUT_TOO_LONG'],
      [{ text: 'hi', settings: { speed: 3 } }, 400, 'VALIDATION_FAILED'],
      [{ text: 'hi', quality: 'golden' }, 400, 'VALIDATION_FAILED'],
      [['hi'], 400, 'VALIDATION_FAILED'],
      [{ text: 'x'.repeat(70_000) }, 413, 'PAYLOAD_TOO_LARGE'],
    ];
    for (const [body, status, code] of cases) {
      assert.deepEqual(await problem(await post('/v1/ai/speech', body)), [status, code], JSON.stringify(body).slice(0, 60));
    }
    assert.deepEqual(await problem(await post('/v1/ai/speech', '{"text":', { raw: true })), [400, 'BAD_REQUEST']);
  });
});

describe('text', () => {
  const cases = [
    [{ feature: 'summarize', text: 'The cat sat down.  It was happy!' }, 'Summary (Corvanth development service): The cat sat down. (7 words in all)'],
    [{ feature: 'translate', text: 'one two three', language: 'French' }, 'Translation into French (Corvanth development service; the words in reverse order, not a translation): three two one'],
    [{ feature: 'translate', text: 'one two' }, 'Translation into English (Corvanth development service; the words in reverse order, not a translation): two one'],
    [{ feature: 'explain', text: 'Short words. Extraordinary ones!' }, 'Explanation (Corvanth development service): the text has 4 words in 2 sentences; its longest word is "Extraordinary".'],
    [{ feature: 'correct', text: 'i  think so. and   you' }, 'Corrected by the Corvanth development service: I think so. And you.'],
    [{ feature: 'custom', messages: [{ role: 'user', text: 'Make it rhyme' }] }, 'Custom action (Corvanth development service): the instruction has 13 characters and begins "Make it rhyme".'],
    [
      { feature: 'ask', messages: [{ role: 'user', text: 'Why?\n\nSelected text:' }, { role: 'assistant', text: 'Because.' }, { role: 'user', text: 'Really?' }] },
      'Answer (Corvanth development service): you asked "Really?" after 2 earlier messages.',
    ],
    [
      { feature: 'ask', messages: [{ role: 'user', text: 'Which is newer?' }], sources: [{ label: 'Mail', kind: 'text', text: 'a', cut: false }, { label: 'Notes', kind: 'text', text: 'b', cut: true }] },
      'Answer (Corvanth development service): you asked "Which is newer?", about Mail, Notes.',
    ],
  ];

  test('streams the transform in several deltas, then done', async () => {
    for (const [body, answer] of cases) {
      const response = await post('/v1/ai/text', body);
      assert.equal(response.status, 200, body.feature);
      assert.equal(response.headers.get('content-type'), 'text/event-stream; charset=utf-8');
      const events = sseEvents(await response.text());
      const deltas = events.filter((event) => event.event === 'delta');
      assert.ok(deltas.length >= 2, `${body.feature}: ${deltas.length} deltas`);
      assert.equal(deltas.map((event) => event.data.text).join(''), answer);
      assert.deepEqual(events.at(-1), { event: 'done', data: { creditsCharged: 1 } });
    }
  });

  test('the same answer however the stream is cut', async () => {
    const [body, answer] = cases[0];
    for (const plan of [{ bytes: 1, delayMs: 0 }, { bytes: 9, crlf: true, delayMs: 1 }]) {
      await service.control('POST', '/control/chunks', { path: '/v1/ai/text', ...plan });
      const events = sseEvents(await (await post('/v1/ai/text', body)).text());
      assert.equal(events.filter((e) => e.event === 'delta').map((e) => e.data.text).join(''), answer, JSON.stringify(plan));
    }
    await service.control('DELETE', '/control/chunks');
  });

  test('refusals', async () => {
    const user = (text) => ({ role: 'user', text });
    const refusals = [
      [{ feature: 'poem', text: 'x' }, 400, 'UNKNOWN_FEATURE'],
      [{ feature: 'summarize', text: '\n ' }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'summarize', text: 'x'.repeat(5001) }, 400, 'INPUT_TOO_LONG'],
      [{ feature: 'translate', text: 'x', language: 'y'.repeat(61) }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'ask', messages: [] }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'ask', messages: Array.from({ length: 41 }, () => user('q')) }, 400, 'TOO_MANY_TURNS'],
      [{ feature: 'ask', messages: [user('q'), { role: 'assistant', text: 'a' }] }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'ask', messages: [{ role: 'system', text: 'q' }] }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'custom', messages: [user('a'), user('b')] }, 400, 'VALIDATION_FAILED'],
      [{ feature: 'summarize', text: 'x'.repeat(1_100_000) }, 413, 'PAYLOAD_TOO_LARGE'],
    ];
    for (const [body, status, code] of refusals) {
      assert.deepEqual(await problem(await post('/v1/ai/text', body)), [status, code], JSON.stringify(body).slice(0, 80));
    }
  });
});

describe('vision', () => {
  const png = (width, height) => {
    const bytes = Buffer.alloc(33);
    Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(bytes);
    bytes.writeUInt32BE(13, 8);
    bytes.write('IHDR', 12, 'latin1');
    bytes.writeUInt32BE(width, 16);
    bytes.writeUInt32BE(height, 20);
    return bytes;
  };
  const image = (mimeType, bytes) => ({ image: { mimeType, base64: bytes.toString('base64') } });

  test('reads the word in a picture', async () => {
    const picture = execFileSync('/usr/bin/convert', ['-size', '420x120', 'xc:white', '-font', 'DejaVu-Sans', '-pointsize', '56', '-fill', 'black', '-annotate', '+20+85', 'Harbour', 'png:-']);
    const response = await post('/v1/ai/vision', image('image/png', picture));
    assert.equal(response.status, 200);
    const { text } = await response.json();
    assert.match(text, /Harbour/);
  });

  test('refusals', async () => {
    const cases = [
      [image('image/png', png(30_000, 30_000)), 413, 'INPUT_TOO_LONG'],
      [image('image/png', png(8000, 8000)), 413, 'INPUT_TOO_LONG'],
      [image('image/gif', Buffer.from('GIF89a')), 400, 'VALIDATION_FAILED'],
      [image('image/png', Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16])), 400, 'VALIDATION_FAILED'],
      [{ image: { mimeType: 'image/png', base64: 'not base64!' } }, 400, 'VALIDATION_FAILED'],
      [{ image: 'x' }, 400, 'VALIDATION_FAILED'],
      [{ image: { mimeType: 'image/png', base64: 'A'.repeat(16 * 1024 * 1024) } }, 413, 'PAYLOAD_TOO_LARGE'],
    ];
    for (const [body, status, code] of cases) {
      assert.deepEqual(await problem(await post('/v1/ai/vision', body)), [status, code], JSON.stringify(body).slice(0, 80));
    }
  });
});

describe('dictation', () => {
  const recording = (wav) => ({ recording: { mimeType: 'audio/wav', base64: wav.toString('base64') } });

  test('writes down a spoken phrase', async () => {
    const spoken = path.join(work, 'spoken.wav');
    const wav16 = path.join(work, 'spoken16.wav');
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '150', '-w', spoken, 'what is the time']);
    execFileSync('sox', [spoken, '-r', '16000', '-c', '1', '-b', '16', wav16]);
    const response = await post('/v1/ai/dictate', recording(readFileSync(wav16)));
    assert.equal(response.status, 200);
    // The recogniser is not sure of espeak-ng's voice; the first words it hears well.
    assert.match((await response.json()).text, /\bwhat is\b/i);
  });

  test('refusals', async () => {
    const silence = (seconds, rate) => wavFile(new Int16Array(Math.round(seconds * rate)), rate);
    const cases = [
      [recording(silence(1, 22050)), 400, 'RECORDING_UNREADABLE'],
      [recording(Buffer.from('RIFF....WAVEjunk')), 400, 'RECORDING_UNREADABLE'],
      [recording(silence(121, 16000)), 413, 'RECORDING_TOO_LONG'],
      [recording(silence(1, 16000)), 422, 'NO_SPEECH'],
      [{ recording: { mimeType: 'audio/ogg', base64: 'AAAA' } }, 400, 'VALIDATION_FAILED'],
      [{ recording: { mimeType: 'audio/wav', base64: 'A'.repeat(9 * 1024 * 1024) } }, 413, 'PAYLOAD_TOO_LARGE'],
    ];
    for (const [body, status, code] of cases) {
      assert.deepEqual(await problem(await post('/v1/ai/dictate', body)), [status, code], JSON.stringify(body).slice(0, 80));
    }
  });
});

test('usage events and error reports are kept for tests, within their limits', async () => {
  await service.control('DELETE', '/control/received');
  assert.equal((await post('/v1/events', { events: [{ event: 'player_opened', at: 1 }] })).status, 204);
  assert.equal((await post('/v1/client-errors', { device: { os: 'linux' }, reports: [{ code: 'player_handler' }] })).status, 204);
  const cases = [
    ['/v1/events', { events: Array.from({ length: 101 }, () => ({})) }],
    ['/v1/events', { events: ['text'] }],
    ['/v1/client-errors', { reports: [] }],
    ['/v1/client-errors', { device: {}, reports: Array.from({ length: 51 }, () => ({})) }],
  ];
  for (const [p, body] of cases) assert.deepEqual(await problem(await post(p, body)), [400, 'VALIDATION_FAILED'], p);
  // Nesting is limited before anything is kept (what is kept is written out again).
  const deep = `{"events":[${'['.repeat(100_000)}${']'.repeat(100_000)}]}`;
  assert.deepEqual(await problem(await post('/v1/events', deep, { raw: true })), [400, 'BAD_REQUEST']);
  assert.deepEqual((await service.control('GET', '/control/received')).body.received, {
    events: [{ event: 'player_opened', at: 1 }],
    clientErrors: [{ device: { os: 'linux' }, code: 'player_handler' }],
  });
});

describe('child processes', () => {
  const table = [
    ['sleep', ['30'], { timeoutMs: 200, maxOutput: 100 }, /took longer than 200 ms/],
    ['yes', [], { timeoutMs: 10_000, maxOutput: 1000 }, /wrote more than 1000 bytes/],
    ['false', [], { timeoutMs: 10_000, maxOutput: 100 }, /ended with status 1/],
    ['/nonexistent/program', [], { timeoutMs: 10_000, maxOutput: 100 }, /did not start/],
    // The client went away: its work stops.
    ['sleep', ['30'], { timeoutMs: 10_000, maxOutput: 100, signal: AbortSignal.timeout(100) }, /not wanted any more/],
  ];
  for (const [command, args, options, message] of table) {
    test(`${command}: refused with a reason`, async () => {
      await assert.rejects(runChild(command, args, options), (error) => error instanceof ChildFailure && message.test(error.message));
    });
  }
  test('arguments reach the child as they are, never through a shell', async () => {
    const { stdout } = await runChild('printf', ['%s|', '$(id)', 'a b;c'], { timeoutMs: 10_000, maxOutput: 100 });
    assert.equal(stdout.toString(), '$(id)|a b;c|');
  });
});
