// The development service's speech, picture and recording work, each done by a
// Debian program run as a child process: espeak-ng (through speak.py) and lame
// for speech, tesseract for reading pictures, pocketsphinx for dictation.
// Children are spawned with argument arrays (never a shell), get their input on
// standard input or in a private temporary folder, have their output capped,
// and are killed with SIGKILL at their deadline.
import { spawn } from "node:child_process";
import { mkdtemp, readFile, rm, writeFile } from "node:fs/promises";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

// From the module's address: Debian 12's node (18) has no import.meta.dirname.
const SPEAK = fileURLToPath(new URL("speak.py", import.meta.url));
// Debian's own Python, whatever version manager may shadow "python3" on PATH.
const PYTHON = "/usr/bin/python3";
const SPHINX_MODEL = "/usr/share/pocketsphinx/model/en-us";

export class ChildFailure extends Error {}

// Runs `command` with `args`; feeds `input` (a Buffer) on standard input;
// answers {stdout, fd3} as Buffers once it exits 0. Fails with ChildFailure
// when it cannot start, exits otherwise, writes more than `maxOutput` bytes on
// one stream, outlives `timeoutMs` or is no longer wanted (`signal` aborts);
// in the last three cases it is killed.
export function runChild(command, args, { input = Buffer.alloc(0), timeoutMs, maxOutput, env, wantFd3 = false, signal }) {
  return new Promise((resolve, reject) => {
    if (signal?.aborted) return reject(new ChildFailure(`${command} was not wanted any more`));
    const stdio = ["pipe", "pipe", "pipe"];
    if (wantFd3) stdio.push("pipe");
    const child = spawn(command, args, { stdio, env: { ...process.env, ...env } });
    const streams = { stdout: [], stderr: [], fd3: [] };
    const sizes = { stdout: 0, stderr: 0, fd3: 0 };
    let failure = null;
    const stop = (message) => {
      if (failure === null) failure = new ChildFailure(message);
      child.kill("SIGKILL");
    };
    const timer = setTimeout(() => stop(`${command} took longer than ${timeoutMs} ms`), timeoutMs);
    const onAbort = () => stop(`${command} was not wanted any more`);
    signal?.addEventListener("abort", onAbort, { once: true });
    const collect = (name, stream) =>
      stream.on("data", (chunk) => {
        sizes[name] += chunk.length;
        if (sizes[name] > maxOutput) return stop(`${command} wrote more than ${maxOutput} bytes`);
        streams[name].push(chunk);
      });
    collect("stdout", child.stdout);
    collect("stderr", child.stderr);
    if (wantFd3) collect("fd3", child.stdio[3]);
    child.on("error", (error) => {
      if (failure === null) failure = new ChildFailure(`${command} did not start: ${error.message}`);
    });
    // A child that stops reading early must not take the service down with EPIPE.
    child.stdin.on("error", () => {});
    child.stdin.end(input);
    child.on("close", (code, killedBy) => {
      clearTimeout(timer);
      signal?.removeEventListener("abort", onAbort);
      if (failure) return reject(failure);
      if (code !== 0) {
        const said = Buffer.concat(streams.stderr).toString("utf8").trim().split("\n").slice(-2).join(" | ");
        return reject(new ChildFailure(`${command} ended with ${killedBy ?? `status ${code}`}${said ? `: ${said}` : ""}`));
      }
      resolve({ stdout: Buffer.concat(streams.stdout), fd3: Buffer.concat(streams.fd3) });
    });
  });
}

async function withTemporaryFolder(work) {
  const folder = await mkdtemp(path.join(tmpdir(), "corvanth-devservice-"));
  try {
    return await work(folder);
  } finally {
    await rm(folder, { recursive: true, force: true });
  }
}

// The characters of a text as the alignment lists them: code points, so that
// a character outside the BMP is one entry, and the entries join to the text.
export function characters(text) {
  return Array.from(text);
}

