// Keyboard selections read in a word processor and a PDF viewer, on the
// end-to-end lane's throwaway desktop with the accessibility bus:
//  - LibreOffice Writer: Ctrl+Home then Shift+Ctrl+Right three times, or
//    the second paragraph's first two words (the two take turns, so each
//    read shows a new text); Evince: Ctrl+A on a one-page PDF;
//  - each read: key press to the text painted in the player window
//    (build/bench/read-road-probe paint, pixel by pixel), the read's own
//    time (the program's stage trace, selection-checks to
//    selection-reached), its path (quiet, or copy when CLIPBOARD changed
//    owner) and the bus calls it made into the application (dbus-monitor on
//    the accessibility bus, between two marks), by method;
//  - for this build and another (e.g. the main branch's), the two taking
//    turns start by start; each start's first read is a warm-up, not
//    counted; a read that never settles is a failed sample, counted.
// Usage: node bench/keyboard_read.mjs [starts] [other-corvanth-binary]
import { execFileSync, spawn } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, program, waitUntil } from "../tests/e2e/desktop.mjs";
import { writePdf } from "../tests/e2e/pdf.mjs";
import { lineReader } from "./lines.mjs";

const starts = Number(process.argv[2] ?? 5);
const other = process.argv[3];
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const median = (values) => (values.length ? [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)] : NaN);
const fixed = (n) => (Number.isFinite(n) ? n.toFixed(1) : "-");

const pageScript = `
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 1200);
  });
}
`;

const desktop = await new Desktop({ accessibility: true }).start();
const gdbusSession = (...args) => desktop.run("gdbus", ["call", "--session", ...args]);
// The applications join the bus only when it is on at their start.
gdbusSession("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.freedesktop.DBus.Properties.Set",
  "org.a11y.Status", "IsEnabled", "<true>");
const address = /'([^']+)'/.exec(gdbusSession("--dest", "org.a11y.Bus", "--object-path", "/org/a11y/bus", "--method", "org.a11y.Bus.GetAddress"))[1];
const a11y = (...args) => desktop.run("gdbus", ["call", "--address", address, ...args]);

// Every message on the accessibility bus, one line each.
const monitor = spawn("dbus-monitor", ["--address", address, "--profile"], { env: desktop.env, stdio: ["ignore", "pipe", "ignore"] });
desktop.children.push(monitor);
const traffic = [];
let partial = "";
monitor.stdout.on("data", (chunk) => {
  const parts = (partial + chunk).split("\n");
  partial = parts.pop();
  traffic.push(...parts);
});
let marks = 0;
async function mark() {
  const name = `m${++marks}`;
  const seen = () => traffic.some((line) => line.endsWith(`\tbench.Mark\t${name}`));
  // dbus-send says hello to the bus first, as a signal's sender must.
  await waitUntil(() => {
    if (!seen()) desktop.tryRun("dbus-send", [`--address=${address}`, "--type=signal", "/bench", `bench.Mark.${name}`]);
    return seen();
  }, "the mark seen", 15000, 200);
  return traffic.findIndex((line) => line.endsWith(`\tbench.Mark\t${name}`));
}
// The method calls into `bus` between two marks, by method.
function callsInto(bus, from, to) {
  const byMethod = new Map();
  for (const line of traffic.slice(from, to)) {
    const [type, , , , destination, , , member] = line.split("\t");
    if (type === "mc" && destination === bus) byMethod.set(member, (byMethod.get(member) ?? 0) + 1);
  }
  return byMethod;
}

// The unique bus name of the application the registry knows by `name`.
function applicationBus(name) {
  const apps = a11y("--dest", "org.a11y.atspi.Registry", "--object-path", "/org/a11y/atspi/accessible/root",
    "--method", "org.a11y.atspi.Accessible.GetChildren");
  for (const [, bus] of apps.matchAll(/'(:[\d.]+)'/g)) {
    const said = desktop.tryRun("gdbus", ["call", "--address", address, "--dest", bus, "--object-path", "/org/a11y/atspi/accessible/root",
      "--method", "org.freedesktop.DBus.Properties.Get", "org.a11y.atspi.Accessible", "Name"]);
    if (said.includes(`'${name}'`)) return bus;
  }
  return null;
}

