// Reading aloud end to end: signed in through the development service's test
// flow, a selection in a real GTK text window and the read shortcut open the
// card; Listen plays the service's MP3 (the audio element reaches "playing"
// and its time advances), the lit word follows the alignment, and the speed
// control changes the element's rate and lands in player.json. The desktop
// has a real sound server (PulseAudio with a null sink): a speed chosen after
// the end and Replay play the voice again, heard at the sink, with no web
// process failing.
import { test, before } from "node:test";
import { spawn } from "node:child_process";
import assert from "node:assert/strict";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, signInScript, startDevService } from "./devservice.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { earlyScript, pageProbe, probeReports } from "./player-probe.mjs";

const desktop = new Desktop({ pulseaudio: true });
let service;
let app;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
});

stopAtEnd(desktop, () => app, () => service?.stop());

// In the player page: once the card shows the text, press Listen; sample the
// element's clock and the lit word while it plays; at 40 % of the way in,
// choose 1.5x in the speed control.
const listen = `
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") setTimeout(() => probe.press(".primary"), 300);
    if (message.type !== "KELTO_PLAYBACK_STATE") return;
    probe.report(message);
    if (message.state === "playing" && !probe.sampling) probe.sample(40);
    if (message.state === "playing" && message.duration && message.currentTime > message.duration * 0.4 && !probe.speedSet) {
      probe.speedSet = true;
      probe.choose(".speed", "1.5");
    }
    if (message.state === "complete" || message.state === "error") probe.finish();
  });
}
`;

// Then, at "Finished": choose 0.75x and Replay; at the end again, 1.5x and
// Replay; the states, the element's clock and rate are sent back at the end.
const replay = `
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  const speeds = ["0.75", "1.5"];
  const replays = { reports: [], samples: [], timer: 0, done: false };
  // The end is reported by the element's "ended" and by its last time update.
  let acted = false;
  KeltoHost.onMessage((message) => {
    if (message.type !== "KELTO_PLAYBACK_STATE" || !probe.finished || replays.done) return;
    if (message.state !== "complete" && replays.timer) {
      replays.reports.push({ state: message.state, currentTime: message.currentTime });
      if (message.state === "playing") acted = false;
      return;
    }
    if (message.state !== "complete" || acted) return;
    acted = true;
    if (replays.timer) replays.reports.push({ state: "complete" });
    const speed = speeds.shift();
    if (speed === undefined) {
      replays.done = true;
      probe.replaysDone = true;
      clearInterval(replays.timer);
      corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify({ kind: "replayed", reports: replays.reports, samples: replays.samples })] });
      return;
    }
    if (!replays.timer) {
      replays.timer = setInterval(() => {
        const audio = window.__corvanthAudio;
        if (audio && !audio.paused) replays.samples.push({ t: audio.currentTime, rate: audio.playbackRate });
      }, 50);
    }
    setTimeout(() => {
      probe.choose(".speed", speed);
      setTimeout(() => probe.press(".primary"), 300);
    }, 500);
  });
}
`;

// Then the read shortcut, pressed with the player in front: the states until
// the text has ended once more are sent back.
const shortcutReplay = `
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  const heard = [];
  KeltoHost.onMessage((message) => {
    if (message.type !== "KELTO_PLAYBACK_STATE" || !probe.replaysDone || heard.done) return;
    // The last replay's end may be reported twice: the shortcut's reading starts with another state.
    if (heard.length === 0 && message.state === "complete") return;
    heard.push({ state: message.state, currentTime: message.currentTime });
    if (message.state === "complete" || message.state === "error") {
      heard.done = true;
      corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify({ kind: "shortcut", reports: heard })] });
    }
  });
}
`;

// Records what the desktop's null sink plays; answers the loudest sample
// heard so far.
function recordSink() {
  const recorder = spawn("parec", ["-d", `${desktop.sink}.monitor`, "--raw", "--format=s16le", "--channels=1", "--rate=16000"], {
    env: desktop.env, stdio: ["ignore", "pipe", "ignore"],
  });
  desktop.children.push(recorder);
  const heard = { peak: 0, stop: () => recorder.kill() };
  recorder.stdout.on("data", (chunk) => {
    for (let i = 0; i + 1 < chunk.length; i += 2) heard.peak = Math.max(heard.peak, Math.abs(chunk.readInt16LE(i)));
  });
  return heard;
}

