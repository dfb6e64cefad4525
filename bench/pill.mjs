// How soon the pill shows after a mouse selection, on the end-to-end lane's
// throwaway desktop (Xvfb + openbox), against a real GTK text window:
//  - the left button's release (after a drag over the text) to the pill
//    window mapped, minus the configured selection delay, median of N;
//  - beside it, in the same run, the floor: the time to map an already-made
//    hidden window under the same window manager;
//  - the memory the pill and the note add (PSS of the program and its web
//    processes before either was shown, and after both were).
// After each show the pointer moves away, which hides the pill again.
// Usage: node bench/pill.mjs [selections]
import { spawn } from "node:child_process";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { familyPss } from "./pss.mjs";
import { writeFileSync } from "node:fs";

const runs = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 20);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const delayMs = 300;  // the default selection delay; the run's settings.json is new

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const desktop = await new Desktop().start();
const times = [];
let floor;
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
try {
  const script = path.join(desktop.home, "pill-bench.js");
  writeFileSync(script, pauseScript);
  const app = desktop.startProgram({ CORVANTH_TEST_WATCH_LOG: "1", CORVANTH_TEST_INJECT_SCRIPT: script });
  let text;
  try {
    const pill = await waitUntil(() => desktop.windowByLabel("pill"), "pill window made");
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
      probe.stdin.write(`drag ${x + 4} ${y + 8}\n`);
      const [what, ms] = (await next("drag")).split(" ");
      if (what === "timeout") throw new Error(`the pill did not show within 5 s\n${app.lines.join("\n")}`);
      times.push(Number(ms) - delayMs);
      desktop.run("xdotool", ["mousemove", String(x + 500), String(y + 400)]);
      await waitUntil(() => desktop.windowByLabel("pill")?.mapped === false, "pill hidden");
      await sleep(200);
    }
    probe.stdin.end();
    // The note: pause, then the read keys in the text window.
    const settingsId = desktop.windowByLabel("settings").id;
    desktop.run("xdotool", ["windowactivate", "--sync", settingsId, "key", "F8"]);
    await sleep(500);
    desktop.run("xdotool", ["windowactivate", "--sync", textId]);
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => desktop.windowByLabel("note")?.mapped, "note shown");
    await sleep(500);
    memory.after = familyPss(app.child.pid);
  } finally {
    text?.child.kill();
    app.child.kill("SIGTERM");
    await app.exited;
  }
  floor = Number(/floor ([\d.]+)/.exec(desktop.run(probePath, ["floor", String(runs)]))[1]);
} finally {
  await desktop.stop();
}

const shown = median(times);
console.log(`release to pill mapped, minus the ${delayMs} ms delay: median ${shown.toFixed(1)} ms (fastest ${Math.min(...times).toFixed(1)}, slowest ${Math.max(...times).toFixed(1)}) over ${runs}`);
console.log(`floor (map an already-made hidden window): median ${floor.toFixed(1)} ms`);
console.log(`ratio to the floor: ${(shown / floor).toFixed(2)}`);
console.log(`memory (PSS, the program and its web processes): ${memory.before} KiB before, ${memory.after} KiB with the pill shown and the note open (+${memory.after - memory.before} KiB)`);