async function windowNamed(pattern, what, ms = 120000) {
  return waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", pattern]).split("\n").filter(Boolean)[0], what, ms, 300);
}
async function activate(id) {
  desktop.run("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === id, "window active");
}
const windowMapped = (id) => /Map State: IsViewable/.test(desktop.tryRun("xwininfo", ["-id", id]));

const words = path.join(desktop.home, "words.txt");
writeFileSync(words, "Alpha bravo charlie delta\nEcho foxtrot golf hotel\n");
const pdf = path.join(desktop.home, "words.pdf");
writePdf(pdf, [["Alpha bravo charlie delta", "Echo foxtrot golf hotel"]]);
desktop.spawn("soffice", ["--writer", "--norestore", "--nologo", `-env:UserInstallation=file://${desktop.home}/libreoffice`, words]);
desktop.spawn("evince", [pdf]);
const sources = {
  writer: { window: await windowNamed("^words.txt - LibreOffice Writer$", "Writer"), app: "soffice", turn: 0 },
  evince: { window: await windowNamed("^words.pdf$", "Evince"), app: "evince", turn: 0 },
};
await sleep(3000);
for (const source of Object.values(sources)) source.bus = await waitUntil(() => applicationBus(source.app), `${source.app} on the bus`, 30000, 500);

// Makes the source's selection: a new text each time in Writer.
function select(name) {
  const source = sources[name];
  if (name === "evince") return desktop.run("xdotool", ["key", "ctrl+a"]);
  const keys = source.turn++ % 2 === 0 ? ["ctrl+Home", ...Array(3).fill("shift+ctrl+Right")] : ["ctrl+Home", "Down", ...Array(2).fill("shift+ctrl+Right")];
  desktop.run("xdotool", ["key", "--delay", "30", ...keys]);
}

const binaries = [["this build", program], ...(other ? [["other", other]] : [])];
const rows = new Map();  // "<build> <source>" -> samples
const script = path.join(desktop.home, "keyboard-read.js");
writeFileSync(script, pageScript);
const paint = spawn(probePath, ["paint"], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
desktop.children.push(paint);
const next = lineReader(paint, 25000);
await next("probe ready");

console.log(`starts per build: ${starts}, load: ${readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ")}`);
try {
  for (let round = 0; round < starts; round++) {
    for (const [label, binary] of round % 2 === 0 ? binaries : [...binaries].reverse()) {
      const app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script, CORVANTH_TRACE_STAGES: "1" }, binary);
      try {
        const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made", 30000);
        await sleep(1000);
        for (const name of ["warm-up", "writer", "evince", "writer"]) {
          const source = name === "warm-up" ? "writer" : name;
          const key = `${label} ${source}`;
          const row = rows.get(key) ?? { painted: [], read: [], calls: [], methods: new Map(), paths: new Map(), failed: 0 };
          if (name !== "warm-up") rows.set(key, row);
          if (!(await activate(sources[source].window).then(() => true, () => false))) {
            if (name !== "warm-up") row.failed++;
            continue;
          }
          await sleep(300);
          select(source);
          await sleep(400);
          const seen = app.lines.length;
          const from = await mark();
          paint.stdin.write(`press ${player.id}\n`);
          const answer = await next("the read").catch(() => "timeout");
          const to = await mark();
          await waitUntil(() => !windowMapped(player.id), "player hidden", 10000).catch(() => {});
          if (name === "warm-up") continue;
          const m = /^painted ([\d.-]+) mapped ([\d.-]+) path (\w+)/.exec(answer);
          if (!m) {
            row.failed++;
            continue;
          }
          row.painted.push(Number(m[1]));
          row.paths.set(m[3], (row.paths.get(m[3]) ?? 0) + 1);
          const stage = (name) => Number(app.lines.slice(seen).map((l) => new RegExp(`^corvanth-stage ([\\d.]+) ${name}$`).exec(l)).find(Boolean)?.[1]);
          row.read.push(stage("selection-reached") - stage("selection-checks"));
          const calls = callsInto(sources[source].bus, from, to);
          row.calls.push([...calls.values()].reduce((a, b) => a + b, 0));
          for (const [method, n] of calls) row.methods.set(method, (row.methods.get(method) ?? 0) + n);
        }
      } finally {
        app.child.kill("SIGTERM");
        await app.exited;
      }
    }
  }
} finally {
  paint.stdin.end();
  for (const [key, row] of rows) {
    const n = row.calls.length || 1;
    const methods = [...row.methods].sort((a, b) => b[1] - a[1]).map(([m, c]) => `${m} ${fixed(c / n)}`).join(", ");
    console.log(`${key.padEnd(18)} key to text painted ${fixed(median(row.painted))} ms, read ${fixed(median(row.read))} ms, ` +
      `bus calls into the application ${median(row.calls)} per read (${methods}); paths ${[...row.paths].map(([p, c]) => `${p} ${c}`).join(", ")}; ` +
      `samples ${row.painted.length}, failed ${row.failed}`);
  }
  await desktop.stop();
}
