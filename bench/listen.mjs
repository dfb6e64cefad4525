// Reading aloud on the end-to-end lane's throwaway desktop, the real program
// against the local development service, beside its floor, interleaved in
// rounds (floor, service alone, program; the first round is a warm-up and
// not counted). The program reaches the service through a loopback proxy of
// this bench that answers the speech request from memory (the answer the
// service gave the warm-up's request, byte for byte) and passes everything
// else on: the service's synthesis, whose time swings by hundreds of
// milliseconds on a busy machine, is left out of every figure.
//  - the floor: a bare WebKitGTK page (build/bench/bare-webview --play) that
//    holds the same MP3 in memory, from "play" to the element's clock moving;
//  - the service alone: curl sending the very request the program sent (its
//    headers and body) to the proxy, to the last byte of the answer;
//  - the program: Listen pressed to the element's clock moving (polled every
//    millisecond from the press), split into stages: press to the request
//    handed to the shell, to the answer's head in the page, to its last byte
//    in the page, to the voice's bytes decoded (the JSON parse and the
//    base64), to the metadata, to the clock moving;
//  - Listen's own overhead: the program's figure minus the service alone's,
//    per round; the target is at most 1.3 times the floor (medians);
//  - the lit word: every 20 ms while playing, whether the word lit is the
//    one being spoken at the element's currentTime (the last timed word that
//    has begun), as a share of the samples, and how far it trails when not;
//  - the memory (PSS, all of the program's processes) before the card was
//    shown and with it open;
//  - the sound itself: the desktop has a PulseAudio server whose default sink
//    is a null sink, recorded by parec from its monitor; per program run,
//    Listen pressed to the first sound at the sink, and the lead of the lit
//    word at the first word (the sink's first sound minus the moment the
//    card first lit a word: above 0 the word was lit before it was heard);
//  - then, unless --memory-runs=0, Listen's memory over many runs: a short
//    text read, Listen pressed, played to its end and the card closed, again
//    and again (200 runs by default), with nothing of the bench's watching
//    the card meanwhile; the memory the web process wrote that no other
//    process shares (private dirty, KiB) after runs 1, 10, 50, 100, 150 and 200,
//    and the growth from run 10 to the last (target: at most 10 MiB); beside
//    it, at the same moments, its floor: a second bare page, started with
//    the program's own WebKit settings, playing the same MP3 to
//    its end on one element again and again (bench/bare_webview.c
//    "play-end") while the program's runs go on, its web process's private
//    memory and its growth from its 10th run.
// A round whose sample fails (no answer, no play, a time-out) is counted and
// the bench goes on.
//    With --hide-while-playing=SELECTOR, the card's parts that SELECTOR
//    matches are hidden while each memory run plays (a style in the card's
//    shadow root, taken out at the run's end): what their redrawing adds.
// Usage: node bench/listen.mjs [rounds] [--memory-runs=N] [--hide-while-playing=SELECTOR]
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";
import http from "node:http";
import { mkdirSync, readFileSync, readdirSync, writeFileSync } from "node:fs";
import os from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, root, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { earlyScript, pageProbe, probeReports } from "../tests/e2e/player-probe.mjs";
import { lineReader } from "./lines.mjs";
import { familyPss } from "./pss.mjs";

const options = process.argv.slice(2);
const rounds = Number(options.find((a) => /^\d+$/.test(a)) ?? 10);
const memoryRuns = Number(/^--memory-runs=(\d+)$/.exec(options.find((a) => a.startsWith("--memory-runs=")) ?? "")?.[1] ?? 200);
const hiddenWhilePlaying = options.find((a) => a.startsWith("--hide-while-playing="))?.slice("--hide-while-playing=".length) ?? "";
const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const round = (value) => Math.round(value * 10) / 10;
const barePath = path.join(root, "build/bench/bare-webview");

