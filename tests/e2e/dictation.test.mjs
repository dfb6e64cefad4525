// Typing a question by voice with a real sound server: the real program
// signed in to the development service records from a PulseAudio microphone
// (tests/e2e/pulse-source.mjs) while the test plays a sentence made with
// espeak-ng into it; the level line moves with the voice, and the words the
// development service's recogniser hears land in the Ask box.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, signInScript, startDevService } from "./devservice.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { cardHelpers, earlyScript, probeReports } from "./player-probe.mjs";
import { startPulseMicrophone } from "./pulse-source.mjs";

const desktop = new Desktop();
let service;
let app;
let microphone;
let sentence;

// Opens the Ask box, presses the microphone and says "recording" once the
// strip shows; then waits for the voice in the level line and for a second
// of quiet after it (or 30 s), presses Done and says what the box or the note
// then holds, with the loudest level seen.
const driver = `
if (location.pathname === "/player.html") {
${cardHelpers}
  let loudest = 0;
  let lastLoud = 0;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_DICTATE_LEVEL") {
      for (const level of message.levels) {
        loudest = Math.max(loudest, level);
        if (level > 0.05) lastLoud = Date.now();
      }
    }
    if (message.type !== "KELTO_SHOW_TEXT" || !/^dictate/.test(message.text)) return;
    setTimeout(async () => {
      try {
        loudest = 0;
        lastLoud = 0;
        q(".ask-entry").click();
        const mic = await until(() => shown(q(".dict-mic")) && !q(".dict-mic").disabled && q(".dict-mic"), "the microphone button");
        mic.click();
        const started = await until(() => (shown(q(".dict-done")) && "recording") || (shown(q(".dict-note")) && "note"), "the recording strip");
        if (started === "recording") {
          send({ kind: "recording" });
          const end = Date.now() + 30000;
          await until(() => (lastLoud > 0 && Date.now() - lastLoud > 1000) || Date.now() > end, "the voice and the quiet after it", 40000);
          q(".dict-done").click();
        }
        const outcome = await until(() => (q(".ask-input").value && { words: q(".ask-input").value }) ||
          (shown(q(".dict-note")) && { note: q(".dict-note-text").textContent }), "the words or a note");
        send({ kind: "dictated", loudest, ...outcome });
      } catch (error) {
        send({ kind: "failed", error: String(error) });
      }
    }, 300);
  });
  window.addEventListener("load", () => send({ kind: "loaded" }));
}
`;

before(async () => {
  await desktop.start();
  microphone = await startPulseMicrophone(desktop);
  service = await startDevService(desktop.home);
  // A sentence the recogniser is known to hear right in this voice.
  sentence = path.join(desktop.home, "sentence.wav");
  execFileSync("espeak-ng", ["-v", "en-us+m1", "-s", "140", "-w", sentence, "hello world"]);
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, `${signInScript}\n${driver}`);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  assert.equal((await fetch(location)).status, 200);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
  await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);
});

stopAtEnd(desktop, () => app, () => service?.stop());

const reports = (kind) => probeReports(app).filter((r) => r.kind === kind || r.kind === "failed");

// A GTK text window holding the text, all of it selected, and the read shortcut.
let windows = 0;
async function dictateOver(text) {
  windows += 1;
  const title = `Dictation ${windows}`;
  const window = startHelper(desktop, "gtk-text-window", [title, text, "0", String(text.length)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  return window;
}

async function next(kind, seen, ms) {
  const report = await waitUntil(() => reports(kind)[seen], kind, ms);
  if (report.kind === "failed") throw new Error(`the page driver failed: ${report.error}`);
  return report;
}

test("a sentence spoken into a PulseAudio microphone moves the level line and lands in the Ask box", async () => {
  const window = await dictateOver("dictate a question");
  await next("recording", 0, 60000);
  await waitUntil(() => microphone.recorders() > 0, "a recording from the microphone", 10000);
  await microphone.play(sentence);
  const outcome = await next("dictated", 0, 90000);
  assert.ok(outcome.loudest > 0.1, `the level line moved with the voice: ${JSON.stringify(outcome)}`);
  assert.equal(outcome.words, "hello world", JSON.stringify(outcome));
  const clips = (await (await service.control("GET", "received")).json()).received.dictations ?? [];
  assert.equal(clips.length, 1);
  window.child.kill();
  await waitUntil(() => microphone.recorders() === 0, "the microphone let go", 10000);
  // The web process's media warnings (GStreamer's, ALSA's) stay off the terminal.
  assert.deepEqual(app.lines.filter((line) => /WebKitWebProcess|^ALSA lib|^AL lib/.test(line)), []);
});
