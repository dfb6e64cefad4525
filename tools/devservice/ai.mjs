// The Kelto API's AI paths and the player window's reports, as the development
// service serves them: real speech (espeak-ng and lame), text transforms that
// say plainly they come from this service, picture reading (tesseract),
// dictation (pocketsphinx), and the usage events and error reports (kept in
// memory for tests, under state.received). Every path wants a live bearer
// token; every body has a size limit and every field its own.
import { ChildFailure, readPicture, recognize, synthesize } from "./media.mjs";

const MAX_TEXT = 5000; // UTF-16 code units, as the pages count
const MAX_RECEIVED = 1000;
const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

// At most two media children at once on a shared machine; a short queue behind
// them, and beyond it the caller is asked to come back.
const MEDIA_SLOTS = 2;
const MEDIA_QUEUE = 16;
let running = 0;
const waiting = [];
async function inSlot(context, work) {
  if (running >= MEDIA_SLOTS) {
    if (waiting.length >= MEDIA_QUEUE) throw context.problem(429, "RATE_LIMITED", "The development service is busy; try again.");
    await new Promise((resolve) => waiting.push(resolve));
  } else {
    running++;
  }
  try {
    return await work(context.signal);
  } catch (error) {
    if (!(error instanceof ChildFailure)) throw error;
    if (!context.signal.aborted) console.error(`development service: ${context.url.pathname}: ${error.message}`);
    throw context.problem(503, "PROVIDER_UNAVAILABLE", "The development service could not do this just now.");
  } finally {
    const next = waiting.shift();
    if (next) next();
    else running--;
  }
}

const MAX_DEPTH = 32;

// How deeply a parsed JSON value nests, counted without recursion, stopping past `limit`.
function depthOver(value, limit) {
  const stack = [[value, 1]];
  while (stack.length > 0) {
    const [item, depth] = stack.pop();
    if (item === null || typeof item !== "object") continue;
    if (depth > limit) return true;
    for (const child of Object.values(item)) stack.push([child, depth + 1]);
  }
  return false;
}

// The body as JSON; at most `limit` bytes and MAX_DEPTH levels (what is kept
// is written out again later, which recurses).
async function readJson(context, limit) {
  const bytes = await context.readBody(limit);
  let value;
  try {
    value = JSON.parse(bytes.toString("utf8"));
  } catch {
    throw context.problem(400, "BAD_REQUEST", "The body is not JSON.");
  }
  if (depthOver(value, MAX_DEPTH)) throw context.problem(400, "BAD_REQUEST", `The body nests deeper than ${MAX_DEPTH} levels.`);
  return value;
}

const isObject = (value) => value !== null && typeof value === "object" && !Array.isArray(value);

function invalid(context, message) {
  return context.problem(400, "VALIDATION_FAILED", message);
}

// A required text of 1 to `max` code units that is not only white space.
function checkText(context, value, name, max = MAX_TEXT) {
  if (typeof value !== "string" || value.trim() === "") throw invalid(context, `"${name}" must be a text that is not blank.`);
  if (value.length > max) throw context.problem(400, "INPUT_TOO_LONG", `"${name}" is longer than ${max} characters.`);
  return value;
}

// Base64 of a media field, decoded, at most `maxBytes`.
function decodeMedia(context, media, name, mimeTypes, maxBytes) {
  if (!isObject(media) || typeof media.mimeType !== "string" || typeof media.base64 !== "string") {
    throw invalid(context, `"${name}" must be {mimeType, base64}.`);
  }
  if (!mimeTypes.includes(media.mimeType)) throw invalid(context, `"${name}.mimeType" must be one of ${mimeTypes.join(", ")}.`);
  if (media.base64.length % 4 !== 0 || !BASE64.test(media.base64)) throw invalid(context, `"${name}.base64" is not Base64.`);
  if ((media.base64.length / 4) * 3 > maxBytes + 2) throw context.problem(413, "INPUT_TOO_LONG", `"${name}" is larger than ${maxBytes} bytes.`);
  const bytes = Buffer.from(media.base64, "base64");
  if (bytes.length === 0) throw invalid(context, `"${name}" is empty.`);
  return bytes;
}

