// Synchronous X round trips of one read and show, per thread, on the
// end-to-end lane's throwaway desktop (Xvfb + openbox) against a real GTK
// text window, on both paths: the copy path (the window is not on the
// accessibility bus, so the read copies) and the quiet path (it is, so the
// read asks AT-SPI and sends no copy key).
// How it counts: the program runs with bench/x_round_trips.c preloaded,
// which counts every wait for an X reply (Xlib's and XCB's requests all
// end in xcb_wait_for_reply) whose reply was not already in, by thread
// name. Each sample is the counts' growth from 0.5 s before the key press
// to 1 s after it (the show's later work, the deferred private check among
// it, lands in that time), with the desktop otherwise idle. The first read
// of a session is left out of the median (start-up work: connections opened,
// extensions asked, atoms interned) and reported on its own.
// Usage: node bench/x_round_trips.mjs [reads]
// With CORVANTH_X_ROUND_TRIPS_TRACE=THREAD the last sample's call stacks of
// that thread's round trips go to THREAD-copy.stacks and THREAD-quiet.stacks.
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { roundTripCounter } from "./round_trip_counts.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";

const reads = Number(process.argv[2] ?? 6);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const shim = path.join(root, "build/bench/libx-round-trips.so");

// The player closes itself a moment after each show, so the next read maps it again.
const pageScript = `
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 1200);
  });
}
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(accessible) {
  const desktop = await new Desktop({ accessibility: accessible }).start();
  // Call stacks are written (when asked for) only during the last sample.
  const { file: counter, counts, trace } = roundTripCounter(desktop.home);
  const script = path.join(desktop.home, "round-trips-bench.js");
  writeFileSync(script, pageScript);
  const samples = [];
  let failed = 0;
  let text;
  let app;
  try {
    app = desktop.startProgram({
      CORVANTH_TEST_INJECT_SCRIPT: script, LD_PRELOAD: shim, CORVANTH_X_ROUND_TRIPS: counter,
      ...(process.env.CORVANTH_X_ROUND_TRIPS_TRACE ? { CORVANTH_X_ROUND_TRIPS_TRACE: process.env.CORVANTH_X_ROUND_TRIPS_TRACE } : {}),
    });
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made");
    text = startHelper(desktop, "gtk-text-window", ["Bench text", "Read these words aloud, please.", "5", "16"]);
    await text.line("ready");
    const textId = desktop.run("xdotool", ["search", "--name", "^Bench text$"]).trim();
    const probe = spawn(probePath, ["watch", player.id], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(probe);
    const next = lineReader(probe);
    await next("probe ready");
    await sleep(1500);  // start-up work settles
    for (let i = 0; i < reads + 1; i++) {
      try {
        desktop.run("xdotool", ["windowactivate", "--sync", textId]);
        await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === textId, "text window active");
        await sleep(500);
        if (i === reads) trace(true);
        const before = counts();
        probe.stdin.write("press\n");
        const answer = await next("press");
        if (answer.startsWith("timeout")) throw new Error("the player did not appear");
        await sleep(1000);
        const after = counts();
        trace(false);
        const spent = [...after].map(([name, n]) => [name, n - (before.get(name) ?? 0)]).filter(([, n]) => n > 0);
        samples.push({ total: spent.reduce((sum, [, n]) => sum + n, 0), threads: spent });
        await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
      } catch (error) {
        failed++;
        console.error(`a sample failed: ${error.message}`);
      }
    }
    probe.stdin.end();
  } finally {
    text?.child.kill();
    if (app) {
      app.child.kill("SIGTERM");
      await app.exited;
      // The traced thread's call stacks in the last sample, for a look at where its round trips come from.
      if (process.env.CORVANTH_X_ROUND_TRIPS_TRACE) {
        writeFileSync(`${process.env.CORVANTH_X_ROUND_TRIPS_TRACE}-${accessible ? "quiet" : "copy"}.stacks`, app.lines.join("\n"));
      }
    }
    await desktop.stop();
  }
  return { samples, failed };
}

for (const [name, accessible] of [["copy", false], ["quiet", true]]) {
  const { samples, failed } = await measure(accessible);
  if (samples.length < 2) {
    console.log(`${name} path: too few samples (${samples.length}, ${failed} failed)`);
    continue;
  }
  const [first, ...rest] = samples;
  const totals = rest.map((s) => s.total);
  const typical = rest.find((s) => s.total === median(totals));
  console.log(`${name} path: X round trips for one read and show: median ${median(totals)} ` +
    `(each: ${totals.join(", ")}; failed samples ${failed}); first read of the session ${first.total}`);
  console.log(`  by thread, a median read: ${typical.threads.map(([t, n]) => `${t} ${n}`).join(", ")}`);
  console.log(`  by thread, the first read: ${first.threads.map(([t, n]) => `${t} ${n}`).join(", ")}`);
}
