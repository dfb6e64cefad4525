// The read road's speed on the end-to-end lane's throwaway desktop (Xvfb +
// openbox), against a real GTK text window:
//  - key press (Ctrl+Alt+S sent through XTest) to the player window mapped
//    with the text, median of N reads;
//  - beside it, in the same run: the text window's own copy time (Ctrl+C to
//    the clipboard changing owner) and the floor, the time to map an
//    already-made hidden window under the same window manager;
//  - the synchronous X round trips the program makes for one read and show
//    (a second run with bench/x_round_trips.c preloaded), median of 5.
// Usage: node bench/read_road.mjs [reads] [--accessible]
// With --accessible the text window is on the accessibility bus, so the read
// is the quiet one (AT-SPI) instead of the copy.
import { spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";

const reads = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 20);
const accessible = process.argv.includes("--accessible");
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const shim = path.join(root, "build/bench/libx-round-trips.so");

// The player page closes itself a moment after each show, as its close
// button would, so that the next read maps it again.
const pageScript = `
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 1000);
  });
}
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

async function session(desktop, extraEnv, perRead) {
  const script = path.join(desktop.home, "read-road-bench.js");
  writeFileSync(script, pageScript);
  const app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script, ...extraEnv });
  let text;
  try {
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made");
    text = startHelper(desktop, "gtk-text-window", ["Bench text", "Read these words aloud, please.", "5", "16"]);
    await text.line("ready");
    const textId = desktop.run("xdotool", ["search", "--name", "^Bench text$"]).trim();
    const probe = spawn(probePath, ["watch", player.id], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(probe);
    const next = lineReader(probe);
    await next("probe ready");
    await sleep(1000);  // start-up work settles
    for (let i = 0; i < reads; i++) {
      desktop.run("xdotool", ["windowactivate", "--sync", textId]);
      await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === textId, "text window active");
      await perRead(probe, next);
      await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
    }
    probe.stdin.end();
  } finally {
    text?.child.kill();
    app.child.kill("SIGTERM");
    await app.exited;
  }
}

async function ask(probe, next, command) {
  probe.stdin.write(command + "\n");
  const [what, ms] = (await next(command)).split(" ");
  if (what === "timeout") throw new Error(`${command}: no answer within 5 s`);
  return Number(ms);
}

const desktop = await new Desktop({ accessibility: accessible }).start();
try {
  const copies = [];
  const presses = [];
  await session(desktop, {}, async (probe, next) => {
    copies.push(await ask(probe, next, "copy"));
    await sleep(200);
    presses.push(await ask(probe, next, "press"));
  });

  const floor = Number(
    /floor ([\d.]+)/.exec(
      desktop.run(probePath, ["floor", String(reads)]),
    )[1],
  );

  const counter = path.join(desktop.home, "round-trips");
  writeFileSync(counter, Buffer.alloc(32 * 24));
  const trips = [];
  const byThread = [];
  const counts = () => {
    const bytes = readFileSync(counter);
    const out = new Map();
    for (let i = 0; i < 32; i++) {
      const name = bytes.subarray(i * 24, i * 24 + 16).toString("latin1").replace(/\0.*$/s, "");
      if (name) out.set(name, Number(bytes.readBigUInt64LE(i * 24 + 16)));
    }
    return out;
  };
  await session(desktop, { LD_PRELOAD: shim, CORVANTH_X_ROUND_TRIPS: counter }, async (probe, next) => {
    if (trips.length >= 5) return void (await ask(probe, next, "press"));
    await sleep(500);  // idle before: nothing else counts
    const before = counts();
    await ask(probe, next, "press");
    await sleep(500);  // the show's last work lands
    const after = counts();
    const spent = [...after].map(([name, n]) => [name, n - (before.get(name) ?? 0)]).filter(([, n]) => n > 0);
    trips.push(spent.reduce((sum, [, n]) => sum + n, 0));
    byThread.push(spent.map(([name, n]) => `${name} ${n}`).join(", "));
  });

  const press = median(presses);
  const copy = median(copies);
  console.log(`reads: ${reads}`);
  console.log(`key press to player mapped: median ${press.toFixed(1)} ms (fastest ${Math.min(...presses).toFixed(1)}, slowest ${Math.max(...presses).toFixed(1)})`);
  console.log(`text window's own copy (Ctrl+C to clipboard owner change): median ${copy.toFixed(1)} ms`);
  console.log(`floor (map an already-made hidden window): median ${floor.toFixed(1)} ms`);
  console.log(`beyond the copy and the floor: ${(press - copy - floor).toFixed(1)} ms`);
  console.log(`X round trips for one read and show: median ${median(trips)} (each of 5: ${trips.join(", ")})`);
  console.log(`by thread, last read: ${byThread.at(-1)}`);
} finally {
  await desktop.stop();
}