// ---- speech

async function speech(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 64 * 1024);
  if (!isObject(body)) throw invalid(context, "The body must be a JSON object.");
  const text = checkText(context, body.text, "text");
  if (body.voiceId !== undefined && (typeof body.voiceId !== "string" || body.voiceId.length > 64)) throw invalid(context, '"voiceId" must be a short text.');
  if (body.quality !== undefined && body.quality !== "standard" && body.quality !== "premium") throw invalid(context, '"quality" must be "standard" or "premium".');
  let speed = 1;
  if (body.settings !== undefined) {
    if (!isObject(body.settings)) throw invalid(context, '"settings" must be an object.');
    if (body.settings.speed !== undefined) {
      if (typeof body.settings.speed !== "number" || !(body.settings.speed >= 0.7 && body.settings.speed <= 1.2)) {
        throw invalid(context, '"settings.speed" must be a number from 0.7 to 1.2.');
      }
      speed = body.settings.speed;
    }
  }
  // One voice: every voiceId speaks with it; premium sounds the same here.
  const spoken = await inSlot(context, (signal) => synthesize(text, { wordsPerMinute: Math.round(175 * speed), voice: "en-us", signal }));
  context.sendJson(200, { audioBase64: spoken.mp3.toString("base64"), alignment: spoken.alignment });
}

// ---- text

const LABEL = "Corvanth development service";
const BUILT_IN = new Set(["summarize", "translate", "explain", "correct"]);
const MAX_MESSAGES = 40;

const wordsOf = (text) => text.split(/\s+/u).filter(Boolean);
const sentencesOf = (text) => text.split(/(?<=[.!?])\s+/u).map((s) => s.trim()).filter(Boolean);
const collapse = (text) => text.replace(/\s+/gu, " ").trim();
const cut = (text, max) => (text.length > max ? `${text.slice(0, max)}…` : text);

// The answer for a request: a fixed transform of its text, so tests can predict it.
export function devAnswer(body) {
  switch (body.feature) {
    case "summarize": {
      const words = wordsOf(body.text).length;
      return `Summary (${LABEL}): ${cut(collapse(sentencesOf(body.text)[0]), 300)} (${words} ${words === 1 ? "word" : "words"} in all)`;
    }
    case "translate":
      return `Translation into ${body.language} (${LABEL}; the words in reverse order, not a translation): ${wordsOf(body.text).reverse().join(" ")}`;
    case "explain": {
      const words = wordsOf(body.text);
      const longest = words.reduce((best, word) => (word.length > best.length ? word : best), "");
      const sentences = sentencesOf(body.text).length;
      return `Explanation (${LABEL}): the text has ${words.length} ${words.length === 1 ? "word" : "words"} in ${sentences} ${sentences === 1 ? "sentence" : "sentences"}; its longest word is "${longest}".`;
    }
    case "correct": {
      let fixed = collapse(body.text)
        .replace(/(^|[.!?]\s+)(\p{Ll})/gu, (_, before, letter) => before + letter.toUpperCase())
        .replace(/\bi\b/g, "I");
      if (!/[.!?]$/.test(fixed)) fixed += ".";
      return `Corrected by the ${LABEL}: ${fixed}`;
    }
    case "custom": {
      const prompt = body.messages.at(-1).text;
      return `Custom action (${LABEL}): the instruction has ${prompt.length} characters and begins "${cut(collapse(prompt), 80)}".`;
    }
    case "ask": {
      const question = cut(collapse(body.messages.at(-1).text.split("\n")[0]), 200);
      const earlier = body.messages.length - 1;
      let answer = `Answer (${LABEL}): you asked "${question}"`;
      if (earlier > 0) answer += ` after ${earlier} earlier ${earlier === 1 ? "message" : "messages"}`;
      if (body.sources?.length) answer += `, about ${body.sources.map((source) => source.label).join(", ")}`;
      return `${answer}.`;
    }
  }
  throw new Error(`no answer for ${body.feature}`);
}