// Marks, in the player page, the moments the request is handed to the shell,
// its answer's head and last byte arrive, and the voice's bytes are in hand
// (the engine makes an object address for them right after decoding). Keeps
// the request's headers and body for the service-alone figure.
const earlyTiming = `${earlyScript}
if (location.pathname === "/player.html") {
  const marks = (window.__corvanthMarks = {});
  const make = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    marks.voice = performance.now();
    return make.call(URL, blob);
  };
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.corvanth;
  if (handler) {
    const post = handler.postMessage;
    try {
      handler.postMessage = function (text) {
        if (typeof text === "string" && text.startsWith('{"name":"http|fetch"')) {
          const args = JSON.parse(text).args || {};
          if (String(args.url).endsWith("/v1/ai/speech")) {
            marks.fetch = performance.now();
            window.__corvanthSpeechRequest = { url: args.url, headers: args.headers, body: args.body };
          }
        }
        return post.call(handler, text);
      };
    } catch (_) {}
  }
  // Every element the engine plays on (a fresh one for each load) marks its
  // metadata and its "playing".
  const MadeAudio = window.Audio;
  window.Audio = function (...args) {
    const audio = new MadeAudio(...args);
    audio.addEventListener("loadedmetadata", () => { marks.ready = performance.now(); });
    audio.addEventListener("playing", () => { marks.playing = performance.now(); });
    return audio;
  };
  const NativeResponse = window.Response;
  window.Response = class extends NativeResponse {
    constructor(body, init) {
      super(body, init);
      if (body instanceof ReadableStream) marks.head = performance.now();
    }
  };
  const close = ReadableStreamDefaultController.prototype.close;
  ReadableStreamDefaultController.prototype.close = function () {
    marks.body = performance.now();
    return close.call(this);
  };
}`;

// The text of the memory runs.
const QUIET_TEXT = "A short text, read aloud again and again.";

