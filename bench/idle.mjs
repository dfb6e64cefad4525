// How much an idle program costs the machine: processor time and wake-ups a
// minute, with every window hidden (the settings window closed as its close
// button does), beside two floors, a bare GTK3 + WebKitGTK window
// (build/bench/bare-webview) shown once and hidden: painted in software as
// the program's windows are, once as WebKitGTK runs by default and once
// also without WebKit's memory pressure monitor, as the program runs it.
// All three run at the same time on one throwaway desktop and are measured
// over the same intervals, so the machine's load weighs on them alike; each
// round starts them afresh.
//
// Two intervals: the start-up tail, from 10 s to 45 s after the settings
// window closed (one-shot timers WebKit starts with each page load or hide:
// a hidden view's backing store let go, the UI process's shared JavaScript
// context let go 10 s after its last use, each page's crash count reset 30 s
// after its load, the frame clock's thread ended), given as its total; then
// the idle minute itself, once those have fired.
//
// Counted per thread from /proc/<pid>/task/<tid>/schedstat (processor time,
// ns) and /proc/<pid>/task/<tid>/status (voluntary and involuntary context
// switches: each is a wake-up), for the program's (or the floor's) own
// process; its web processes are shown apart. The process's clock ticks
// (utime + stime, ended threads included) are a cross-check.
//
// Usage: node bench/idle.mjs [rounds=3] [seconds=60] [--other=BINARY]
//   --other: a second build (e.g. the main branch's) measured in turn with
//   this one, each round, beside its own floor.
import { spawn } from "node:child_process";
import { readFileSync, readdirSync } from "node:fs";
import { loadavg } from "node:os";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, program, root, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";

const args = process.argv.slice(2);
const numbers = args.filter((a) => /^\d+$/.test(a)).map(Number);
const rounds = numbers[0] ?? 3;
const seconds = numbers[1] ?? 60;
const other = args.find((a) => a.startsWith("--other="))?.slice("--other=".length);
const tailFrom = 10000;  // the settings close and the last page's first calls are over
const settle = 45000;  // WebKit's one-shot timers after a page load (30 s) have fired
const ticksPerSecond = 100;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const read = (file) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

// Every thread of a process: its name, processor ns and context switches.
function threads(pid) {
  const out = new Map();
  let tids = [];
  try {
    tids = readdirSync(`/proc/${pid}/task`);
  } catch {
    return out;
  }
  for (const tid of tids) {
    const status = read(`/proc/${pid}/task/${tid}/status`);
    const ns = Number(read(`/proc/${pid}/task/${tid}/schedstat`).split(" ")[0]);
    if (!status || !Number.isFinite(ns)) continue;
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
    out.set(tid, {
      name: /^Name:\s+(.*)$/m.exec(status)?.[1] ?? "?",
      ns,
      switches: field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches"),
    });
  }
  return out;
}

function ticks(pid) {
  const fields = read(`/proc/${pid}/stat`).split(") ")[1]?.split(" ") ?? [];
  return Number(fields[11]) + Number(fields[12]);
}

// The processes a process started (its web processes), by parent.
function children(pid) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    const parent = Number(read(`/proc/${entry}/stat`).split(") ")[1]?.split(" ")[1]);
    if (parent === pid) found.push(Number(entry), ...children(Number(entry)));
  }
  return found;
}

function snapshot(pid) {
  const web = children(pid);
  return { pid, threads: threads(pid), ticks: ticks(pid), web: web.map((p) => ({ pid: p, threads: threads(p) })) };
}