// Per-character times from espeak-ng's word events. A word's characters share
// its span evenly, in order: from its event's start to the next word's start,
// or to the first pause that begins between them, or to the end of the audio; a character outside every word (space, punctuation)
// takes the time where it stands: the end of the word before it, or the start
// of the first word. The times never go back and never pass the audio's end.
export function alignmentFromWords(text, words, durationSeconds, pauses = []) {
  const chars = characters(text);
  const starts = new Array(chars.length).fill(null);
  const spans = words
    .map(([first, length, ms]) => ({ first, length, start: Math.min(ms / 1000, durationSeconds) }))
    .filter((word) => word.first >= 0 && word.length > 0 && word.first < chars.length)
    .sort((a, b) => a.first - b.first);
  const ends = new Array(chars.length).fill(null); // where a word ends: the time its span ends
  for (const [index, word] of spans.entries()) {
    let end = index + 1 < spans.length ? Math.max(spans[index + 1].start, word.start) : durationSeconds;
    const pause = pauses.find((ms) => ms / 1000 > word.start && ms / 1000 < end);
    if (pause !== undefined) end = pause / 1000;
    const last = Math.min(word.first + word.length, chars.length);
    for (let at = word.first; at < last; at++) {
      starts[at] = word.start + ((end - word.start) * (at - word.first)) / (last - word.first);
    }
    ends[last - 1] = end;
  }
  // Characters between words take the end of the word before them; then the
  // list is made non-decreasing and kept inside the audio.
  let gap = spans.length > 0 ? spans[0].start : 0;
  let previous = 0;
  for (let at = 0; at < starts.length; at++) {
    if (starts[at] === null) starts[at] = gap;
    starts[at] = Math.min(Math.max(starts[at], previous), durationSeconds);
    previous = starts[at];
    if (ends[at] !== null) gap = ends[at];
  }
  const round = (seconds) => Math.round(seconds * 1000) / 1000;
  const startSeconds = starts.map(round);
  const endSeconds = startSeconds.map((_, at) => (at + 1 < startSeconds.length ? startSeconds[at + 1] : round(durationSeconds)));
  return { characters: chars, startSeconds, endSeconds };
}

// Speech for `text`: {mp3 (Buffer), durationSeconds, alignment}.
// espeak-ng speaks it in one go through its library (speak.py), which reports
// a word event with its position in the audio for every word; those positions
// give the alignment. lame encodes constant-rate MP3 with no info frame: that
// frame (the gapless header) decodes to no samples, and GStreamer's mpg123
// decoder, which WebKitGTK plays MP3 with, then asks for an empty buffer and
// prints a critical warning after every playback. Without it the audio starts
// after lame's encoder delay, so the times are moved by that delay (decoders
// that add mpg123's own 529 samples light each word that much, 24 ms at
// 22 kHz, early; well under a word). Constant rate keeps the duration a
// player estimates from the first frame right.
export const ENCODER_DELAY_SAMPLES = 576;
export async function synthesize(text, { wordsPerMinute, voice, signal }) {
  // espeak-ng takes a NUL as the end of the text; a space in its place keeps every position.
  const spoken = await runChild(PYTHON, [SPEAK, String(wordsPerMinute), voice], {
    input: Buffer.from(text.replaceAll("\0", " "), "utf8"),
    timeoutMs: 60_000,
    maxOutput: 64 * 1024 * 1024,
    wantFd3: true,
    signal,
  });
  let timing;
  try {
    timing = JSON.parse(spoken.fd3.toString("utf8"));
  } catch {
    throw new ChildFailure("speak.py gave no word timings");
  }
  const delayMs = (ENCODER_DELAY_SAMPLES * 1000) / timing.sampleRate;
  const durationSeconds = (timing.samples + ENCODER_DELAY_SAMPLES) / timing.sampleRate;
  const words = timing.words.map(([first, length, ms]) => [first, length, ms + delayMs]);
  const pauses = (timing.pauses ?? []).map((ms) => ms + delayMs);
  const mp3 = await withTemporaryFolder(async (folder) => {
    const out = path.join(folder, "speech.mp3");
    const rate = String(timing.sampleRate / 1000);
    await runChild("lame", ["--quiet", "-r", "-s", rate, "--bitwidth", "16", "--signed", "--little-endian", "-m", "m", "--cbr", "-b", "48", "-t", "-", out], {
      input: spoken.stdout,
      timeoutMs: 60_000,
      maxOutput: 64 * 1024,
      signal,
    });
    return readFile(out);
  });
  return { mp3, durationSeconds, alignment: alignmentFromWords(text, words, durationSeconds, pauses) };
}

// The words tesseract reads in a PNG or JPEG picture.
export async function readPicture(bytes, signal) {
  const { stdout } = await runChild("tesseract", ["stdin", "stdout", "-l", "eng"], {
    input: bytes,
    timeoutMs: 30_000,
    maxOutput: 1024 * 1024,
    env: { OMP_THREAD_LIMIT: "1" },
    signal,
  });
  return stdout.toString("utf8");
}

// The words pocketsphinx hears in a 16 kHz mono 16-bit WAV file.
export async function recognize(wav, signal) {
  return withTemporaryFolder(async (folder) => {
    const file = path.join(folder, "recording.wav");
    await writeFile(file, wav);
    const { stdout } = await runChild(
      "pocketsphinx_continuous",
      ["-infile", file, "-hmm", `${SPHINX_MODEL}/en-us`, "-lm", `${SPHINX_MODEL}/en-us.lm.bin`, "-dict", `${SPHINX_MODEL}/cmudict-en-us.dict`, "-logfn", "/dev/null"],
      { timeoutMs: 60_000, maxOutput: 1024 * 1024, signal },
    );
    return stdout.toString("utf8");
  });
}
