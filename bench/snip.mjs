// How soon a screen snip shows every monitor's frozen picture, read from the
// screen's pixels, beside a dedicated screenshot tool, taking turns on the
// same throwaway desktop (Xvfb with one, two or three RandR monitors of
// different sizes, openbox; the root painted one colour by
// build/bench/snip-probe, which also sends the keys and reads the pixels):
//  - Corvanth: the grab shortcut (Ctrl+Alt+G through XTest) to the frozen
//    picture, dimmed, at a point of every monitor; the first snip of a fresh
//    start apart from the later ones; Esc closes each snip;
//  - flameshot: `flameshot gui` started to the same, each start a new
//    process (as a shortcut bound to it starts one).
// Each round starts the program afresh, then its snips and flameshot's take
// turns. A sample that does not show within 20 s is counted as failed and
// the rounds go on. The screen's colour changes before every sample, so a
// picture left from the snip before does not count. The colours a point
// held before the picture are kept: a black, white or stale frame is
// counted.
// With --stages, where the program's time goes: the program writes each
// stage of the snip with its time (CORVANTH_TRACE_STAGES), and the median of
// each stage's time after the probe sent the key is printed, first snips
// apart from later ones (a stage seen more than once, one per monitor, by
// its last time).
// Usage: node bench/snip.mjs [rounds=5] [later=4] [--monitors=1,2,3] [--binary=PATH] [--stages]
import { spawn } from "node:child_process";
import { loadavg } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, program, root, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";

const args = process.argv.slice(2);
const numbers = args.filter((a) => /^\d+$/.test(a)).map(Number);
const rounds = numbers[0] ?? 5;
const later = numbers[1] ?? 4;
const counts = (args.find((a) => a.startsWith("--monitors="))?.slice(11) ?? "1,2,3").split(",").map(Number);
const binary = args.find((a) => a.startsWith("--binary="))?.slice(9) ?? program;
const stages = args.includes("--stages");
const layouts = {
  1: { screen: "1920x1080", monitors: [] },
  2: { screen: "2560x1080", monitors: [[1600, 1000, 0, 0], [960, 720, 1600, 0]] },
  3: { screen: "3840x1080", monitors: [[1600, 1000, 0, 0], [960, 720, 1600, 0], [1280, 1024, 2560, 0]] },
};
const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const fixed = (v) => (Number.isFinite(v) ? v.toFixed(1) : "none");

// The stages of one snip, each as ms after the probe sent the key (the
// probe's clock is the program's), by their last time.
function addStages(into, lines, start, shownMs) {
  const lasts = new Map();
  for (const line of lines) {
    const m = /^corvanth-stage ([\d.]+) (\S+)/.exec(line);
    if (m) lasts.set(m[2], Number(m[1]) - start);
  }
  lasts.set("probe: shown", shownMs);
  for (const [name, after] of lasts) into.set(name, [...(into.get(name) ?? []), after]);
}

function printStages(title, byName) {
  console.log(title);
  const rows = [...byName].map(([name, values]) => [name, median(values), values.length]).sort((a, b) => a[1] - b[1]);
  for (const [name, at, n] of rows) console.log(`  ${name.padEnd(16)} ${fixed(at).padStart(8)} ms (${n})`);
}

// A colour held before the picture: black, white, the last snip's picture
// (the other base, dimmed: blue above red where red should be above blue),
// the screen before the change, or something else.
const bases = ["e67828", "2878e6"];
function frames(colours, base) {
  const kinds = new Set();
  for (const point of colours.split(",")) {
    if (point === "-") continue;
    for (const hex of point.split("/")) {
      const [r, g, b] = [0, 2, 4].map((at) => parseInt(hex.slice(at, at + 2), 16));
      const reversed = base === bases[0] ? b > r : r > b;
      kinds.add(Math.max(r, g, b) < 40 ? "black" : Math.min(r, g, b) > 215 ? "white" :
        bases.includes(hex) ? "the screen before" : reversed ? "stale picture" : `other ${hex}`);
    }
  }
  return [...kinds];
}

