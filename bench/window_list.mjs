// Time to list and probe 50 top-level windows on X11, on the end-to-end
// lane's throwaway desktop (Xvfb + openbox): 20 windows of a program named
// "chromium", 10 of "firefox" and 20 of an ordinary program. Each round lists
// every window (top_level_windows) and probes every browser window on the
// parallel workers (probe_windows_parallel), as the snip's verdict and Ask do.
// Usage: node bench/window_list.mjs [rounds]
import { Desktop } from "../tests/e2e/desktop.mjs";
import { dump, showWindows } from "../tests/e2e/window_list_tools.mjs";

const rounds = Number(process.argv[2] ?? 50);
const desktop = await new Desktop().start();

function windows(count, suffix, className) {
  return Array.from({ length: count }, (_, i) => `Page ${i + 1}${suffix}|${className}|${(i * 37) % 1200},${(i * 53) % 700},300,200`);
}

try {
  await showWindows(desktop, "chromium", windows(20, " - Chromium", "Chromium"));
  await showWindows(desktop, "firefox", windows(10, " \u2014 Mozilla Firefox", "firefox"));
  await showWindows(desktop, "notes", windows(20, "", "Notes"));
  const r = JSON.parse(dump(desktop, "bench", String(rounds)));
  console.log(`${r.windows} windows, ${r.probes} browser probes, ${r.rounds} rounds`);
  console.log(`list: median ${r.listMedianMs.toFixed(2)} ms`);
  console.log(`list and probe: median ${r.totalMedianMs.toFixed(2)} ms (fastest ${r.totalMinMs.toFixed(2)}, slowest ${r.totalMaxMs.toFixed(2)})`);
} finally {
  await desktop.stop();
}