function checkTextRequest(context, body) {
  if (!isObject(body)) throw invalid(context, "The body must be a JSON object.");
  const { feature } = body;
  if (typeof feature !== "string") throw invalid(context, '"feature" must be a text.');
  if (BUILT_IN.has(feature)) {
    checkText(context, body.text, "text");
    if (feature === "translate") {
      if (body.language === undefined) body.language = "English";
      if (typeof body.language !== "string" || body.language.trim() === "" || body.language.length > 60) throw invalid(context, '"language" must be a text of at most 60 characters.');
    }
    return;
  }
  if (feature !== "custom" && feature !== "ask") throw context.problem(400, "UNKNOWN_FEATURE", `There is no feature "${cut(feature, 40)}".`);
  const { messages } = body;
  if (!Array.isArray(messages) || messages.length === 0) throw invalid(context, '"messages" must be a list of at least one message.');
  if (feature === "custom" && messages.length !== 1) throw invalid(context, 'A custom action sends one message.');
  if (messages.length > MAX_MESSAGES) throw context.problem(400, "TOO_MANY_TURNS", `A conversation has at most ${MAX_MESSAGES} messages.`);
  for (const message of messages) {
    if (!isObject(message) || (message.role !== "user" && message.role !== "assistant")) throw invalid(context, 'Each message is {role: "user" or "assistant", text}.');
    checkText(context, message.text, "messages[].text", 20_000);
  }
  if (messages.at(-1).role !== "user") throw invalid(context, "The last message must be the user's.");
  if (body.sources !== undefined) {
    if (feature !== "ask" || !Array.isArray(body.sources) || body.sources.length > 20) throw invalid(context, '"sources" must be a list of at most 20 windows, with "ask".');
    for (const source of body.sources) {
      if (!isObject(source) || typeof source.label !== "string" || source.label.length > 400 || typeof source.text !== "string" || source.text.length > 200_000) {
        throw invalid(context, 'Each source is {label, kind, text, cut}.');
      }
    }
  }
}

// The answer in deltas of a few words each, so a client sees it arrive in pieces.
function deltas(answer) {
  const pieces = answer.match(/\S+\s*/gu) ?? [];
  const out = [];
  for (let at = 0; at < pieces.length; at += 3) out.push(pieces.slice(at, at + 3).join(""));
  return out;
}

async function text(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 1024 * 1024);
  checkTextRequest(context, body);
  const frames = deltas(devAnswer(body)).map((piece) => ({ event: "delta", data: { text: piece } }));
  frames.push({ event: "done", data: { creditsCharged: 1 } });
  await context.sendSse(frames);
}

// ---- vision

// Width and height of a PNG or JPEG, or null when the header cannot be read.
function pictureSize(bytes, mimeType) {
  if (mimeType === "image/png") {
    const signature = Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    if (bytes.length < 24 || !bytes.subarray(0, 8).equals(signature) || bytes.toString("latin1", 12, 16) !== "IHDR") return null;
    return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
  }
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let at = 2;
  while (at + 9 < bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1];
    if (marker === 0xff) {
      at++;
      continue;
    }
    const isFrame = marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc;
    if (isFrame) return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + bytes.readUInt16BE(at + 2);
  }
  return null;
}

const MAX_PIXELS = 40_000_000;
const MAX_SIDE = 20_000;

async function vision(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 15 * 1024 * 1024);
  if (!isObject(body)) throw invalid(context, "The body must be a JSON object.");
  const bytes = decodeMedia(context, body.image, "image", ["image/png", "image/jpeg"], 10 * 1024 * 1024);
  const size = pictureSize(bytes, body.image.mimeType);
  if (size === null) throw invalid(context, `The picture is not a ${body.image.mimeType} picture.`);
  // Checked before the reader sees it: a small file may claim a huge picture.
  if (size.width === 0 || size.height === 0 || size.width > MAX_SIDE || size.height > MAX_SIDE || size.width * size.height > MAX_PIXELS) {
    throw context.problem(413, "INPUT_TOO_LONG", `A picture may have at most ${MAX_PIXELS} pixels and ${MAX_SIDE} on a side.`);
  }
  const words = await inSlot(context, (signal) => readPicture(bytes, signal));
  context.sendJson(200, { text: words.trim() });
}