const report = [];
for (const count of counts) {
  const layout = layouts[count];
  const desktop = await new Desktop({ screen: layout.screen, monitors: layout.monitors }).start();
  const rects = layout.monitors.length ? layout.monitors : [[...layout.screen.split("x").map(Number), 0, 0]];
  // A point a quarter in and three quarters down: clear of the overlay's chip.
  const points = rects.map(([w, h, x, y]) => `${x + Math.floor(w / 4)},${y + Math.floor((h * 3) / 4)}`);
  const probe = spawn(path.join(root, "build/bench/snip-probe"), points, { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  const next = lineReader(probe, 30000);
  const figures = { first: [], later: [], flameshot: [] };
  const failed = { ours: 0, flameshot: 0 };
  const seen = { ours: new Map(), flameshot: new Map() };
  const stageTimes = { first: new Map(), later: new Map() };
  const loads = [loadavg()[0]];
  // The screen changes between snips, as a person's does.
  let turn = 0;
  const sample = async (who, command, app, stageInto) => {
    const base = bases[turn++ % 2];
    const linesBefore = app ? app.lines.length : 0;
    probe.stdin.write(`base ${base}\n`);
    await next("the base painted");
    await sleep(100);
    probe.stdin.write(command + "\n");
    const line = await next(`${who} shown`);
    const [word, ms, colours, start] = line.split(" ");
    const said = word === "shown" ? colours : ms;
    if (stageInto && word === "shown") addStages(stageInto, app.lines.slice(linesBefore), Number(start), Number(ms));
    for (const kind of frames(said ?? "-", base)) seen[who].set(kind, (seen[who].get(kind) ?? 0) + 1);
    probe.stdin.write("esc\n");
    probe.stdin.write("gone\n");
    const gone = await next(`${who} closed`);
    if (word !== "shown") {
      failed[who]++;
      console.error(`${count} monitor(s), ${who}: ${line}`);
      return null;
    }
    if (!gone.startsWith("gone")) console.error(`${count} monitor(s), ${who}: did not close`);
    return Number(ms);
  };
  try {
    await next("the probe");
    for (let round = 0; round < rounds; round++) {
      const app = desktop.startProgram(stages ? { CORVANTH_TRACE_STAGES: "1" } : {}, binary);
      try {
        await waitUntil(() => app.out.some((l) => l.startsWith("Corvanth is running")), "the program", 60000);
        await waitUntil(() => desktop.windowByLabel("card"), "the program's windows", 30000);
        // The settings window, shown at every start, closed as its close button does.
        const settings = await waitUntil(() => desktop.windowByLabel("settings"), "the settings window", 30000);
        desktop.run("wmctrl", ["-i", "-c", settings.id]);
        await waitUntil(() => desktop.windowByLabel("settings")?.mapped === false, "the settings window closed");
        await sleep(2000);
        for (let i = 0; i <= later; i++) {
          const ours = await sample("ours", "key", app, stages ? stageTimes[i === 0 ? "first" : "later"] : null);
          if (ours !== null) figures[i === 0 ? "first" : "later"].push(ours);
          await sleep(300);
          const theirs = await sample("flameshot", "run flameshot gui");
          if (theirs !== null) figures.flameshot.push(theirs);
          probe.stdin.write("end\n");  // a tool left behind by a failed sample
          await next("the tool ended");
          await sleep(300);
        }
      } catch (error) {
        failed.ours++;
        console.error(`${count} monitor(s), round ${round + 1}: ${error.message}`);
      } finally {
        app.child.kill("SIGTERM");
        await app.exited;
      }
      loads.push(loadavg()[0]);
    }
  } finally {
    probe.stdin.end();
    probe.kill("SIGTERM");
    await desktop.stop();
  }
  const flame = median(figures.flameshot);
  const line = {
    monitors: count,
    firstMs: fixed(median(figures.first)),
    firstSamples: figures.first.map(fixed).join(", "),
    laterMs: fixed(median(figures.later)),
    flameshotMs: fixed(flame),
    flameshotSamples: figures.flameshot.map(fixed).join(", "),
    firstRatio: (median(figures.first) / flame).toFixed(2),
    laterRatio: (median(figures.later) / flame).toFixed(2),
    failed,
    framesBeforeThePicture: { ours: Object.fromEntries(seen.ours), flameshot: Object.fromEntries(seen.flameshot) },
    load: loads.map((l) => l.toFixed(1)).join(", "),
  };
  report.push(line);
  console.log(JSON.stringify(line));
  if (stages) {
    printStages(`${count} monitor(s), first snips, ms after the key was sent:`, stageTimes.first);
    printStages(`${count} monitor(s), later snips:`, stageTimes.later);
  }
}
console.log(`rounds ${rounds}, each a fresh start with ${later} later snips; flameshot after each snip`);
for (const r of report)
  console.log(`${r.monitors} monitor(s): first ${r.firstMs} ms (${r.firstRatio}x flameshot), later ${r.laterMs} ms (${r.laterRatio}x), flameshot ${r.flameshotMs} ms; failed ${r.failed.ours}/${r.failed.flameshot}; load ${r.load}`);