// Each run: press Listen, time it, sample the lit word until the end, then
// close the card so that the next read opens it again.
const bench = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
}
if (location.pathname === "/player.html") {
  const HIDDEN = ${JSON.stringify(hiddenWhilePlaying)};
  const probe = window.__corvanthProbe;
  const marks = window.__corvanthMarks;
  let run = null;
  // Wall-clock milliseconds, comparable with the bench's own clock.
  const wall = () => performance.timeOrigin + performance.now();
  // The moment the card first lights a word in this run.
  const watchLit = () => {
    const box = probe.find(".text");
    if (!box) return null;
    const observer = new MutationObserver(() => {
      if (run && !run.litAt && box.querySelector(".word.spoken")) run.litAt = wall();
    });
    observer.observe(box, { subtree: true, childList: true, attributes: true, attributeFilter: ["class"] });
    return observer;
  };
  const finish = (state) => {
    if (!run) return;
    clearInterval(run.timer);
    clearInterval(run.poll);
    if (run.observer) run.observer.disconnect();
    // The memory runs send back only what they need: a record that kept
    // growing in the page would be counted as the program's.
    const quiet = run.quiet;
    const done = { kind: "run", state, quiet, pressed: run.pressed, pressedAt: run.pressedAt, litAt: run.litAt, marks: Object.assign({}, marks), first: run.first, words: quiet ? [] : run.words, samples: quiet ? [] : run.samples, request: quiet ? null : window.__corvanthSpeechRequest };
    run = null;
    corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(done)] }).then(() => {
      setTimeout(() => probe.press(".close"), 300);
    });
  };
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") {
      setTimeout(() => {
        for (const key of Object.keys(marks)) delete marks[key];
        run = { pressed: performance.now(), pressedAt: wall(), litAt: 0, words: null, samples: [], quiet: message.text === ${JSON.stringify(QUIET_TEXT)} };
        // A memory run only presses Listen and hears it end, as a person
        // would. A watcher of the card's words made anew for each run left
        // WebKit's memory behind after it was let go, counted as the
        // program's: runs 10 to 60 grew about 20 MiB with it, none without.
        if (run.quiet) {
          probe.press(".primary");
          return;
        }
        run.observer = watchLit();
        // The clock's first move, polled from the press on.
        run.poll = setInterval(() => {
          const element = window.__corvanthAudio;
          if (!run || run.first || !element || !marks.voice) return;
          if (element.currentTime > 0) { run.first = performance.now(); clearInterval(run.poll); }
        }, 1);
        probe.press(".primary");
      }, 400);
    }
    if (message.type !== "KELTO_PLAYBACK_STATE" || !run) return;
    if (message.state === "ready" && !run.words) run.words = message.words || [];
    if (message.state === "playing" && !run.timer && !run.quiet) {
      const audio = window.__corvanthAudio;
      run.timer = setInterval(() => {
        const lit = probe.find(".word.spoken");
        run.samples.push({ t: audio.currentTime, word: lit ? lit.textContent : null });
      }, 20);
    }
    if (message.state === "playing" && run.quiet && HIDDEN && !run.hidden) {
      run.hidden = [];
      for (const root of window.__corvanthShadows || []) {
        const style = document.createElement("style");
        style.textContent = HIDDEN + "{visibility:hidden !important}";
        root.append(style);
        run.hidden.push(style);
      }
    }
    if (message.state === "complete" || message.state === "error") {
      for (const style of run.hidden || []) style.remove();
      finish(message.state);
    }
  });
}
`;

// The lag of one sample in seconds: 0 when the word being spoken is lit;
// when an earlier word is lit, how long the spoken one has been spoken;
// when a later one is, how early it was lit (negative).
function lagOf(sample, timed) {
  let expected = -1;
  for (let i = 0; i < timed.length; i++) if (timed[i].start <= sample.t) expected = i;
  if (expected < 0) return null;
  if (timed[expected].text === sample.word) return 0;
  // The lit word among the timed ones: the one of its spelling nearest the spoken one.
  let lit = -1;
  for (let i = 0; i < timed.length; i++) {
    if (timed[i].text === sample.word && (lit < 0 || Math.abs(i - expected) < Math.abs(lit - expected))) lit = i;
  }
  if (lit > expected) return sample.t - timed[lit].start;
  return sample.t - timed[expected].start;
}

// What the desktop's null sink plays, recorded from its monitor: the moments
// (wall-clock ms) sound starts after at least 150 ms of silence.
function watchSink(desktop) {
  const rate = 16000;
  const recorder = spawn("parec", ["-d", `${desktop.sink}.monitor`, "--raw", "--format=s16le", "--channels=1", `--rate=${rate}`,
    "--latency-msec=5"], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
  const onsets = [];
  let lastLoud = -Infinity;
  recorder.stdout.on("data", (chunk) => {
    const arrived = Date.now();
    const samples = Math.floor(chunk.length / 2);
    for (let i = 0; i < samples; i++) {
      if (Math.abs(chunk.readInt16LE(i * 2)) < 500) continue;
      const at = arrived - ((samples - i) * 1000) / rate;
      if (at - lastLoud > 150) onsets.push(at);
      lastLoud = at;
    }
  });
  return { onsets, firstAfter: (t) => onsets.find((at) => at >= t) ?? null, stop: () => recorder.kill() };
}

// The memory the program's web processes wrote and no other process shares
// (KiB): their private dirty pages. A private clean page is a file's (the
// libraries', the fonts'), the process's own only while no other process
// maps it: a web process's grew 10.8 MiB at once when other WebKit
// processes on the machine ended, with nothing of its own allocated.
function webProcessPrivate(parent) {
  let total = 0;
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid !== parent || !/\(WebKitWebProces/.test(stat)) continue;
      const rollup = readFileSync(`/proc/${entry}/smaps_rollup`, "utf8");
      total += Number(/^Private_Dirty:\s+(\d+)/m.exec(rollup)[1]);
    } catch {
      // gone
    }
  }
  return total;
}

// Listen's memory floor: a bare page with the program's own WebKit
// settings, playing the MP3 to its end on one element, run after run
// until stopped; `runs` counts the runs ended.
function startMemoryFloor(mp3) {
  const env = { ...desktop.env, WEBKIT_DISABLE_COMPOSITING_MODE: "1", WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR: "1" };
  const child = spawn(barePath, ["--play", mp3], { env, stdio: ["pipe", "pipe", "ignore"] });
  // A run ends within a minute (the page gives up then), so each wait does.
  const next = lineReader(child, 70000);
  const floor = { child, runs: 0, failures: 0, stopped: false };
  const wait = async (pattern, what) => {
    for (;;) {
      const line = await next(what);
      if (pattern.test(line)) return line;
    }
  };
  floor.ready = wait(/^ready$/, "the memory floor's page");
  const loop = floor.ready.then(async () => {
    while (!floor.stopped) {
      child.stdin.write("play-end\n");
      const end = await wait(/^(ended|failed) /, "the floor's run").catch(() => "failed time-out");
      if (end.startsWith("failed ")) floor.failures += 1;
      floor.runs += 1;
    }
  });
  floor.stop = async () => {
    floor.stopped = true;
    await loop.catch(() => {});
    child.kill();
  };
  return floor;
}

// One request as the program sent it, timed by curl to its last byte; the
// answer's audio is kept in `keep` when asked.
// (Never a synchronous child: the proxy answering it runs in this process.)
async function curlOnce(request, folder, keep) {
  const headers = path.join(folder, "curl-headers");
  const body = path.join(folder, "curl-body");
  const out = path.join(folder, "curl-answer");
  writeFileSync(headers, Object.entries(request.headers).map(([k, v]) => `${k}: ${v}`).join("\n") + "\n", { mode: 0o600 });
  writeFileSync(body, request.body);
  const { stdout: seconds } = await promisify(execFile)("curl", ["-s", "-f", "-o", out, "-w", "%{time_total}", "-X", "POST", "-H", `@${headers}`, "--data-binary", `@${body}`, request.url], { encoding: "utf8", timeout: 30000 });
  if (keep) writeFileSync(keep, Buffer.from(JSON.parse(readFileSync(out, "utf8")).audioBase64, "base64"));
  return Number(seconds) * 1000;
}

// The loopback proxy in front of the service: a speech request whose body
// was answered before is answered again from memory.
async function startProxy(upstream) {
  const answers = new Map();
  const target = new URL(upstream);
  const server = http.createServer((request, response) => {
    const parts = [];
    request.on("data", (part) => parts.push(part));
    request.on("end", () => {
      const body = Buffer.concat(parts);
      const key = request.url === "/v1/ai/speech" ? body.toString("utf8") : null;
      const kept = key !== null && answers.get(key);
      if (kept) {
        response.writeHead(kept.status, kept.headers);
        response.end(kept.body);
        return;
      }
      const headers = { ...request.headers, host: target.host };
      const onward = http.request({ host: target.hostname, port: target.port, path: request.url, method: request.method, headers }, (answer) => {
        const got = [];
        answer.on("data", (part) => got.push(part));
        answer.on("end", () => {
          const whole = Buffer.concat(got);
          const kept = { status: answer.statusCode, headers: { ...answer.headers }, body: whole };
          delete kept.headers["transfer-encoding"];
          kept.headers["content-length"] = String(whole.length);
          if (key !== null && answer.statusCode === 200) answers.set(key, kept);
          response.writeHead(kept.status, kept.headers);
          response.end(whole);
        });
      });
      onward.on("error", () => { response.writeHead(502); response.end(); });
      onward.end(body);
    });
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { base: `http://127.0.0.1:${server.address().port}`, close: () => server.close(), answers };
}

