// How soon a screen snip shows every monitor frozen, beside a dedicated
// screenshot tool, in the same run on the same throwaway desktop (Xvfb with
// two RandR monitors of different sizes, openbox):
//  - Corvanth: the grab shortcut (xdotool's key press) to the last overlay
//    reporting its picture loaded (snip_ready of "snip-0" and "snip-1" in the
//    bridge log); the first snip (overlays built) apart from the later ones
//    (overlays reused), median of N each; Esc closes each snip;
//  - flameshot: `flameshot gui` started to its overlay window mapped; the
//    first start (its daemon starting too) apart from the later ones.
// Usage: node bench/snip.mjs [runs]
import { spawn } from "node:child_process";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";

const runs = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 10);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (ms) => Math.round(ms * 10) / 10;

const desktop = await new Desktop({ screen: "2560x1080", monitors: [[1600, 1000, 0, 0], [960, 720, 1600, 0]] }).start();
const ours = [];
const theirs = [];
try {
  const app = desktop.startProgram();
  await waitUntil(() => desktop.windowByLabel("card"), "the program's windows", 30000);
  await sleep(1500);
  const ready = (from, label) => app.lines.slice(from).some((l) => l.startsWith(`CORVANTH_TEST_BRIDGE ${label} snip_ready `));
  const overlaysMapped = () =>
    desktop.tryRun("xdotool", ["search", "--onlyvisible", "--name", "^Corvanth screen snip$"]).split("\n").filter(Boolean).length;
  for (let i = 0; i <= runs; i += 1) {
    const from = app.lines.length;
    const start = performance.now();
    desktop.run("xdotool", ["key", "ctrl+alt+g"]);
    await waitUntil(() => ready(from, "snip-0") && ready(from, "snip-1"), "both overlays ready", 20000, 2);
    ours.push(performance.now() - start);
    desktop.run("xdotool", ["key", "Escape"]);
    await waitUntil(() => overlaysMapped() === 0, "the overlays hidden", 10000, 20);
    await sleep(300);
  }
  app.child.kill("SIGTERM");
  await app.exited;

  for (let i = 0; i <= runs; i += 1) {
    const start = performance.now();
    const tool = spawn("flameshot", ["gui"], { env: desktop.env, stdio: "ignore" });
    await waitUntil(() => desktop.tryRun("xdotool", ["search", "--onlyvisible", "--class", "flameshot"]).trim(), "flameshot's overlay", 30000, 2);
    theirs.push(performance.now() - start);
    desktop.run("xdotool", ["key", "Escape"]);
    await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--onlyvisible", "--class", "flameshot"]).trim(), "flameshot closed", 10000, 20);
    tool.kill("SIGTERM");
    await sleep(300);
  }
} finally {
  await desktop.stop();
}

const report = {
  runs,
  corvanthFirstMs: round(ours[0]),
  corvanthLaterMedianMs: round(median(ours.slice(1))),
  flameshotFirstMs: round(theirs[0]),
  flameshotLaterMedianMs: round(median(theirs.slice(1))),
};
report.firstRatio = Math.round((report.corvanthFirstMs / report.flameshotFirstMs) * 100) / 100;
report.laterRatio = Math.round((report.corvanthLaterMedianMs / report.flameshotLaterMedianMs) * 100) / 100;
console.log(JSON.stringify(report, null, 2));
