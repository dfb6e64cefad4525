// A fuzz loop for the player page's event-stream parser (KeltoApi's
// createSseParser), which reads the Kelto API's streamed answers: streams
// grown from the seeds in corpus/event_stream/ by random edits, fed in random
// pieces, must give the events of the whole stream fed at once, and those
// must be the events of a plain reference reading (blank-line frames, at most
// MAX_SSE_FRAME characters each, JSON nested at most 64 deep).
//
//   node tests/fuzz/event_stream_fuzz.mjs [--seconds N] [--seed S] [--out DIR]
//
// Prints one line; on a finding writes the stream and its pieces to
// DIR/event_stream-finding.json and exits 1.
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { loadScripts } from '../pages/page-scripts.mjs';

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const at = args.indexOf(name);
  return at >= 0 ? args[at + 1] : fallback;
};
const seconds = Number(option('--seconds', '20'));
let seed = Number(option('--seed', String(Date.now() % 1000000007)));
const outDir = option('--out', 'test-output/fuzz');

const context = loadScripts(['shared/consent.js', 'shared/settings.js', 'shared/kelto-api.js'], { atob });
const api = context.KeltoApi;
const MAX = api.MAX_SSE_FRAME;
const MAX_DEPTH = 64;

// A small fast generator (mulberry32), so a finding can be run again from its seed.
const startSeed = seed;
function random() {
  seed = (seed + 0x6d2b79f5) | 0;
  let t = Math.imul(seed ^ (seed >>> 15), 1 | seed);
  t = (t + Math.imul(t ^ (t >>> 7), 61 | t)) ^ t;
  return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
}
const below = (n) => Math.floor(random() * n);
const pick = (list) => list[below(list.length)];

const seedDir = new URL('./corpus/event_stream/', import.meta.url);
const seeds = readdirSync(seedDir).sort().map((name) => readFileSync(new URL(name, seedDir), 'utf8'));

const TOKENS = ['event: ', 'event:', 'data: ', 'data:', 'id: 1', 'retry: 10', ': note', '\n', '\n', '\r\n', '\r', '\n\n',
  '\r\n\r\n', '\r\r', '{', '}', '[', ']', '"', '\\', ',', ':', '1', '"text"', '{"text":"x"}', 'delta', 'done', ' ',
  'é', '😀', '\u2028', '\0'];

function mutate(text) {
  let out = text;
  const edits = 1 + below(6);
  for (let i = 0; i < edits; i += 1) {
    const at = below(out.length + 1);
    switch (below(5)) {
      case 0: out = out.slice(0, at) + pick(TOKENS) + out.slice(at); break;
      case 1: out = out.slice(0, at) + out.slice(at + 1 + below(8)); break;
      case 2: out = out + pick(seeds); break;
      case 3: { const from = below(out.length + 1); out = out.slice(0, at) + out.slice(from, from + below(40)) + out.slice(at); break; }
      default: out = out.slice(0, at) + String.fromCharCode(below(128)) + out.slice(at);
    }
  }
  return out;
}

// A frame of exactly `size` characters (once its line ends are LF), so that
// the limit itself is tried: a long comment line, then a short data line.
function frameOfSize(size, end) {
  const data = `data: {"size":${size}}`;
  return `: ${'x'.repeat(size - data.length - 3)}${end}${data}${end}${end}`;
}

function cuts(text) {
  const pieces = [];
  let at = 0;
  while (at < text.length) {
    const step = random() < 0.2 ? 1 + below(3) : 1 + below(Math.max(1, Math.min(text.length, 64 + below(text.length))));
    pieces.push(text.slice(at, at + step));
    at += step;
  }
  return pieces;
}

function parse(pieces) {
  const events = [];
  const parser = api.createSseParser((name, data) => events.push([name, JSON.stringify(data)]));
  for (const piece of pieces) parser.push(piece);
  parser.flush();
  return events;
}

function depth(value) {
  if (value === null || typeof value !== 'object') return 0;
  let most = 0;
  for (const item of Object.values(value)) most = Math.max(most, depth(item));
  return most + 1;
}

// The reference reading of a whole stream.
function reference(text) {
  const events = [];
  const normal = text.replace(/\r\n?/g, '\n');
  const frames = normal.split('\n\n');
  const rest = frames.pop();
  const handle = (frame) => {
    if (frame.length > MAX) return;
    let name = null;
    const data = [];
    for (const line of frame.split('\n')) {
      if (line.startsWith('event:')) name = line.slice(6).trim();
      else if (line.startsWith('data:')) data.push(line.charAt(5) === ' ' ? line.slice(6) : line.slice(5));
    }
    if (data.length === 0) return;
    let value;
    try {
      value = JSON.parse(data.join('\n'));
    } catch {
      return;
    }
    if (depth(value) > MAX_DEPTH) return;
    events.push([name === null ? 'message' : name, JSON.stringify(value)]);
  };
  frames.forEach(handle);
  if (rest.trim() !== '') handle(rest);
  return events;
}

function finding(what, stream, pieces, got, expected) {
  mkdirSync(outDir, { recursive: true });
  const file = `${outDir}/event_stream-finding.json`;
  const shorten = (text) => (text.length > 2000 ? `${text.slice(0, 1000)}…(${text.length} characters)…${text.slice(-1000)}` : text);
  writeFileSync(file, JSON.stringify({ what, seed: startSeed, stream, pieces }, null, 1));
  console.log(`fuzz event_stream: FINDING: ${what} (seed ${startSeed}; stream and pieces in ${file})`);
  console.log(`  stream ${JSON.stringify(shorten(stream))}`);
  console.log(`  got      ${shorten(JSON.stringify(got))}\n  expected ${shorten(JSON.stringify(expected))}`);
  process.exit(1);
}

const same = (a, b) => JSON.stringify(a) === JSON.stringify(b);
const end = Date.now() + seconds * 1000;
let runs = 0;
let limitRuns = 0;
while (Date.now() < end) {
  runs += 1;
  let stream;
  let pieces;
  if (runs % 20 === 0) {
    // A frame of MAX-1, MAX or MAX+1 characters between small ones, cut
    // once near its end, where the limit bites.
    limitRuns += 1;
    const lineEnd = pick(['\n', '\r\n', '\r']);
    const before = mutate(pick(seeds)) + '\n\n';
    const frame = frameOfSize(MAX + pick([-1, 0, 0, 1]), lineEnd);
    stream = before + frame + pick(seeds);
    const cut = before.length + frame.length - below(2 * lineEnd.length + 2);
    pieces = [stream.slice(0, cut), stream.slice(cut)];
  } else {
    stream = mutate(pick(seeds));
    pieces = cuts(stream);
  }
  const whole = parse([stream]);
  const inPieces = parse(pieces);
  if (!same(inPieces, whole)) finding('the events depend on where the stream is cut', stream, pieces, inPieces, whole);
  const expected = reference(stream);
  if (!same(whole, expected)) finding('the events differ from the reference reading', stream, [stream], whole, expected);
}
console.log(`fuzz event_stream: ok (${runs} streams, ${limitRuns} with a frame at the limit, in ${seconds} s, seed ${startSeed})`);