const desktop = new Desktop({ pulseaudio: true });
let app;
let service;
let proxy;
let bare;
let sink;
try {
  await desktop.start();
  sink = watchSink(desktop);
  service = await startDevService(desktop.home);
  proxy = await startProxy(service.base);
  const config = path.join(desktop.home, "config", "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "player.json"), JSON.stringify({ listenPlayerEnabled: true }));
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyTiming);
  writeFileSync(late, `${pageProbe}\n${bench}`);
  app = desktop.startProgram({ ...service.env, CORVANTH_API_URL: proxy.base, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });

  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  await fetch(location);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
  await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);

  const spoken = "Reading aloud should light every single word as the voice reaches it, one after another.";
  const text = startHelper(desktop, "gtk-text-window", ["Bench listen", spoken, "0", String(spoken.length)]);
  await text.line("ready");
  await sleep(1500);
  const before = familyPss(app.child.pid);

  let withCard = 0;
  let runsSeen = 0;
  // One program run; answers its record, or null when it failed.
  async function programRun(title = "Bench listen") {
    try {
      desktop.run("xdotool", ["search", "--name", `^${title}$`, "windowactivate", "--sync"]);
      await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, "text window active");
      desktop.run("xdotool", ["key", "ctrl+alt+s"]);
      await waitUntil(() => probeReports(app).filter((r) => r.kind === "run").length > runsSeen, "a run", 60000);
      const record = probeReports(app).filter((r) => r.kind === "run")[runsSeen];
      runsSeen += 1;
      if (!withCard) withCard = familyPss(app.child.pid);
      await waitUntil(() => !desktop.windowByLabel("player")?.mapped, "card closed");
      return record.state === "complete" && (record.quiet || record.first) && record.marks.voice ? record : null;
    } catch (error) {
      console.log(`  a program run failed: ${error.message}`);
      runsSeen = probeReports(app).filter((r) => r.kind === "run").length;
      desktop.tryRun("xdotool", ["key", "Escape"]);
      return null;
    }
  }

  // The warm-up run also gives the request to replay and the voice's MP3.
  const work = path.join(desktop.home, "bench");
  mkdirSync(work, { recursive: true });
  const first = await programRun();
  if (!first?.request) throw new Error("the first run sent no speech request");
  const mp3 = path.join(work, "voice.mp3");
  await curlOnce(first.request, work, mp3);

  bare = spawn(barePath, ["--play", mp3], { env: desktop.env, stdio: ["pipe", "pipe", "ignore"] });
  const bareLines = [];
  let rest = "";
  bare.stdout.on("data", (chunk) => {
    const parts = (rest + chunk).split("\n");
    rest = parts.pop();
    bareLines.push(...parts);
  });
  await waitUntil(() => bareLines.includes("ready"), "the bare page", 30000);
  async function bareRun() {
    const seen = bareLines.length;
    bare.stdin.write("play\n");
    try {
      const line = await waitUntil(() => bareLines.slice(seen).find((l) => /^(played|failed) /.test(l)), "the bare page's play", 15000);
      return line.startsWith("played ") ? Number(line.split(" ")[1]) : null;
    } catch {
      return null;
    }
  }
  await bareRun();  // its warm-up

  const floors = [];
  const alone = [];
  const programs = [];
  const overheads = [];
  let failed = { floor: 0, service: 0, program: 0 };
  for (let i = 0; i < rounds; i++) {
    const floor = await bareRun();
    if (floor === null) failed.floor += 1;
    else floors.push(floor);
    await sleep(300);
    let service = null;
    try {
      service = await curlOnce(first.request, work, null);
      alone.push(service);
    } catch {
      failed.service += 1;
    }
    const record = await programRun();
    if (!record) failed.program += 1;
    else {
      programs.push(record);
      if (service !== null) overheads.push(record.first - record.pressed - service);
      const m = record.marks;
      const sound = sink.firstAfter(record.pressedAt);
      record.sound = sound;
      console.log(`  round ${i + 1}: floor ${floor}, service alone ${round(service)}, program ${round(record.first - record.pressed)} (request to head ${round(m.head - m.fetch)}, bytes to clock ${round(record.first - m.voice)}), to the sound ${sound ? round(sound - record.pressedAt) : "none"}, word lit ${sound && record.litAt ? round(sound - record.litAt) : "?"} ms before it`);
    }
  }

  const stage = (from, to) => median(programs.map((r) => (to === "first" ? r.first : r.marks[to]) - (from === "pressed" ? r.pressed : r.marks[from])));
  const floorMedian = median(floors);
  const overheadMedian = median(overheads);
  console.log(`machine: ${os.loadavg().map((l) => l.toFixed(2)).join(" ")} load at the end; ${rounds} rounds after a warm-up`);
  console.log(`failed samples: floor ${failed.floor}, service alone ${failed.service}, program ${failed.program}`);
  console.log(`floor, bare WebKitGTK page, MP3 in memory to the clock moving: median ${round(floorMedian)} ms (${floors.length} samples)`);
  console.log(`service alone (curl, the same request to its last byte, answered from memory by the proxy): median ${round(median(alone))} ms`);
  console.log(`program, Listen pressed to the clock moving: median ${round(median(programs.map((r) => r.first - r.pressed)))} ms`);
  console.log(`  press to the request handed to the shell: ${round(stage("pressed", "fetch"))} ms`);
  console.log(`  to the answer's head in the page: ${round(stage("fetch", "head"))} ms`);
  console.log(`  to its last byte in the page: ${round(stage("head", "body"))} ms`);
  console.log(`  to the voice's bytes (JSON and base64): ${round(stage("body", "voice"))} ms`);
  console.log(`  to the metadata: ${round(stage("voice", "ready"))} ms`);
  console.log(`  to the clock moving: ${round(stage("ready", "first"))} ms (the element's "playing" at ${round(stage("ready", "playing"))} ms)`);
  console.log(`Listen's own overhead (program minus service alone, per round): median ${round(overheadMedian)} ms; ratio to the floor ${(overheadMedian / floorMedian).toFixed(2)}x (target 1.3x)`);

  const lags = [];
  for (const r of programs) {
    const timed = r.words.filter((w) => typeof w.start === "number");
    for (const sample of r.samples) {
      if (sample.word === null || sample.t <= 0) continue;
      const lag = lagOf(sample, timed);
      if (lag !== null) lags.push(lag * 1000);
    }
  }
  const behind = lags.filter((l) => l > 0);
  const ahead = lags.filter((l) => l < 0).map((l) => -l);
  const right = lags.length - behind.length - ahead.length;
  console.log(`lit word: the spoken word in ${round((100 * right) / lags.length)} % of ${lags.length} samples (target 95 %)`);
  console.log(`  behind in ${behind.length}: median ${round(median(behind))} ms, worst ${round(Math.max(0, ...behind))} ms; ahead in ${ahead.length}: median ${round(median(ahead))} ms, worst ${round(Math.max(0, ...ahead))} ms`);
  console.log(`memory (PSS, all processes): ${before} KiB before the card, ${withCard} KiB with it open (+${withCard - before} KiB)`);
  const heard = programs.filter((r) => r.sound);
  console.log(`the sound at the sink (PulseAudio null sink, parec): in ${heard.length} of ${programs.length} runs`);
  console.log(`  Listen pressed to the first sound: median ${round(median(heard.map((r) => r.sound - r.pressedAt)))} ms, ` +
    `the clock moving to it: median ${round(median(heard.map((r) => r.sound - (r.pressedAt + (r.first - r.pressed)))))} ms`);
  const leads = heard.filter((r) => r.litAt).map((r) => r.sound - r.litAt);
  console.log(`  the first word lit before its sound: median ${round(median(leads))} ms, most ${round(Math.max(...leads))} ms, ` +
    `least ${round(Math.min(...leads))} ms (negative: lit after it was heard)`);
  text.child.kill();

  if (memoryRuns > 0) {
    const short = QUIET_TEXT;
    const shortWindow = startHelper(desktop, "gtk-text-window", ["Bench listen short", short, "0", String(short.length)]);
    await shortWindow.line("ready");
    const floor = startMemoryFloor(mp3);
    await floor.ready;
    const marks = new Map();
    const floorMarks = new Map();
    let failures = 0;
    const at = [1, 10, 50, 100, 150, 200, memoryRuns].filter((n, i, all) => n <= memoryRuns && all.indexOf(n) === i);
    for (let n = 1; n <= memoryRuns; n++) {
      if (!(await programRun("Bench listen short"))) failures += 1;
      if (at.includes(n)) {
        await sleep(1000);
        marks.set(n, webProcessPrivate(app.child.pid));
        floorMarks.set(n, { runs: floor.runs, kib: webProcessPrivate(floor.child.pid) });
        console.log(`  after run ${n}: web process private ${marks.get(n)} KiB; the floor after its run ${floor.runs}: ${floorMarks.get(n).kib} KiB`);
      }
    }
    await floor.stop();
    const from = marks.get(Math.min(10, memoryRuns));
    const to = marks.get(memoryRuns);
    const growth = (a, b) => `${b - a >= 0 ? "+" : ""}${round((b - a) / 1024)} MiB`;
    console.log(`Listen's memory over ${memoryRuns} runs of a short text${hiddenWhilePlaying ? ` (${hiddenWhilePlaying} hidden while playing)` : ""} (${failures} failed): web process private ` +
      `${[...marks].map(([n, kib]) => `${n}: ${round(kib / 1024)} MiB`).join(", ")}; from run ${Math.min(10, memoryRuns)} to ${memoryRuns} ` +
      `${growth(from, to)} (target at most 10 MiB)`);
    // The floor's marks from the first taken after its 10th run.
    const floorFrom = [...floorMarks.values()].find((m) => m.runs >= 10);
    const floorTo = floorMarks.get(memoryRuns);
    console.log(`  floor, a bare page playing the same MP3 to its end, ${floorTo.runs} runs (${floor.failures} failed) meanwhile: web process private ` +
      `${[...floorMarks.values()].map((m) => `${m.runs}: ${round(m.kib / 1024)} MiB`).join(", ")}` +
      (floorFrom && floorFrom !== floorTo ? `; from its run ${floorFrom.runs} to ${floorTo.runs} ${growth(floorFrom.kib, floorTo.kib)}` : ""));
    shortWindow.child.kill();
  }
} finally {
  sink?.stop();
  bare?.kill();
  proxy?.close();
  if (app && app.exit === null) app.child.kill("SIGKILL");
  service?.stop();
  await desktop.stop();
}
