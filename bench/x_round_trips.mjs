// Synchronous X round trips of one read and show, per thread, on the
// end-to-end lane's throwaway desktop (Xvfb + openbox) against a real GTK
// text window, on both paths: the copy path (the window is not on the
// accessibility bus, so the read copies) and the quiet path (it is, so the
// read asks AT-SPI and sends no copy key). As a person reads: each read is
// of a text other than the last one shown (the text view takes turns
// between two texts with no word in common), and the player is closed with
// Esc after each show; the close is counted on its own.
// How it counts: the program runs with bench/x_round_trips.c preloaded,
// which counts every wait for an X reply (Xlib's and XCB's requests all
// end in xcb_wait_for_reply) whose reply was not already in, by thread
// name. Each sample is the counts' growth from 0.5 s before the key press
// to 1 s after it (the show's later work, the deferred private check among
// it, lands in that time), with the desktop otherwise idle; the close's,
// from the Esc to the end of the focus hand-back's retries (0.8 s). The first read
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

const reads = Number(process.argv[2] ?? 6);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const shim = path.join(root, "build/bench/libx-round-trips.so");

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function measure(accessible) {
  const desktop = await new Desktop({ accessibility: accessible }).start();
  // Call stacks are written (when asked for) only during the last sample.
  const { file: counter, counts, trace } = roundTripCounter(desktop.home);
  const samples = [];
  const closes = [];
  let failed = 0;
  let text;
  let app;
  try {
    app = desktop.startProgram({
      LD_PRELOAD: shim, CORVANTH_X_ROUND_TRIPS: counter,
      ...(process.env.CORVANTH_X_ROUND_TRIPS_TRACE ? { CORVANTH_X_ROUND_TRIPS_TRACE: process.env.CORVANTH_X_ROUND_TRIPS_TRACE } : {}),
    });
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made");
    // The text view of bench/read_road_probe.c: "text N" gives it the other text, all selected.
    text = spawn(probePath, ["source", "0", "Bench text"], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(text);
    const textLine = lineReader(text);
    await textLine("text view ready");
    const textId = desktop.run("xdotool", ["search", "--name", "^Bench text$"]).trim();
    const probe = spawn(probePath, ["watch", player.id], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(probe);
    const next = lineReader(probe);
    await next("probe ready");
    await sleep(1500);  // start-up work settles
    for (let i = 0; i < reads + 1; i++) {
      try {
        text.stdin.write(`text ${(i + 1) % 2}\n`);
        if (!(await textLine("the next text")).endsWith("ready")) throw new Error("the text view did not change its text");
        desktop.run("xdotool", ["windowactivate", "--sync", textId]);
        await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === textId, "text window active");
        await sleep(500);
        if (i === reads) trace(true);
        const before = counts();
        probe.stdin.write("press\n");
        const answer = await next("press");
        if (answer.startsWith("timeout")) throw new Error("the player did not appear");
        await sleep(1000);
        const shown = counts();
        trace(false);
        desktop.run("xdotool", ["key", "Escape"]);
        await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player closed by Esc", 3000);
        await sleep(800);
        const closed = counts();
        const growth = (from, to) => [...to].map(([name, n]) => [name, n - (from.get(name) ?? 0)]).filter(([, n]) => n > 0);
        const spent = growth(before, shown);
        samples.push({ total: spent.reduce((sum, [, n]) => sum + n, 0), threads: spent });
        const closing = growth(shown, closed);
        closes.push({ total: closing.reduce((sum, [, n]) => sum + n, 0), threads: closing });
      } catch (error) {
        failed++;
        console.error(`a sample failed: ${error.message}`);
      }
    }
    probe.stdin.end();
  } finally {
    text?.kill();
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
  return { samples, closes, failed };
}

for (const [name, accessible] of [["copy", false], ["quiet", true]]) {
  const { samples, closes, failed } = await measure(accessible);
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
  const closeTotals = closes.slice(1).map((s) => s.total);
  const typicalClose = closes.slice(1).find((s) => s.total === median(closeTotals));
  console.log(`${name} path: X round trips for the close by Esc: median ${median(closeTotals)} (each: ${closeTotals.join(", ")})`);
  console.log(`  by thread, a median close: ${typicalClose.threads.map(([t, n]) => `${t} ${n}`).join(", ")}`);
}
