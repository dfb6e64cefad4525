// Reading aloud on the end-to-end lane's throwaway desktop, the real program
// against the local development service:
//  - Listen pressed to the first audio frame playing (the element's clock
//    past 0), median of N, split into the request (press to the voice's
//    bytes in hand: the service's synthesis, the transfer through the
//    shell's HTTP client and the base64 decode), decoding (to the
//    element's metadata) and starting (to the first frame);
//  - the lit word's lag behind the audio clock, sampled every 20 ms while
//    playing: how long the word that should be lit has already been
//    spoken when another one still is (0 when the right word is lit),
//    median and worst, and the literal gap between the lit word's start
//    and currentTime;
//  - the memory (PSS, all of the program's processes) before the card was
//    shown and with it open.
// Usage: node bench/listen.mjs [runs]
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { earlyScript, pageProbe, probeReports } from "../tests/e2e/player-probe.mjs";
import { familyPss } from "./pss.mjs";

const runs = Number(process.argv[2] ?? 10);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value * 10) / 10;

// Marks the moment the voice's bytes are in hand: the engine makes an
// object address for them right after decoding the base64.
const earlyTiming = `${earlyScript}
if (location.pathname === "/player.html") {
  const make = URL.createObjectURL;
  URL.createObjectURL = function (blob) {
    window.__corvanthVoiceAt = performance.now();
    return make.call(URL, blob);
  };
}`;

// Each run: press Listen, time it, sample the lit word until the end, then
// close the card so that the next read opens it again.
const bench = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
}
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  let run = null;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") {
      setTimeout(() => {
        run = { pressed: performance.now(), words: null, samples: [] };
        probe.press(".primary");
      }, 400);
    }
    if (message.type !== "KELTO_PLAYBACK_STATE" || !run) return;
    if (message.state === "ready" && !run.ready) { run.ready = performance.now(); run.words = message.words || []; }
    if (message.state === "playing" && !run.timer) {
      const audio = window.__corvanthAudio;
      run.timer = setInterval(() => {
        if (!run.first && audio.currentTime > 0) run.first = performance.now();
        const lit = probe.find(".word.spoken");
        run.samples.push({ t: audio.currentTime, word: lit ? lit.textContent : null });
      }, 20);
    }
    if (message.state === "complete" || message.state === "error") {
      clearInterval(run.timer);
      const done = { kind: "run", state: message.state, pressed: run.pressed, voice: window.__corvanthVoiceAt, ready: run.ready, first: run.first, words: run.words, samples: run.samples };
      run = null;
      corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(done)] }).then(() => {
        setTimeout(() => probe.press(".close"), 300);
      });
    }
  });
}
`;

// The lag of one sample: how long ago the word that should be lit began,
// when a different one is lit.
function lagOf(sample, timed) {
  let expected = -1;
  for (let i = 0; i < timed.length; i++) if (timed[i].start <= sample.t) expected = i;
  if (expected < 0) return null;
  if (timed[expected].text === sample.word) return 0;
  return sample.t - timed[expected].start;
}

const desktop = new Desktop();
let app;
let service;
try {
  await desktop.start();
  service = await startDevService(desktop.home);
  const config = path.join(desktop.home, "config", "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "player.json"), JSON.stringify({ listenPlayerEnabled: true }));
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyTiming);
  writeFileSync(late, `${pageProbe}\n${bench}`);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });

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
  for (let i = 0; i < runs; i++) {
    desktop.run("xdotool", ["search", "--name", "^Bench listen$", "windowactivate", "--sync"]);
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Bench listen", "text window active");
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => probeReports(app).filter((r) => r.kind === "run").length > i, `run ${i + 1}`, 60000);
    if (i === 0) withCard = familyPss(app.child.pid);
    await waitUntil(() => !desktop.windowByLabel("player")?.mapped, "card closed");
  }

  const results = probeReports(app).filter((r) => r.kind === "run");
  const failed = results.filter((r) => r.state !== "complete" || !r.first);
  const good = results.filter((r) => r.state === "complete" && r.first);
  const lags = [];
  const gaps = [];
  for (const r of good) {
    const timed = r.words.filter((w) => typeof w.start === "number");
    for (const sample of r.samples) {
      if (sample.word === null || sample.t <= 0) continue;
      const lag = lagOf(sample, timed);
      if (lag !== null) lags.push(lag * 1000);
      // The lit word among the timed ones: the last of its spelling that has begun.
      const lit = timed.filter((w) => w.text === sample.word && w.start <= sample.t + 0.05).at(-1);
      if (lit) gaps.push((sample.t - lit.start) * 1000);
    }
  }
  console.log(`runs: ${good.length} played, ${failed.length} failed`);
  console.log(`Listen to first frame playing: median ${round(median(good.map((r) => r.first - r.pressed)))} ms`);
  console.log(`  request (press to the voice's bytes): median ${round(median(good.map((r) => r.voice - r.pressed)))} ms`);
  console.log(`  decode (to the metadata, "ready"): median ${round(median(good.map((r) => r.ready - r.voice)))} ms`);
  console.log(`  start (to the clock moving): median ${round(median(good.map((r) => r.first - r.ready)))} ms`);
  console.log(`lit word behind the audio (${lags.length} samples): median ${round(median(lags))} ms, worst ${round(Math.max(...lags))} ms, right word lit in ${round((100 * lags.filter((l) => l === 0).length) / lags.length)} %`);
  console.log(`currentTime minus the lit word's start: median ${round(median(gaps))} ms, worst ${round(Math.max(...gaps))} ms`);
  console.log(`memory (PSS, all processes): ${before} KiB before the card, ${withCard} KiB with it open (+${withCard - before} KiB)`);
  text.child.kill();
} finally {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  service?.stop();
  await desktop.stop();
}
