// A player page in a node:vm context for the host's tests: the host files of
// pages/ over a fake shell bridge (commands, events, the shell's fetch), any
// further page globals a test hands in (a microphone, a media recorder), a
// clock whose timers run only when the test moves it, animation frames, a
// window event target and a fake audio element. The shared rules are the real
// files when they are in the tree, else tests/pages/fakes/shared-rules.js; the
// API client is always a small recorder, since the host only hands it work,
// and so are the statistics unless a test asks for the real ones
// (realStats), which then send through the window's real services.
import { existsSync, readFileSync } from 'node:fs';
import vm from 'node:vm';

const pageUrl = (path) => new URL(`../../pages/${path}`, import.meta.url);
const read = (path) => readFileSync(pageUrl(path), 'utf8');

// The real shared files, when all of them carry what the host calls.
const REAL_SHARED = [
  ['shared/settings.js', 'alignmentToWords'],
  ['shared/kelto-api.js', 'speechPayloadFromApi'],
  ['host/rules.js', 'windowSize'],
];
export const realShared = REAL_SHARED.every(([path, marker]) => existsSync(pageUrl(path)) && read(path).includes(marker));
const FAKE_SHARED = readFileSync(new URL('./fakes/shared-rules.js', import.meta.url), 'utf8');

const HOST_FILES = [
  'shared/speech-player.js',
  'shared/audio-clip.js',
  'shared/ask-about.js',
  'shared/voice-input.js',
  'host/player-bridge.js',
  'host/failure.js',
  'host/replace.js',
  'host/app-context.js',
  'host/account.js',
  'host/services.js',
  'host/error-reports.js',
  'host/setup.js',
  'host/ask-about.js',
  'host/dictation.js',
  'host/actions.js',
  'host/surface.js',
  'host-desktop.js',
];

export const settle = () => new Promise((resolve) => setImmediate(resolve));
export const plain = (value) => JSON.parse(JSON.stringify(value));

