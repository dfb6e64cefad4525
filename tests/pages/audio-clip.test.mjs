// The recording's WAV form (pages/shared/audio-clip.js): the header bytes and
// sample scaling of the writer, and the 16 kHz rendering with a fake offline
// audio context.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const source = readFileSync(new URL('../../pages/shared/audio-clip.js', import.meta.url), 'utf8');

function load(extra = {}) {
  const window = { atob, btoa, ...extra };
  window.globalThis = window;
  const context = vm.createContext(window);
  vm.runInContext(source, context, { filename: 'audio-clip.js' });
  return context.KeltoAudioClip;
}

test('the WAV header is the canonical 44 bytes of 16-bit mono PCM at 16 kHz', () => {
  const bytes = load().wavFromSamples([0, 1, -1, 0.5, -0.5, 2, -2, NaN], 16000);
  const header = Buffer.from(bytes.subarray(0, 44));
  const expected = Buffer.concat([
    Buffer.from('RIFF'), le32(36 + 16), Buffer.from('WAVE'),
    Buffer.from('fmt '), le32(16), le16(1), le16(1), le32(16000), le32(32000), le16(2), le16(16),
    Buffer.from('data'), le32(16),
  ]);
  assert.deepEqual(header, expected);
  const samples = new Int16Array(bytes.slice(44).buffer);
  // Limited to -1..1, then scaled by 32768 below zero and 32767 above.
  assert.deepEqual([...samples], [0, 32767, -32768, 16383, -16384, 32767, -32768, 0]);
});

function le32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32LE(n);
  return b;
}
function le16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16LE(n);
  return b;
}

// An offline context that "decodes" any clip to `seconds` of audio and renders
// a constant level.
function offlineContext(seconds, made) {
  return class {
    constructor(channels, frames, rate) {
      made.push({ channels, frames, rate });
      this.destination = {};
      this.frames = frames;
    }
    async decodeAudioData() {
      return { duration: seconds };
    }
    createBuffer(channels, length, rate) {
      const data = new Float32Array(length);
      made.push({ buffer: [channels, length, rate] });
      return { duration: length / rate, getChannelData: () => data };
    }
    createBufferSource() {
      return { connect() {}, start() {} };
    }
    async startRendering() {
      const data = new Float32Array(this.frames).fill(0.25);
      return { getChannelData: () => data };
    }
  };
}

const clip = (size = 100) => ({ size, arrayBuffer: async () => new ArrayBuffer(size) });

test('a clip of 1.5 s renders 24,000 samples into a WAV with 48,000 bytes of data', async () => {
  const made = [];
  const audioClip = load({ OfflineAudioContext: offlineContext(1.5, made) });
  const wav = Buffer.from(await audioClip.transcodeToWav16k(clip()), 'base64');
  assert.deepEqual(made.at(-1), { channels: 1, frames: 24000, rate: 16000 });
  assert.equal(wav.readUInt32LE(40), 48000);
  assert.equal(wav.length, 44 + 48000);
  assert.equal(wav.readInt16LE(44), Math.trunc(0.25 * 32767));
});

test('no renderer, an empty, huge or endless clip, or a failing decoder give null', async () => {
  const cases = [
    [{}, clip()],
    [{ OfflineAudioContext: offlineContext(1, []) }, clip(0)],
    [{ OfflineAudioContext: offlineContext(1, []) }, clip(17 * 1024 * 1024)],
    [{ OfflineAudioContext: offlineContext(3600, []) }, clip()],
    [{ OfflineAudioContext: offlineContext(Infinity, []) }, clip()],
    [{ OfflineAudioContext: class { decodeAudioData() { return Promise.reject(new Error('EncodingError')); } } }, clip()],
    [{ OfflineAudioContext: offlineContext(1, []) }, null],
  ];
  for (const [globals, given] of cases) {
    assert.equal(await load(globals).transcodeToWav16k(given), null);
  }
});

test('a very short clip still renders one frame', async () => {
  const made = [];
  const wav = Buffer.from(await load({ OfflineAudioContext: offlineContext(0, made) }).transcodeToWav16k(clip()), 'base64');
  assert.equal(made.at(-1).frames, 1);
  assert.equal(wav.readUInt32LE(40), 2);
});

test('samples heard at 44.1 kHz are resampled into a 16 kHz WAV; none, no rate or too long give null', async () => {
  const made = [];
  const audioClip = load({ OfflineAudioContext: offlineContext(0, made) });
  const wav = Buffer.from(await audioClip.samplesToWav16k(new Float32Array(66150), 44100), 'base64');
  assert.deepEqual(made.filter((m) => m.buffer).at(-1).buffer, [1, 66150, 44100]);
  assert.deepEqual(made.at(-1), { channels: 1, frames: 24000, rate: 16000 });
  assert.equal(wav.readUInt32LE(40), 48000);
  const cases = [[new Float32Array(0), 44100], [new Float32Array(10), 0], [new Float32Array(44100 * 301), 44100], [null, 44100]];
  for (const [samples, rate] of cases) assert.equal(await audioClip.samplesToWav16k(samples, rate), null);
  assert.equal(await load({}).samplesToWav16k(new Float32Array(10), 44100), null);
});
