// What the clipboard's watch costs while the person types in another window
// after a read by copying. The read leaves a watch on the window copied in
// (an application that takes the clipboard back when activated has it put
// back); it listens to key and button presses only from that window's focus
// until the first press or half a second later. Here: a read by copying from
// fault-app, the player closed (the focus goes back to fault-app), then the
// focus moved to a GTK text window and PRESSES keys typed there by XTest, 20
// ms apart. Counted for the clipboard thread ("corvanth-clipbd") from
// /proc/<pid>/task/<tid>/status (voluntary and involuntary context
// switches: each is a wake-up) and schedstat (processor ns), over the typing
// and half a second after it; per round, for this build and, with
// --binary=PATH, another one in turn (e.g. the main branch's).
//
// Usage: node bench/retake_watch.mjs [presses=150] [rounds=3] [--binary=PATH]
import { readFileSync, readdirSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, program, waitUntil } from "../tests/e2e/desktop.mjs";
import { ownClipboard, startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { activate, activeWindow, startReader } from "../tests/e2e/shortcut-reads.mjs";

const args = process.argv.slice(2);
const numbers = args.filter((a) => /^\d+$/.test(a)).map(Number);
const presses = numbers[0] ?? 150;
const rounds = numbers[1] ?? 3;
const other = args.find((a) => a.startsWith("--binary="))?.slice("--binary=".length);

const read = (file) => {
  try {
    return readFileSync(file, "utf8");
  } catch {
    return "";
  }
};

// The clipboard thread's context switches and processor ns.
function clipboardThread(pid) {
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    const status = read(`/proc/${pid}/task/${tid}/status`);
    if (!/^Name:\s+corvanth-clipbd$/m.test(status)) continue;
    const field = (name) => Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(status)?.[1] ?? 0);
    return {
      switches: field("voluntary_ctxt_switches") + field("nonvoluntary_ctxt_switches"),
      ns: Number(read(`/proc/${pid}/task/${tid}/schedstat`).split(" ")[0]),
    };
  }
  throw new Error("no corvanth-clipbd thread");
}

async function round(binary) {
  const desktop = new Desktop();
  await desktop.start();
  try {
    await ownClipboard(desktop, { UTF8_STRING: "the person's clipboard" });
    const source = startHelper(desktop, "fault-app", [], "pipe");
    const sourceId = (await source.line("ready ")).split(" ")[1];
    const elsewhere = startHelper(desktop, "gtk-text-window", ["Elsewhere", "", "0", "0"]);
    await elsewhere.line("ready");
    const elsewhereId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Elsewhere$"]).trim(), "the other window");
    const reader = await startReader(desktop, { binary });
    await activate(desktop, sourceId);
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => reader.shows().length > 0, "the read by copying", 20000);
    await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "the player closed");
    await waitUntil(() => activeWindow(desktop) === sourceId, "the focus back in fault-app");
    await sleep(1000);
    await activate(desktop, elsewhereId);
    await sleep(1000);
    const pid = reader.app.child.pid;
    const before = clipboardThread(pid);
    desktop.run("xdotool", ["type", "--delay", "20", "a".repeat(presses)]);
    await sleep(500);
    const after = clipboardThread(pid);
    reader.app.child.kill("SIGTERM");
    await reader.app.exited;
    return { wakeups: (after.switches - before.switches) / presses, us: (after.ns - before.ns) / presses / 1000 };
  } finally {
    await desktop.stop();
  }
}

const builds = [["this build", program], ...(other ? [["other", other]] : [])];
const results = new Map(builds.map(([name]) => [name, []]));
for (let i = 0; i < rounds; i++) {
  for (const [name, binary] of builds) {
    const result = await round(binary);
    results.get(name).push(result);
    console.log(`round ${i + 1} ${name}: ${result.wakeups.toFixed(2)} wake-ups and ${result.us.toFixed(1)} µs of the clipboard thread a press`);
  }
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
for (const [name] of builds) {
  const list = results.get(name);
  console.log(`${name}: median ${median(list.map((r) => r.wakeups)).toFixed(2)} wake-ups, ${median(list.map((r) => r.us)).toFixed(1)} µs a press (${presses} presses typed elsewhere after a read by copying, ${rounds} rounds)`);
}
process.exit(0);
