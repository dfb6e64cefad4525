// How soon the pill shows after a mouse selection, on the end-to-end lane's
// throwaway desktop (Xvfb + openbox), against a real GTK text window. Each
// round is one drag and one floor sample, taken one after the other (A, B,
// A, B…) so that a busy machine weighs on both alike:
//  - the drag: the left button's release to the pill window mapped, minus
//    the configured selection delay, split at the watcher's read: release
//    → read done (minus the delay), and read done → pill mapped (the pill's
//    own path: verdicts, placing, the page's event and the map);
//  - the floor: mapping an already-made hidden window under the same
//    window manager, on the probe's own X connection.
// A drag that selects nothing (no read, or no pill within 5 s) is counted
// and the run goes on. Medians of each figure and the ratio to the floor,
// and the synchronous X round trips of one drag's read and pill, by thread
// (bench/x_round_trips.c preloaded: what the pill path spends besides the map).
// Then the memory the pill and the note add (PSS of the program and its web
// processes before either was shown, and after both were).
// After each show the pointer moves away, which hides the pill again.
// Usage: node bench/pill.mjs [rounds]
// With CORVANTH_X_ROUND_TRIPS_TRACE=THREAD the last drag's call stacks of that
// thread's round trips go to THREAD-pill.stacks.
import { spawn } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { roundTripCounter } from "./round_trip_counts.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { familyPss } from "./pss.mjs";
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";

const runs = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 20);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const shim = path.join(root, "build/bench/libx-round-trips.so");
const delayMs = 300;  // the default selection delay; the run's settings.json is new

const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const fixed = (value) => (Number.isFinite(value) ? value.toFixed(1) : "n/a");

// The last watcher stamp of a kind logged after `after` (monotonic ms).
function stampAfter(lines, kind, after) {
  const prefix = `CORVANTH_TEST_WATCH ${kind} `;
  for (let i = lines.length - 1; i >= 0; i--) {
    if (!lines[i].startsWith(prefix)) continue;
    const at = Number(lines[i].slice(prefix.length));
    if (at >= after) return at;
  }
  return undefined;
}

