// The read road's speed on the end-to-end lane's throwaway desktop (Xvfb +
// openbox), against a resident GTK reader doing the same read and show:
//  - key press to the new text on screen: the program's read key
//    (Ctrl+Alt+S) to the first frame of the player window where the text it
//    settles on reads already (dark where it ends dark, while the card may
//    still fade and rise into place), and the reader's key (Ctrl+Alt+F) to
//    the same moment of its own window; beside it, the first frame that is
//    the settled one (the card's fade done) (bench/read_road_probe.c polls
//    both the same way, every 2 ms). The reader is made hidden at start, as the player is, reads the
//    selection the same way (copy: Ctrl+C and CLIPBOARD; --accessible:
//    PRIMARY, where the program reads quietly over AT-SPI) and shows its
//    first 5,000 characters;
//  - as a person uses them: each read is of a text other than the one its
//    window showed last (the text view takes turns between two texts with
//    no word in common, for each window on its own), and each window is
//    closed with Esc once its text has settled, as a person closes it; an
//    Esc that does not close it is a failed sample;
//  - the two interleaved, program then reader, read after read, for each
//    selection size: the short sentence, then 1 KB, 100 KB, 1 MB and 5 MB
//    (a GTK text view with all of it selected);
//  - what the clipboard holds before each read, the same for both: a short
//    text of another client (xclip), or with --held=app the text view's own
//    copy of its selection (then the copy path sets aside and puts back as
//    much as it reads; the reader puts nothing back);
//  - the path each read took (copy when CLIPBOARD changed owner during it),
//    checked against the one expected: a read on the other path, or one
//    that never settles, is a failed sample, counted and left out;
//  - medians, and the ratio of the program's to the reader's;
//  - the synchronous X round trips the program makes for one read and show
//    of the short sentence (a second run with bench/x_round_trips.c
//    preloaded), median of 5;
//  - with --stages, where the program's time goes: the program writes each
//    stage of the read with its time (CORVANTH_TRACE_STAGES), and the median
//    of each stage's time after the probe sent the key is printed per size,
//    with the probe's map and paint times (READ_ROAD_RAW set: every read's
//    stages too, one line a read).
//  - --binary=PATH runs another build of the program (its helpers, the probe
//    and the round-trip counter, stay this checkout's).
// Usage: node bench/read_road.mjs [reads] [--accessible] [--sizes=short,1K,100K,1M,5M] [--held=short|app] [--no-trips] [--stages] [--binary=PATH]
import { execFileSync, spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, program, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { roundTripCounter } from "./round_trip_counts.mjs";

const args = process.argv.slice(2);
const reads = Number(args.find((a) => /^\d+$/.test(a)) ?? 10);
const accessible = args.includes("--accessible");
const expectedPath = accessible ? "quiet" : "copy";
const sizeNames = (args.find((a) => a.startsWith("--sizes="))?.slice(8) ?? "short,1K,100K,1M,5M").split(",");
const bytesOf = { short: 0, "1K": 1 << 10, "100K": 100 << 10, "1M": 1 << 20, "5M": 5 << 20 };
const stages = args.includes("--stages");
const binary = args.find((a) => a.startsWith("--binary="))?.slice(9) || program;
const held = args.find((a) => a.startsWith("--held="))?.slice(7) ?? "short";
if (!["short", "app"].includes(held)) throw new Error(`--held=short or --held=app, not ${held}`);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const shim = path.join(root, "build/bench/libx-round-trips.so");

const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const fixed = (n) => (Number.isFinite(n) ? n.toFixed(1) : "-");

// A probe and its next line, waited for up to 25 s: a read of 5 MB may take
// the probe its full 20 s, and a late answer must not be taken for the next.
function startProbe(desktop, mode, extra = []) {
  const child = spawn(probePath, [mode, ...extra], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  desktop.children.push(child);
  return { child, next: lineReader(child, 25000) };
}

function windowMapped(desktop, id) {
  return /Map State: IsViewable/.test(desktop.tryRun("xwininfo", ["-id", id]));
}

// One timed read: the answer of the paint probe, or why the sample failed.
async function timedRead(paint, command) {
  paint.child.stdin.write(command + "\n");
  const answer = await paint.next(command).catch(() => "timeout");
  const m = /^painted ([\d.-]+) mapped ([\d.-]+) path (\w+) start ([\d.]+) readable ([\d.-]+)/.exec(answer);
  if (!m) return { failed: "no settled frame within 20 s" };
  if (m[3] !== expectedPath) return { failed: `read on the ${m[3]} path` };
  return { painted: Number(m[1]), mapped: Number(m[2]), start: Number(m[4]), readable: Number(m[5]) };
}

// The stages of one read, each as ms after the probe sent the key (the
// probe's clock is the program's), with the probe's map and paint times.
function addStages(into, lines, sample) {
  const times = [];
  for (const line of lines) {
    const m = /^corvanth-stage ([\d.]+) (\S+)/.exec(line);
    if (m) times.push([m[2], Number(m[1])]);
  }
  if (process.env.READ_ROAD_RAW) console.log(times.map(([n, at]) => `${n} ${(at - sample.start).toFixed(1)}`).join(" | ") + ` | probe mapped ${sample.mapped} readable ${sample.readable}`);
  const firsts = new Map();
  for (const [name, at] of times) if (!firsts.has(name)) firsts.set(name, at - sample.start);
  firsts.set("probe: mapped", sample.mapped);
  firsts.set("probe: text readable", sample.readable);
  firsts.set("probe: text settled", sample.painted);
  for (const [name, after] of firsts) into.set(name, [...(into.get(name) ?? []), after]);
}

function printStages(byName) {
  const rows = [...byName].map(([name, values]) => [name, median(values), values.length]).sort((a, b) => a[1] - b[1]);
  for (const [name, at, n] of rows) console.log(`  ${name.padEnd(22)} ${fixed(at).padStart(7)} ms after the key was sent (${n} reads)`);
}

// Puts on the clipboard what it holds before a read (see --held).
async function holdClipboard(desktop, paint) {
  if (held === "app") {
    paint.child.stdin.write("copy\n");
    const answer = await paint.next("the text view's copy").catch(() => "timeout");
    if (!answer.startsWith("copied")) throw new Error("the text view did not copy its selection");
    return;
  }
  // xclip serves it from a process of its own until another client takes the clipboard.
  execFileSync("xclip", ["-selection", "clipboard", "-i"], { env: desktop.env, input: "held before the read", stdio: ["pipe", "ignore", "ignore"], timeout: 5000 });
}

async function activate(desktop, id) {
  desktop.run("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === id, "text window active");
}

// The text view's next text: the kind the window about to read did not show last.
async function nextText(source, which) {
  const kind = (source.kinds[which] = 1 - (source.kinds[which] ?? 1));
  source.child.stdin.write(`text ${kind}\n`);
  // Setting 5 MB lays it out again: the wait is long, and outside the timing.
  const answer = await source.next(`text ${kind}`);
  if (answer !== `text ${kind} ready`) throw new Error(`the text view answered ${answer}`);
}

// Esc to the window in front (the one that just showed its text), then its
// unmap; false when it stayed up.
async function closeWithEsc(desktop, id) {
  desktop.run("xdotool", ["key", "Escape"]);
  return waitUntil(() => !windowMapped(desktop, id), "closed by Esc", 3000).then(() => true, () => false);
}

async function startSource(desktop, size) {
  const title = `Bench text ${size}`;
  // The short case is the plain sentence once.
  const source = startProbe(desktop, "source", [String(bytesOf[size]), title]);
  // GTK lays out a 5 MB text view for a good while.
  for (let tries = 0; ; tries++) {
    try {
      await source.next(`source of ${size} ready`);
      break;
    } catch (error) {
      if (tries === 4) throw error;
    }
  }
  const id = desktop.run("xdotool", ["search", "--name", `^${title}$`]).trim().split("\n")[0];
  return { child: source.child, next: source.next, id, kinds: {} };
}

async function measureSizes(desktop) {
  const app = desktop.startProgram(stages ? { CORVANTH_TRACE_STAGES: "1" } : {}, binary);
  const reader = startProbe(desktop, "reader", [accessible ? "quiet" : "copy"]);
  const results = [];
  try {
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made");
    const readerId = /window (\d+)/.exec(await reader.next("reader window"))[1];
    const paint = startProbe(desktop, "paint");
    await paint.next("probe ready");
    await sleep(1000);  // start-up work settles
    for (const size of sizeNames) {
      const source = await startSource(desktop, size);
      const row = { size, program: [], floor: [], settled: { program: [], floor: [] }, mapped: [], failed: [], stages: new Map() };
      // The session's first read and show also carries one-time work (and
      // the windows the program opens at start): a warm-up, not counted.
      for (let i = results.length === 0 ? -1 : 0; i < reads; i++) {
        for (const which of i % 2 === 0 ? ["program", "floor"] : ["floor", "program"]) {
          await nextText(source, which);
          await activate(desktop, source.id);
          await holdClipboard(desktop, paint);
          await sleep(150);
          const seen = app.lines.length;
          const sample = await timedRead(paint, which === "program" ? `press ${player.id}` : `floor ${readerId}`);
          const shown = which === "program" ? player.id : readerId;
          if (!(await closeWithEsc(desktop, shown))) {
            if (!sample.failed) sample.failed = "Esc left it up";
            // Out of the way for the next sample all the same.
            if (which === "floor") reader.child.stdin.write("hide\n");
            else desktop.run("xdotool", ["key", "Escape"]);
            await waitUntil(() => !windowMapped(desktop, shown), `${which} window hidden`, 10000).catch(() => {});
          }
          if (i < 0) continue;
          if (sample.failed) {
            row.failed.push(`${which}: ${sample.failed}`);
            continue;
          }
          if (stages && which === "program") addStages(row.stages, app.lines.slice(seen), sample);
          row[which].push(sample.readable);
          row.settled[which].push(sample.painted);
          if (which === "program") row.mapped.push(sample.mapped);
        }
      }
      source.child.kill();
      results.push(row);
      if (stages) printStages(row.stages);
      console.log(
        `${size.padEnd(5)} key to new text readable: program ${fixed(median(row.program))} ms, resident reader ${fixed(median(row.floor))} ms, ratio ${fixed(median(row.program) / median(row.floor))}x` +
          `; settled (fade done): ${fixed(median(row.settled.program))} ms, ${fixed(median(row.settled.floor))} ms` +
          ` (player mapped ${fixed(median(row.mapped))} ms; samples ${row.program.length}+${row.floor.length}, failed ${row.failed.length}${row.failed.length ? ": " + [...new Set(row.failed)].join("; ") : ""})`,
      );
    }
    paint.child.stdin.end();
  } finally {
    reader.child.kill();
    app.child.kill("SIGTERM");
    await app.exited;
  }
  return results;
}

// The X round trips of one read and show of the short sentence (the key to
// the settled text), and of the close by Esc that follows (to the end of the
// focus hand-back's retries, 700 ms), by thread, in the same flow.
async function measureTrips(desktop) {
  const { file: counter, counts } = roundTripCounter(desktop.home);
  const app = desktop.startProgram({ LD_PRELOAD: shim, CORVANTH_X_ROUND_TRIPS: counter }, binary);
  const spentBetween = (before, after) =>
    [...after].map(([name, n]) => [name, n - (before.get(name) ?? 0)]).filter(([, n]) => n > 0);
  const total = (spent) => spent.reduce((sum, [, n]) => sum + n, 0);
  const byName = (spent) => spent.map(([name, n]) => `${name} ${n}`).join(", ");
  const trips = [];
  const byThread = [];
  const closes = [];
  const closeByThread = [];
  let failed = 0;
  let source;
  try {
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made");
    source = await startSource(desktop, "short");
    const paint = startProbe(desktop, "paint");
    await paint.next("probe ready");
    await sleep(1000);
    for (let i = 0; i < 6; i++) {
      await nextText(source, "program");
      await activate(desktop, source.id);
      await sleep(500);  // idle before: nothing else counts
      const before = counts();
      const sample = await timedRead(paint, `press ${player.id}`);
      const shown = counts();  // the probe waited for the pixels to settle
      const closed = await closeWithEsc(desktop, player.id);
      await sleep(800);  // the hand-back's last retry
      const after = counts();
      if (!closed) {
        desktop.run("xdotool", ["key", "Escape"]);
        await waitUntil(() => !windowMapped(desktop, player.id), "player hidden", 10000);
      }
      if (i === 0) continue;  // the first show's one-time work is not a read's
      if (sample.failed || !closed) {
        failed++;
        continue;
      }
      const spent = spentBetween(before, shown);
      trips.push(total(spent));
      byThread.push(byName(spent));
      const closing = spentBetween(shown, after);
      closes.push(total(closing));
      closeByThread.push(byName(closing));
    }
    paint.child.stdin.end();
  } finally {
    source?.child.kill();
    app.child.kill("SIGTERM");
    await app.exited;
  }
  console.log(`X round trips for one read and show: median ${median(trips)} (each: ${trips.join(", ")}; failed samples ${failed})`);
  console.log(`  by thread, last read: ${byThread.at(-1)}`);
  console.log(`X round trips for the close by Esc after it: median ${median(closes)} (each: ${closes.join(", ")})`);
  console.log(`  by thread, last close: ${closeByThread.at(-1)}`);
}

const desktop = await new Desktop({ accessibility: accessible }).start();
try {
  console.log(`program: ${binary}; reads per size: ${reads} (program and reader interleaved), path expected: ${expectedPath}, clipboard held before each read: ${held === "app" ? "the text view's own copy" : "a short text"}, load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  await measureSizes(desktop);
  if (!args.includes("--no-trips")) await measureTrips(desktop);
} finally {
  await desktop.stop();
}