// From two snapshots: processor ms and wake-ups a minute, in all and by thread name.
function cost(before, after, minutes) {
  const byName = new Map();
  let ns = 0;
  let switches = 0;
  for (const [tid, now] of after.threads) {
    const then = before.threads.get(tid) ?? { ns: 0, switches: 0 };
    const dns = now.ns - then.ns;
    const dsw = now.switches - then.switches;
    ns += dns;
    switches += dsw;
    const entry = byName.get(now.name) ?? { ms: 0, wakes: 0 };
    entry.ms += dns / 1e6 / minutes;
    entry.wakes += dsw / minutes;
    byName.set(now.name, entry);
  }
  let webNs = 0;
  let webSwitches = 0;
  for (const process of after.web) {
    const then = before.web.find((p) => p.pid === process.pid)?.threads ?? new Map();
    for (const [tid, now] of process.threads) {
      webNs += now.ns - (then.get(tid)?.ns ?? 0);
      webSwitches += now.switches - (then.get(tid)?.switches ?? 0);
    }
  }
  return {
    ms: ns / 1e6 / minutes,
    wakes: switches / minutes,
    tickMs: ((after.ticks - before.ticks) * 1000) / ticksPerSecond / minutes,
    webMs: webNs / 1e6 / minutes,
    webWakes: webSwitches / minutes,
    byName,
  };
}

