// The quiet read of a large selection, on the end-to-end lane's throwaway
// desktop with the accessibility bus: a GTK text view with all of N MB
// selected (the tests' gtk-text-window --big), read by shortcut through
// the program's read (the tests' clipboard-probe read-selection, which
// runs it over the real services without the player), this build's and
// another build's probe taking turns read by read: the time from the
// request to the answer, the characters answered (the card keeps 5,000)
// and the path (quiet when the user's clipboard never changed owner). The
// first read of each probe is a warm-up, not counted.
// Usage: node bench/quiet_read_size.mjs [reads] [MB] [other-clipboard-probe]
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";

const reads = Number(process.argv[2] ?? 7);
const megabytes = process.argv[3] ?? "5";
const other = process.argv[4];
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);

const desktop = await new Desktop({ accessibility: true }).start();
const address = /'([^']+)'/.exec(desktop.run("gdbus", ["call", "--session", "--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus",
  "--method", "org.a11y.Bus.GetAddress"]))[1];
try {
  const view = startHelper(desktop, "gtk-text-window", ["--big", megabytes, "Big", "a line of words to read\n", "0", "0"]);
  await view.line("ready", "the text view", 120000);
  // On the bus once the registry knows it.
  await waitUntil(() => desktop.tryRun("gdbus", ["call", "--address", address, "--dest", "org.a11y.atspi.Registry", "--object-path",
    "/org/a11y/atspi/accessible/root", "--method", "org.a11y.atspi.Accessible.GetChildren"]).includes("objectpath"), "the view on the bus", 60000, 500);

  const probe = (file) => {
    const child = spawn(file, ["read-selection", "explicit", "wait"], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(child);
    const lines = [];
    let rest = "";
    child.stdout.on("data", (chunk) => {
      const parts = (rest + chunk).split("\n");
      rest = parts.pop();
      lines.push(...parts);
    });
    return { child, lines, answers: () => lines.filter((line) => line.startsWith("{")), ms: [], chars: [], paths: new Map(), failed: 0 };
  };
  const probes = [["this build", probe(path.join(root, "build/tests/e2e/clipboard-probe"))], ...(other ? [["other", probe(other)]] : [])];
  for (const [, p] of probes) await waitUntil(() => p.lines.includes("ready"), "the probe ready", 30000);
  console.log(`${megabytes} MB selected, reads per build: ${reads}, load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
  for (let i = -1; i < reads; i++) {
    for (const [, p] of i % 2 === 0 ? probes : [...probes].reverse()) {
      const seen = p.answers().length;
      const start = performance.now();
      p.child.stdin.write("go\n");
      const answered = await waitUntil(() => p.answers().length > seen, "the answer", 30000, 1).then(() => true, () => false);
      const ms = performance.now() - start;
      if (i < 0) continue;
      const answer = answered ? JSON.parse(p.answers()[seen]) : null;
      if (!answer || answer.text === undefined) {
        p.failed++;
        continue;
      }
      // 2: editability unknown, so not the tree's answer.
      const way = answer.editable === 2 ? "other" : "tree";
      p.ms.push(ms);
      p.chars.push([...answer.text].length);
      p.paths.set(way, (p.paths.get(way) ?? 0) + 1);
    }
  }
  for (const [label, p] of probes) {
    console.log(`${label.padEnd(10)} read ${median(p.ms).toFixed(1)} ms (${p.ms.map((t) => t.toFixed(0)).join(", ")}), ` +
      `${median(p.chars)} characters answered; read by ${[...p.paths].map(([k, n]) => `${k} ${n}`).join(", ")}; failed ${p.failed}`);
    p.child.stdin.end();
  }
  view.child.kill();
} finally {
  await desktop.stop();
}
