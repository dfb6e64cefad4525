// Time to list the top-level windows and probe the browser windows on X11,
// on the end-to-end lane's throwaway desktop (Xvfb + openbox, with the
// accessibility bus), against real browsers that answer: Chromium (with
// --force-renderer-accessibility) in an ordinary and an incognito window,
// Firefox in an ordinary and a private window, and 20 windows of an ordinary
// program beside them. Each round lists every window (top_level_windows) and
// probes every browser window on the parallel workers
// (probe_windows_parallel), as the snip's verdict and Ask do.
// The samples interleave two figures: the list alone (the floor of a round:
// what every round pays before any browser is asked) and the list with the
// probes; each sample is the median of ROUNDS rounds; a failed sample is
// counted and skipped. The probes have no floor of their own here: each asks
// a browser's accessibility tree over D-Bus, which no plainer client does in
// less.
// Usage: node bench/window_list.mjs [samples] [rounds]
import { mkdtempSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { dump, showWindows } from "../tests/e2e/window_list_tools.mjs";

const samples = Number(process.argv[2] ?? 7);
const rounds = Number(process.argv[3] ?? 10);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const desktop = await new Desktop({ accessibility: true }).start();
const browsers = [];

// A page of its own for each window (Firefox opens no data: page from its command line).
function page(title) {
  const file = path.join(desktop.home, `${title.replaceAll(" ", "-")}.html`);
  writeFileSync(file, `<!doctype html><title>${title}</title><p>${title}</p>`);
  return `file://${file}`;
}

async function windowNamed(pattern, what) {
  return waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", pattern]).split("\n").filter(Boolean)[0], what, 90000);
}

try {
  const env = { ...desktop.env, ACCESSIBILITY_ENABLED: "1", GNOME_ACCESSIBILITY: "1" };
  for (const [name, flags] of [["ordinary", []], ["incognito", ["--incognito"]]]) {
    const profile = mkdtempSync(path.join(desktop.home, `chromium-${name}-`));
    browsers.push(desktop.spawn("chromium", [
      "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
      "--password-store=basic", "--force-renderer-accessibility", `--user-data-dir=${profile}`, ...flags,
      page(`Chromium ${name}`),
    ], { env }));
    await windowNamed(`^Chromium ${name} - Chromium$`, `chromium ${name} window`);
  }
  for (const [name, flags] of [["ordinary", []], ["private", ["--private-window"]]]) {
    const profile = mkdtempSync(path.join(desktop.home, `firefox-${name}-`));
    browsers.push(desktop.spawn("firefox-esr", ["--no-remote", "--profile", profile, ...flags, page(`Firefox ${name}`)], { env }));
    await windowNamed(`^Firefox ${name}`, `firefox ${name} window`);
  }
  await showWindows(desktop, "notes", Array.from({ length: 20 }, (_, i) => `Note ${i + 1}|Notes|${(i * 37) % 1200},${(i * 53) % 700},300,200`));
  // The browsers' trees come a moment after their windows.
  const chromium = await windowNamed("^Chromium ordinary - Chromium$", "chromium window");
  await waitUntil(() => dump(desktop, "verdict", chromium) === "no", "the ordinary Chromium window judged ordinary", 60000);

  const list = [];
  const probed = [];
  let failed = 0;
  let facts = "";
  for (let i = 0; i < samples; i++) {
    for (const [figures, args] of [[list, ["bench-list", String(rounds)]], [probed, ["bench", String(rounds)]]]) {
      try {
        const r = JSON.parse(dump(desktop, ...args));
        figures.push(r.totalMedianMs);
        if (args[0] === "bench") facts = `${r.windows} windows, ${r.probes} browser probes`;
      } catch (error) {
        failed++;
        console.error(`a sample failed: ${error.message}`);
      }
    }
  }
  const [load] = (await import("node:os")).loadavg();
  console.log(`${facts}; ${samples} samples of ${rounds} rounds each, interleaved (load ${load.toFixed(2)})`);
  console.log(`list alone: median ${median(list).toFixed(2)} ms (each: ${list.map((v) => v.toFixed(1)).join(", ")})`);
  console.log(`list and probe: median ${median(probed).toFixed(2)} ms (each: ${probed.map((v) => v.toFixed(1)).join(", ")})`);
  console.log(`the probes beyond the list: ${(median(probed) - median(list)).toFixed(2)} ms; failed samples ${failed}`);
} finally {
  for (const b of browsers) b.kill();
  await desktop.stop();
}