export function deferred() {
  let resolve;
  let reject;
  const promise = new Promise((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export function fakeClock() {
  let now = 0;
  let nextId = 1;
  const timers = new Map();
  return {
    now: () => now,
    setTimeout(fn, ms) {
      const id = nextId++;
      timers.set(id, { fn, at: now + Math.max(0, ms ?? 0) });
      return id;
    },
    clearTimeout(id) {
      timers.delete(id);
    },
    pending: () => timers.size,
    advance(ms) {
      const end = now + ms;
      for (;;) {
        const due = [...timers].filter(([, t]) => t.at <= end).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        now = due[1].at;
        due[1].fn();
      }
      now = end;
    },
  };
}

class FakeEvents {
  constructor() {
    this.listeners = [];
  }
  addEventListener(type, fn, capture) {
    this.listeners.push({ type, fn, capture: capture === true });
  }
  removeEventListener(type, fn, capture) {
    this.listeners = this.listeners.filter((l) => !(l.type === type && l.fn === fn && l.capture === (capture === true)));
  }
  dispatch(type, fields = {}) {
    for (const l of this.listeners.filter((x) => x.type === type)) l.fn({ type, ...fields });
  }
  count(type) {
    return this.listeners.filter((l) => l.type === type).length;
  }
}

// An audio element whose media events the test fires itself.
export class FakeAudio extends FakeEvents {
  constructor() {
    super();
    Object.assign(this, {
      currentTime: 0, duration: NaN, paused: true, ended: false, volume: 1,
      src: '', preload: '', preservesPitch: false, loads: 0, refuse: null, playCalls: 0,
      // Every rate set, and whether the element was then playing before a
      // known end.
      rateChanges: [],
    });
    this.rate = 1;
    this.source = '';
  }
  get playbackRate() {
    return this.rate;
  }
  set playbackRate(value) {
    const before = Number.isFinite(this.duration) && this.currentTime < this.duration;
    this.rateChanges.push({ rate: value, playing: !this.paused && !this.ended && before });
    this.rate = value;
  }
  get src() {
    return this.source;
  }
  set src(value) {
    this.source = value;
  }
  play() {
    this.playCalls += 1;
    if (this.refuse) return Promise.reject(this.refuse);
    this.paused = false;
    return Promise.resolve();
  }
  pause() {
    if (this.paused) return;
    this.paused = true;
    this.dispatch('pause');
  }
  load() {
    this.loads += 1;
  }
  removeAttribute(name) {
    if (name === 'src') this.src = '';
  }
}

// A fetch answer: JSON text or bytes, as a stream of chunks.
export function response(status, body, { chunks = 1, headers = {} } = {}) {
  const bytes = typeof body === 'string' ? new TextEncoder().encode(body) : body;
  const size = Math.ceil(bytes.length / chunks) || 1;
  let at = 0;
  const lower = Object.fromEntries(Object.entries(headers).map(([k, v]) => [k.toLowerCase(), v]));
  return {
    status,
    ok: status >= 200 && status < 300,
    headers: { get: (name) => lower[name.toLowerCase()] ?? null },
    body: {
      getReader: () => ({
        read: async () => {
          if (at >= bytes.length) return { done: true, value: undefined };
          const value = bytes.subarray(at, at + size);
          at += size;
          return { done: false, value };
        },
        cancel: async () => {
          at = bytes.length;
        },
      }),
    },
  };
}

// Loads the player's host files into a fresh context.
// answers: {command: (args) => value, a promise of it, or throws}; anything
// unlisted answers null.
export function loadPlayer({ answers = {}, shared = realShared ? 'real' : 'fake', host = HOST_FILES, abortRejects = true, globals = {}, realStats = false } = {}) {
  const clock = fakeClock();
  const frames = [];
  const invoked = [];
  const events = new Map();
  const fetches = [];
  const delivered = [];
  const caught = [];
  const tracked = [];
  const flushes = [];
  const clientCalls = { json: [], stream: [], made: [] };
  const objectUrls = { made: 0, revoked: [] };
  const windowEvents = new FakeEvents();
  const navigator = { onLine: true };
  let clientBehaviour = { json: async () => null, streamText: async () => ({ text: '', creditsCharged: 0 }) };

  const window = {
    console, atob, btoa, TextDecoder, TextEncoder, AbortController, DOMException, setImmediate,
    setTimeout: clock.setTimeout,
    clearTimeout: clock.clearTimeout,
    performance: { now: clock.now },
    navigator,
    requestAnimationFrame: (fn) => frames.push(fn),
    addEventListener: windowEvents.addEventListener.bind(windowEvents),
    removeEventListener: windowEvents.removeEventListener.bind(windowEvents),
    Blob: class Blob {
      constructor(parts, options) {
        this.parts = parts;
        this.type = options?.type;
      }
    },
    URL: {
      createObjectURL: () => `blob:corvanth/${++objectUrls.made}`,
      revokeObjectURL: (url) => objectUrls.revoked.push(url),
    },
    Audio: FakeAudio,
    CorvanthErrors: { caught: (code, error) => caught.push({ code, error }) },
    CorvanthStats: realStats ? undefined : {
      track: async (event, properties) => {
        tracked.push({ event, properties: plain(properties) });
      },
      flushStats: async () => {
        flushes.push(true);
      },
      statsHandlers: { KELTO_TRACK: async () => ({ ok: true }) },
    },
    KeltoApiClient: {
      createApiClient: (options) => {
        clientCalls.made.push(options);
        return {
          json: (path, opts) => {
            clientCalls.json.push({ path, options: plain(opts) });
            return clientBehaviour.json(path, opts);
          },
          streamText: (body, onDelta, opts) => {
            clientCalls.stream.push({ body: plain(body), options: plain(opts) });
            return clientBehaviour.streamText(body, onDelta, opts);
          },
        };
      },
    },
  };
  Object.assign(window, globals);
  window.window = window;
  window.globalThis = window;
  const context = vm.createContext(window);
  // Values cross into the page as the real bridge hands them: parsed there.
  const pageJson = vm.runInContext('JSON', context);
  const inPage = (value) => (value === undefined ? undefined : pageJson.parse(JSON.stringify(value)));

  window.corvanthBridge = {
    invoke(name, args) {
      invoked.push({ name, args: args === undefined ? undefined : plain(args) });
      const answer = answers[name];
      try {
        const value = answer ? answer(plain(args ?? {})) : null;
        if (value && typeof value.then === 'function') return value.then(inPage);
        return Promise.resolve(inPage(value));
      } catch (error) {
        return Promise.reject(error);
      }
    },
    listen(event, handler) {
      events.set(event, handler);
      return () => events.delete(event);
    },
    fetch(url, init) {
      const call = { url, init, answer: deferred() };
      fetches.push(call);
      // abortRejects false: a transport whose answer arrives despite the abort.
      if (abortRejects) init?.signal?.addEventListener('abort', () => call.answer.reject(new DOMException('aborted', 'AbortError')));
      return call.answer.promise;
    },
  };

  if (shared === 'real') {
    for (const [path] of REAL_SHARED) vm.runInContext(read(path), context, { filename: path });
  } else {
    vm.runInContext(FAKE_SHARED, context, { filename: 'fakes/shared-rules.js' });
  }
  if (realStats) delete window.CorvanthStats;
  const files = realStats ? ['shared/events.js', 'host/stats.js', ...host] : host;
  for (const path of files) vm.runInContext(read(path), context, { filename: path });
  if (context.CorvanthPlayerBridge) {
    context.CorvanthPlayerBridge.onPlayerMessage((message) => delivered.push(plain(message)));
  }

  return {
    context,
    clock,
    invoked,
    fetches,
    delivered,
    caught,
    tracked,
    flushes,
    clientCalls,
    objectUrls,
    windowEvents,
    navigator,
    inPage,
    commands: (name) => invoked.filter((c) => c.name === name).map((c) => c.args),
    setClient(behaviour) {
      clientBehaviour = { ...clientBehaviour, ...behaviour };
    },
    emit(event, payload) {
      return events.get(event)(inPage(payload));
    },
    runFrames() {
      while (frames.length) frames.shift()();
    },
    // Sends a message through KeltoHost; resolves with the answer (plain),
    // whether it came before send returned, and how many messages the card
    // had been given by then.
    send(message) {
      let early = false;
      let returned = false;
      const answer = new Promise((resolve) => {
        context.KeltoHost.send(inPage(message), (reply, transportError) => {
          early = !returned;
          resolve({ reply: plain(reply), transportError, deliveredBefore: delivered.length });
        });
      });
      returned = true;
      return answer.then((result) => ({ ...result, early }));
    },
  };
}

// Answers of the native side for a signed-in account that accepted the notice.
export const READY = Object.freeze({
  player_preferences: () => ({ playbackRate: 1.5, volume: 0.5 }),
  privacy_notice: () => ({ signedIn: true, notice: { version: 3, accepted: true }, problem: null }),
  api_access: () => ({ apiUrl: 'http://127.0.0.1:8080', token: 'T0K', version: '1.0.7', platform: 'windows' }),
  app_consents: () => ({ signedIn: true, app: true, title: false, analytics: true, problem: null }),
  selection_private: () => false,
  shortcut_names: () => ({ read: 'Ctrl+Alt+S', ask: 'Ctrl+Alt+A', grab: 'Ctrl+Alt+G' }),
});