const desktop = await new Desktop().start();
const samples = { whole: [], read: [], pill: [], floor: [] };
let failed = 0;
const trips = [];
const memory = {};
// F8 in the settings page pauses Corvanth, so that the read keys show the note.
const pauseScript = `
if (location.pathname === "/index.html") {
  document.addEventListener("keydown", async (event) => {
    if (event.key !== "F8") return;
    const loaded = await corvanthBridge.invoke("get_settings", {});
    corvanthBridge.invoke("save_settings", { settings: { ...loaded.settings, paused: true } });
  });
}`;
const load = loadavg()[0];
try {
  const script = path.join(desktop.home, "pill-bench.js");
  writeFileSync(script, pauseScript);
  const { file: counter, counts, trace } = roundTripCounter(desktop.home);
  const traced = process.env.CORVANTH_X_ROUND_TRIPS_TRACE;
  const app = desktop.startProgram({
    CORVANTH_TEST_WATCH_LOG: "1",
    CORVANTH_TEST_INJECT_SCRIPT: script,
    LD_PRELOAD: shim,
    CORVANTH_X_ROUND_TRIPS: counter,
    ...(traced ? { CORVANTH_X_ROUND_TRIPS_TRACE: traced } : {}),
  });
  let text;
  try {
    const pill = await waitUntil(() => desktop.windowByLabel("pill"), "pill window made");
    await waitUntil(() => app.lines.includes("CORVANTH_TEST_WATCH watching"), "the watcher started");
    text = startHelper(desktop, "gtk-text-window", ["Bench text", "Words to drag the pointer over, from left to right", "0", "0"]);
    await text.line("ready");
    const textId = desktop.run("xdotool", ["search", "--name", "^Bench text$"]).trim();
    const probe = spawn(probePath, ["watch", pill.id], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(probe);
    const next = lineReader(probe);
    await next("probe ready");
    await sleep(1000);  // start-up work settles
    memory.before = familyPss(app.child.pid);
    for (let i = 0; i < runs; i++) {
      desktop.run("xdotool", ["windowactivate", "--sync", textId]);
      const info = desktop.run("xwininfo", ["-id", textId]);
      const x = Number(/Absolute upper-left X:\s+(-?\d+)/.exec(info)[1]);
      const y = Number(/Absolute upper-left Y:\s+(-?\d+)/.exec(info)[1]);
      // A click past the text clears the last selection (a press inside it
      // would drag its words); the pause keeps the drag from being a double click.
      desktop.run("xdotool", ["mousemove", String(x + 330), String(y + 8), "click", "1"]);
      await sleep(800);
      const tripsBefore = counts();
      const tracing = traced && i === runs - 1;
      if (tracing) trace(true);
      probe.stdin.write(`drag ${x + 4} ${y + 8}\n`);
      const [what, ms, release] = (await next("drag")).split(" ");
      if (what !== "mapped") {
        failed++;
      } else {
        const done = await waitUntil(() => stampAfter(app.lines, "read-done", Number(release)), "read done", 2000, 10).catch(
          () => undefined,
        );
        samples.whole.push(Number(ms) - delayMs);
        await sleep(300);  // the show's last work lands
        if (tracing) {
          trace(false);
          writeFileSync(`${traced}-pill.stacks`, app.lines.join("\n"));
        }
        const spent = [...counts()].map(([name, n]) => [name, n - (tripsBefore.get(name) ?? 0)]).filter(([, n]) => n > 0);
        trips.push(spent.map(([name, n]) => `${name} ${n}`).join(", "));
        if (done !== undefined) {
          samples.read.push(done - Number(release) - delayMs);
          samples.pill.push(Number(release) + Number(ms) - done);
        }
        desktop.run("xdotool", ["mousemove", String(x + 500), String(y + 400)]);
        await waitUntil(() => desktop.windowByLabel("pill")?.mapped === false, "pill hidden");
      }
      await sleep(200);
      probe.stdin.write("floor\n");
      const [kind, floorMs] = (await next("floor")).split(" ");
      if (kind === "floor") samples.floor.push(Number(floorMs));
    }
    probe.stdin.end();
    // The note: pause, then the read keys in the text window.
    try {
      const settingsId = desktop.windowByLabel("settings").id;
      desktop.run("xdotool", ["windowactivate", "--sync", settingsId, "key", "F8"]);
      await sleep(500);
      desktop.run("xdotool", ["windowactivate", "--sync", textId]);
      desktop.run("xdotool", ["key", "ctrl+alt+s"]);
      await waitUntil(() => desktop.windowByLabel("note")?.mapped, "note shown", 5000);
      await sleep(500);
      memory.after = familyPss(app.child.pid);
    } catch (error) {
      console.error(`the note's memory sample lost: ${error.message}`);
      console.error(app.lines.filter((line) => /note|paused|save_settings/.test(line)).slice(-10).join("\n"));
    }
  } finally {
    text?.child.kill();
    app.child.kill("SIGTERM");
    await app.exited;
  }
} finally {
  await desktop.stop();
}

const floor = median(samples.floor);
const whole = median(samples.whole);
const pillPath = median(samples.pill);
console.log(`load average at the start: ${load.toFixed(2)}; rounds ${runs}, drags that showed no pill ${failed}`);
console.log(`release to pill mapped, minus the ${delayMs} ms delay: median ${fixed(whole)} ms over ${samples.whole.length} (fastest ${fixed(Math.min(...samples.whole))}, slowest ${fixed(Math.max(...samples.whole))})`);
console.log(`  release to read done, minus the delay: median ${fixed(median(samples.read))} ms`);
console.log(`  read done to pill mapped: median ${fixed(pillPath)} ms over ${samples.pill.length}`);
console.log(`floor (map an already-made hidden window), interleaved: median ${fixed(floor)} ms over ${samples.floor.length}`);
console.log(`ratio to the floor: whole ${(whole / floor).toFixed(2)}, read done to mapped ${(pillPath / floor).toFixed(2)}`);
console.log(`X round trips of one drag's read and pill, by thread: ${trips.at(-1) ?? "n/a"} (the last drag; the one before: ${trips.at(-2) ?? "n/a"})`);
console.log(`memory (PSS, the program and its web processes): ${memory.before} KiB before, ${memory.after ?? "n/a"} KiB with the pill shown and the note open (+${memory.after ? memory.after - memory.before : "n/a"} KiB)`);
