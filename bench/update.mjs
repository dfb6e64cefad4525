// From "Update now" on the required-update card to the new version's first
// window, Linux, on a copy of the program in a throwaway desktop: the card's
// button (Return, which it has the focus for) to the new process's settings
// window mapped. The download (the signed corvanth-next from the development
// service), the signature check, the swap and the restart are all inside.
// Usage: node bench/update.mjs [runs]
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, root, waitUntil } from "../tests/e2e/desktop.mjs";
import { startDevService } from "../tests/e2e/devservice.mjs";

const runs = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 3);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const next = path.join(root, "build/src/corvanth-next");
const timings = [];

for (let run = 0; run < runs; run += 1) {
  const desktop = await new Desktop().start();
  const service = await startDevService(desktop.home);
  let app;
  try {
    const control = async (body) =>
      (await service.control("POST", "updates", body)).json();
    // First a refused update, so that the program waits, below the minimum, for the person.
    const { publicKey } = await control({ minimumVersion: "1.0.8", offer: { version: "1.0.8", file: next, tamper: "signature" } });
    const folder = path.join(desktop.home, "installed");
    mkdirSync(folder);
    copyFileSync(path.join(root, "build/src/corvanth"), path.join(folder, "corvanth"));
    app = desktop.startProgram(
      { ...service.env, CORVANTH_UPDATE_PUBLIC_KEY: publicKey, CORVANTH_UPDATE_MANIFEST_URL: `${service.base}/desktop/latest.json` },
      path.join(folder, "corvanth"),
    );
    await waitUntil(() => app.lines.some((l) => l.startsWith("CORVANTH_UPDATE download failed: ")), "the refused update", 60000);
    await control({ offer: { version: "1.0.8", file: next } });
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    const card = await waitUntil(() => {
      const window = desktop.windowByLabel("card");
      return window?.mapped && window;
    }, "the card", 20000);
    await sleep(500);
    const before = new Set(desktop.corvanthWindows().map((w) => w.id));
    desktop.tryRun("xdotool", ["windowactivate", "--sync", card.id]);
    const start = performance.now();
    desktop.run("xdotool", ["key", "Return"]);
    await waitUntil(() => desktop.corvanthWindows().some((w) => w.label === "settings" && w.mapped && !before.has(w.id)), "the new version's window", 120000, 20);
    timings.push(performance.now() - start);
  } finally {
    if (app && app.exit === null) app.child.kill("SIGKILL");
    service.stop();
    await desktop.stop();
  }
}
console.log(`Update now to the new version's first window (${runs} runs): median ${Math.round(median(timings))} ms, all ${timings.map(Math.round).join(", ")} ms`);
