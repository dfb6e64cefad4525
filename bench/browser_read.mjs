// Reads in real browsers on the end-to-end lane's throwaway desktop (Xvfb +
// openbox + the accessibility bus):
//  - the accessibility switch's cost: Firefox ESR's and Chromium's start
//    (spawn to the page's window titled) and their memory (PSS of the whole
//    process family, 5 s after the window) with IsEnabled off and on,
//    median of N starts each;
//  - key press (Ctrl+Alt+S through XTest) to the player window mapped with
//    the text, median of N reads of a selected paragraph, for each program
//    given (this build's, and for comparison another build's, e.g. the main
//    branch's before the switch).
// Usage: node bench/browser_read.mjs [runs] [other-corvanth-binary]
import { spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { Desktop, gdbus, waitUntil } from "../tests/e2e/desktop.mjs";
import { lineReader } from "./lines.mjs";
import { familyPss } from "./pss.mjs";

const runs = Number(process.argv[2] ?? 5);
const other = process.argv[3];
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/read-road-probe");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const page = `<!doctype html><title>Words</title><p id="p">Read these words aloud, please, all of them.</p>
<script>getSelection().selectAllChildren(document.getElementById("p"));</script>`;
const server = createServer((request, response) => {
  response.writeHead(200, { "content-type": "text/html" });
  response.end(page);
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const site = `http://127.0.0.1:${server.address().port}/`;

const pageScript = `
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 1000);
  });
}
`;

let starts = 0;
function browser(desktop, name) {
  const profile = path.join(desktop.home, `${name}-${++starts}`);
  mkdirSync(profile);
  if (name === "firefox") {
    writeFileSync(path.join(profile, "user.js"), [
      'user_pref("browser.shell.checkDefaultBrowser", false);',
      'user_pref("browser.aboutwelcome.enabled", false);',
      'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
      'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);',
      'user_pref("browser.startup.homepage_override.mstone", "ignore");',
    ].join("\n"));
    return desktop.spawn("firefox-esr", ["--no-remote", "--profile", profile, site]);
  }
  return desktop.spawn("chromium", ["--no-sandbox", "--no-first-run", "--password-store=basic", "--disable-gpu",
    `--user-data-dir=${profile}`, site]);
}
const windowOf = (desktop) => desktop.tryRun("xdotool", ["search", "--name", "^Words"]).split("\n").filter(Boolean)[0];

async function stopBrowser(desktop, child) {
  child.kill("SIGTERM");
  await waitUntil(() => !windowOf(desktop), "browser window gone", 20000, 200).catch(() => child.kill("SIGKILL"));
  await sleep(500);
}

function setSwitch(desktop, on) {
  gdbus(desktop, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set", "org.a11y.Status", "IsEnabled", on ? "<true>" : "<false>");
}

async function startCost(desktop, name, on) {
  setSwitch(desktop, on);
  const times = [];
  const memory = [];
  for (let i = 0; i < runs; i++) {
    const began = performance.now();
    const child = browser(desktop, name);
    await waitUntil(() => windowOf(desktop), `${name} window`, 120000, 20);
    times.push(performance.now() - began);
    await sleep(5000);
    memory.push(familyPss(child.pid) / 1024);
    await stopBrowser(desktop, child);
  }
  return { time: median(times), memory: median(memory) };
}

async function reads(desktop, name, binary) {
  const script = path.join(desktop.home, "browser-read-bench.js");
  writeFileSync(script, pageScript);
  const running = binary
    ? spawn(binary, [], { env: { ...desktop.env, CORVANTH_TEST_INJECT_SCRIPT: script }, stdio: "ignore" })
    : desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script }).child;
  const child = browser(desktop, name);
  const presses = [];
  const lines = [];
  try {
    const player = await waitUntil(() => desktop.windowByLabel("player"), "player window made", 30000);
    const win = await waitUntil(() => windowOf(desktop), `${name} window`, 120000, 200);
    const probe = spawn(probePath, ["watch", player.id], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
    desktop.children.push(probe);
    const next = lineReader(probe);
    await next("probe ready");
    await sleep(3000);  // the page loads and its tree is built
    for (let i = 0; i < runs; i++) {
      desktop.run("xdotool", ["windowactivate", "--sync", win]);
      await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === win, "browser active");
      await sleep(300);
      probe.stdin.write("press\n");
      const [what, ms] = (await next("press")).split(" ");
      if (what === "timeout") {
        lines.push("a read did not open the player within 5 s");
        continue;
      }
      presses.push(Number(ms));
      await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
    }
    probe.stdin.end();
  } finally {
    running.kill("SIGTERM");
    await stopBrowser(desktop, child);
  }
  return { press: presses.length ? median(presses) : NaN, count: presses.length, notes: lines };
}

const desktop = await new Desktop({ accessibility: true }).start();
try {
  for (const name of ["firefox", "chromium"]) {
    const off = await startCost(desktop, name, false);
    const on = await startCost(desktop, name, true);
    console.log(`${name} start to window: off ${off.time.toFixed(0)} ms, on ${on.time.toFixed(0)} ms; ` +
      `memory 5 s after: off ${off.memory.toFixed(0)} MiB, on ${on.memory.toFixed(0)} MiB (median of ${runs})`);
  }
  setSwitch(desktop, false);
  for (const name of ["firefox", "chromium"]) {
    const ours = await reads(desktop, name, null);
    console.log(`${name} key press to player mapped, this build: median ${ours.press.toFixed(1)} ms (${ours.count} of ${runs} reads) ${ours.notes.join("; ")}`);
    setSwitch(desktop, false);
    if (other) {
      const theirs = await reads(desktop, name, other);
      console.log(`${name} key press to player mapped, ${other}: median ${theirs.press.toFixed(1)} ms (${theirs.count} of ${runs} reads) ${theirs.notes.join("; ")}`);
      setSwitch(desktop, false);
    }
  }
} finally {
  server.close();
  await desktop.stop().catch(() => {});
}