// ---- dictation

const MAX_RECORDING_SECONDS = 120;

// The samples of a 16 kHz mono 16-bit PCM WAV file, or null for any other file.
function wavSamples(bytes) {
  if (bytes.length < 12 || bytes.toString("latin1", 0, 4) !== "RIFF" || bytes.toString("latin1", 8, 12) !== "WAVE") return null;
  let format = null;
  let at = 12;
  while (at + 8 <= bytes.length) {
    const id = bytes.toString("latin1", at, at + 4);
    const size = bytes.readUInt32LE(at + 4);
    const start = at + 8;
    if (id === "fmt " && size >= 16 && start + 16 <= bytes.length) {
      format = { tag: bytes.readUInt16LE(start), channels: bytes.readUInt16LE(start + 2), rate: bytes.readUInt32LE(start + 4), bits: bytes.readUInt16LE(start + 14) };
    } else if (id === "data") {
      if (!format || format.tag !== 1 || format.channels !== 1 || format.rate !== 16000 || format.bits !== 16) return null;
      return Math.floor(Math.min(size, bytes.length - start) / 2);
    }
    at = start + size + (size % 2);
  }
  return null;
}

async function dictate(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 8 * 1024 * 1024);
  if (!isObject(body)) throw invalid(context, "The body must be a JSON object.");
  // 120 s of 16 kHz 16-bit audio is 3,840,000 bytes; a little more is allowed for the header.
  const wav = decodeMedia(context, body.recording, "recording", ["audio/wav"], 5 * 1024 * 1024);
  const samples = wavSamples(wav);
  if (samples === null) throw context.problem(400, "RECORDING_UNREADABLE", "The recording must be a 16 kHz mono 16-bit PCM WAV file.");
  if (samples > MAX_RECORDING_SECONDS * 16000) throw context.problem(413, "RECORDING_TOO_LONG", "A recording may be up to 2 minutes long.");
  // What a test can check of the recording it sent: its length, not its sound.
  keep(context, "dictations", [{ seconds: samples / 16000 }]);
  const heard = (await inSlot(context, (signal) => recognize(wav, signal))).replace(/\s+/gu, " ").trim();
  if (heard === "") throw context.problem(422, "NO_SPEECH", "No speech was heard in the recording.");
  context.sendJson(200, { text: heard });
}

// ---- reports

function keep(context, kind, items) {
  const received = (context.state.received ??= {});
  const list = (received[kind] ??= []);
  list.push(...items);
  if (list.length > MAX_RECEIVED) list.splice(0, list.length - MAX_RECEIVED);
}

async function events(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 256 * 1024);
  if (!isObject(body) || !Array.isArray(body.events) || body.events.length > 100 || !body.events.every(isObject)) {
    throw invalid(context, '"events" must be a list of at most 100 objects.');
  }
  keep(context, "events", body.events);
  response.writeHead(204).end();
}

async function clientErrors(request, response, context) {
  context.requireToken();
  const body = await readJson(context, 1024 * 1024);
  if (!isObject(body) || !isObject(body.device) || !Array.isArray(body.reports) || body.reports.length > 50 || !body.reports.every(isObject)) {
    throw invalid(context, 'The body must be {device: object, reports: a list of at most 50 objects}.');
  }
  keep(context, "clientErrors", body.reports.map((report) => ({ device: body.device, ...report })));
  response.writeHead(204).end();
}

export const routes = [
  { method: "POST", path: "/v1/ai/speech", handler: speech },
  { method: "POST", path: "/v1/ai/text", handler: text },
  { method: "POST", path: "/v1/ai/vision", handler: vision },
  { method: "POST", path: "/v1/ai/dictate", handler: dictate },
  { method: "POST", path: "/v1/events", handler: events },
  { method: "POST", path: "/v1/client-errors", handler: clientErrors },
];