async function startFloor(desktop, extra = {}) {
  const env = { ...desktop.env, WEBKIT_DISABLE_COMPOSITING_MODE: "1", ...extra };
  const bare = spawn(path.join(root, "build/bench/bare-webview"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
  const next = lineReader(bare, 30000);
  await next("the bare window made");
  await next("the bare page loaded");
  bare.stdin.write("show\n");
  await sleep(1000);
  bare.stdin.write("hide\n");
  return bare;
}

const subjects = [{ name: "this build", binary: program }];
if (other) subjects.push({ name: other, binary: other });
const figures = new Map(subjects.map((s) => [s.name, { ours: [], floor: [], quiet: [], tail: [] }]));
const loads = [loadavg()[0]];
let failed = 0;

const desktop = await new Desktop().start();
try {
  for (let round = 0; round < rounds; round++) {
    // Turn about, so neither build always runs first.
    const order = round % 2 === 0 ? subjects : [...subjects].reverse();
    for (const subject of order) {
      let app = null;
      let bare = null;
      let quiet = null;
      try {
        app = desktop.startProgram({}, subject.binary);
        const settings = await waitUntil(() => desktop.windowByLabel("settings"), "the settings window", 30000);
        await waitUntil(() => desktop.windowByLabel("player"), "the player window made", 30000);
        bare = await startFloor(desktop);
        quiet = await startFloor(desktop, { WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR: "1" });
        desktop.run("wmctrl", ["-i", "-c", settings.id]);  // as its close button does
        await waitUntil(() => desktop.windowByLabel("settings")?.mapped === false, "settings hidden");
        const closed = performance.now();
        await sleep(tailFrom);
        const visible = desktop.corvanthWindows().filter((w) => w.mapped).map((w) => w.label);
        if (visible.length > 0) throw new Error(`windows still shown: ${visible.join(", ")}`);
        const tailStart = [snapshot(app.child.pid), snapshot(bare.pid), snapshot(quiet.pid)];
        await sleep(Math.max(0, settle - (performance.now() - closed)));
        const before = [snapshot(app.child.pid), snapshot(bare.pid), snapshot(quiet.pid)];
        await sleep(seconds * 1000);
        if (app.exit) throw new Error("the program ended while idle");
        const after = [snapshot(app.child.pid), snapshot(bare.pid), snapshot(quiet.pid)];
        figures.get(subject.name).ours.push(cost(before[0], after[0], seconds / 60));
        figures.get(subject.name).floor.push(cost(before[1], after[1], seconds / 60));
        figures.get(subject.name).quiet.push(cost(before[2], after[2], seconds / 60));
        // The tail as totals (a "minute" of 1).
        figures.get(subject.name).tail.push(tailStart.map((start, i) => cost(start, before[i], 1)));
      } catch (error) {
        failed++;
        console.error(`${subject.name}, round ${round + 1}: sample lost: ${error.message}`);
      } finally {
        for (const floor of [bare, quiet]) {
          if (!floor) continue;
          floor.stdin.end();
          floor.kill("SIGTERM");
        }
        if (app) {
          const asked = performance.now();
          app.child.kill("SIGTERM");
          await app.exited;
          const quitMs = performance.now() - asked;
          if (quitMs > 1000) console.error(`${subject.name}: quit took ${quitMs.toFixed(0)} ms`);
        }
      }
    }
    loads.push(loadavg()[0]);
  }
} finally {
  await desktop.stop();
}

const fixed = (value) => value.toFixed(1);
console.log(`load average: ${loads.map((l) => l.toFixed(2)).join(", ")} (start and after each round); rounds ${rounds} of ${seconds} s, samples lost ${failed}`);
for (const subject of subjects) {
  const { ours, floor, quiet, tail } = figures.get(subject.name);
  if (ours.length === 0) continue;
  const at = (list, key) => median(list.map((c) => c[key]));
  const list = (values, key) => values.map((c) => fixed(c[key])).join(", ");
  console.log(`${subject.name}, idle with every window hidden, a minute from ${settle / 1000} s after the close:`);
  console.log(`  program's own process: ${fixed(at(ours, "ms"))} ms CPU (${list(ours, "ms")}; by clock ticks ${list(ours, "tickMs")}), ${fixed(at(ours, "wakes"))} wake-ups (${list(ours, "wakes")})`);
  console.log(`  floor, a bare WebKitGTK window hidden: ${fixed(at(floor, "ms"))} ms CPU (${list(floor, "ms")}), ${fixed(at(floor, "wakes"))} wake-ups (${list(floor, "wakes")})`);
  console.log(`  the same without the memory pressure monitor: ${fixed(at(quiet, "ms"))} ms CPU (${list(quiet, "ms")}), ${fixed(at(quiet, "wakes"))} wake-ups (${list(quiet, "wakes")})`);
  console.log(`  ratio to the floor: CPU ${(at(ours, "ms") / at(floor, "ms")).toFixed(2)}x, wake-ups ${(at(ours, "wakes") / at(floor, "wakes")).toFixed(2)}x; to the floor without the monitor: CPU ${(at(ours, "ms") / at(quiet, "ms")).toFixed(2)}x, wake-ups ${(at(ours, "wakes") / at(quiet, "wakes")).toFixed(2)}x`);
  console.log(`  web processes: program ${fixed(at(ours, "webMs"))} ms, ${fixed(at(ours, "webWakes"))} wake-ups; floor ${fixed(at(floor, "webMs"))} ms, ${fixed(at(floor, "webWakes"))} wake-ups`);
  const tails = (i, key) => median(tail.map((t) => t[i][key]));
  const tailList = (i, key) => tail.map((t) => fixed(t[i][key])).join(", ");
  console.log(`  start-up tail, ${tailFrom / 1000} to ${settle / 1000} s after the close, in all: program ${fixed(tails(0, "ms"))} ms CPU (${tailList(0, "ms")}), ${fixed(tails(0, "wakes"))} wake-ups (${tailList(0, "wakes")}); floor ${fixed(tails(1, "ms"))} ms, ${fixed(tails(1, "wakes"))} wake-ups; floor without the monitor ${fixed(tails(2, "ms"))} ms, ${fixed(tails(2, "wakes"))} wake-ups`);
  // The program's threads that woke, by name, from the median round by CPU.
  const middle = [...ours].sort((a, b) => a.ms - b.ms)[Math.floor(ours.length / 2)];
  const busy = [...middle.byName].filter(([, c]) => c.wakes >= 1 || c.ms >= 1).sort((a, b) => b[1].wakes - a[1].wakes);
  console.log(`  program's threads that woke (median round): ${busy.map(([n, c]) => `${n} ${fixed(c.ms)} ms/${fixed(c.wakes)}`).join("; ") || "none"}`);
}