test("Listen plays the service's speech and lights each word as it is spoken", async () => {
  const config = path.join(desktop.home, "config", "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "player.json"), JSON.stringify({ listenPlayerEnabled: true }));

  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, `${signInScript}\n${pageProbe}\n${listen}\n${replay}\n${shortcutReplay}`);
  app = desktop.startProgram({
    ...service.env,
    CORVANTH_TEST_INJECT_EARLY_SCRIPT: early,
    CORVANTH_TEST_INJECT_SCRIPT: late,
  });

  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  assert.equal((await fetch(location)).status, 200);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
  await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);

  const spoken = "Reading aloud should light every single word as the voice reaches it";
  const window = startHelper(desktop, "gtk-text-window", ["Listen here", spoken, "0", String(spoken.length)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Listen here", "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);

  const done = await waitUntil(() => probeReports(app).find((r) => r.kind === "done"), "playback finished", 60000);
  const states = done.reports.map((r) => r.state);
  for (const state of ["loading", "ready", "playing", "complete"]) assert.ok(states.includes(state), `${state} in ${states}`);
  assert.ok(!states.includes("error"), JSON.stringify(done.reports.find((r) => r.state === "error")));

  // The words came with the first "ready" and rebuild the spoken text.
  const words = done.reports.find((r) => r.state === "ready").words;
  assert.equal(words.map((w) => w.text).join(""), spoken);
  const timed = words.filter((w) => typeof w.start === "number");
  assert.ok(timed.length >= 10, `timed words: ${timed.length}`);

  // The element played: its clock moved forward while "playing".
  const clock = done.samples.map((s) => s.t);
  assert.ok(clock.length >= 5, `samples: ${clock.length}`);
  assert.ok(clock.at(-1) > clock[0] + 0.5, `clock ${clock[0]} → ${clock.at(-1)}`);

  // The lit word follows the clock: behind it only by the time between
  // position reports (four a second at most, later on a busy machine), and
  // ahead only by what the element's time has yet to show: on a sound server
  // it moves in steps of about 0.1 s, and a standstill is seen within 0.15 s.
  const indexAt = (t) => timed.reduce((found, w, i) => (w.start <= t ? i : found), -1);
  const lit = done.samples.filter((s) => s.word !== null);
  assert.ok(lit.length >= 5, "words were lit while playing");
  for (const sample of lit) {
    const index = timed.findIndex((w, i) => w.text === sample.word && i >= indexAt(sample.t - 1.0) && i <= indexAt(sample.t + 0.25));
    assert.ok(index >= 0, `at ${sample.t.toFixed(2)} s the lit word was "${sample.word}"`);
  }
  assert.ok(new Set(lit.map((s) => s.word)).size >= 4, "the lit word moved on");

  // The speed control: the element's rate, and the saved preference.
  assert.ok(done.samples.some((s) => s.rate === 1.5), "the element played at 1.5x");
  const saved = await waitUntil(() => {
    const file = path.join(config, "player.json");
    return existsSync(file) && JSON.parse(readFileSync(file, "utf8")).playbackRate === 1.5 && JSON.parse(readFileSync(file, "utf8"));
  }, "playbackRate saved");
  assert.equal(saved.listenPlayerEnabled, true, "the other preferences were kept");
  window.child.kill();
});

test("a speed chosen after the end and Replay play the voice again, and no web process fails", async () => {
  await waitUntil(() => probeReports(app).some((r) => r.kind === "done"), "the first playback", 60000);
  const heard = recordSink();
  const replayed = await waitUntil(() => probeReports(app).find((r) => r.kind === "replayed"), "both replays finished", 90000);
  heard.stop();
  const states = replayed.reports.map((r) => r.state);
  assert.deepEqual(states.filter((state) => state === "complete").length, 2, `states: ${states}`);
  assert.ok(!states.includes("error"), JSON.stringify(replayed.reports));
  for (const rate of [0.75, 1.5]) {
    const clock = replayed.samples.filter((sample) => sample.rate === rate).map((sample) => sample.t);
    assert.ok(clock.length >= 3 && clock.at(-1) > clock[0] + 0.3, `at ${rate}x the clock moved: ${clock}`);
  }
  assert.ok(heard.peak > 1000, `the voice reached the sound server's sink (loudest sample ${heard.peak})`);
  const failures = app.lines.filter((line) => line.includes("webview_failed"));
  assert.deepEqual(failures, [], "no web process failed");
  assert.equal(app.exit, null, "the program is still running");
});

test("the read shortcut with the player in front reads the finished text again from its start", async () => {
  await waitUntil(() => probeReports(app).some((r) => r.kind === "replayed"), "both replays finished", 90000);
  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "the player still shown");
  desktop.run("xdotool", ["windowactivate", "--sync", player.id]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === player.id, "the player in front");
  const heard = recordSink();
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  const again = await waitUntil(() => probeReports(app).find((r) => r.kind === "shortcut"), "the text read again to its end", 60000);
  heard.stop();
  const states = again.reports.map((r) => r.state);
  assert.equal(states.at(-1), "complete", `states: ${states}`);
  assert.ok(states.includes("playing"), `states: ${states}`);
  // From its start: the first position heard is near the beginning.
  const first = again.reports.find((r) => r.state === "playing" && typeof r.currentTime === "number");
  assert.ok(first && first.currentTime < 1, JSON.stringify(again.reports.slice(0, 3)));
  assert.ok(heard.peak > 1000, `the voice reached the sound server's sink (loudest sample ${heard.peak})`);
  assert.equal(app.exit, null, "the program is still running");
});
