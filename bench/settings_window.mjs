// How soon the settings window shows with its account card filled, on the
// end-to-end lane's throwaway desktop (Xvfb + openbox), signed in to the
// development service:
//  - a second start of the program (which hands itself to the running one,
//    which shows its settings window) to the window mapped and to the
//    account's e-mail painted, median of N;
//  - the same after the closed window has let its page go (kept 400 ms
//    here instead of 30 s, so the run needs no long waits): the page is
//    made again on the way to the map;
//  - beside it, in the same run, the floor: a bare WebKitGTK window with a
//    page already loaded, shown on request, to its text painted.
// The window is closed (hidden) between runs, as a person closes it.
// Usage: node bench/settings_window.mjs [runs]
import { spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { fileURLToPath } from "node:url";
import { loadavg } from "node:os";
import { Desktop, program, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";
import { lineReader } from "./lines.mjs";

const runs = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 10);
const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
const probePath = path.join(root, "build/bench/settings-window-probe");
const barePath = path.join(root, "build/bench/bare-webview");
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

// Signs in, then tells where the account's e-mail stands once it shows.
const pageScript = `
if (location.pathname === "/index.html") {
  const send = (value) => corvanthBridge.invoke("app_names", { programs: ["CARD " + JSON.stringify(value)] });
  // Once: a page made again finds the account signed in.
  corvanthBridge.invoke("get_account").then((account) => {
    if (!account || !account.signedIn) setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
  });
  const look = setInterval(() => {
    const email = document.getElementById("accountText");
    if (email.textContent !== "dev@corvanth.test") return;
    clearInterval(look);
    const r = email.getBoundingClientRect();
    send({ x: Math.round(r.left), y: Math.round(r.top), width: Math.round(r.width), height: Math.round(r.height) });
  }, 100);
}`;

const desktop = await new Desktop().start();
const service = await startDevService(desktop.home);
const script = path.join(desktop.home, "settings-window-bench.js");
writeFileSync(script, pageScript);
const keptMs = 400;
const app = desktop.startProgram({
  ...service.env,
  CORVANTH_TEST_INJECT_SCRIPT: script,
  CORVANTH_TEST_SETTINGS_PAGE_KEPT_MS: String(keptMs),
});
const children = [];

// Runs `runs` shows through the probe; show() starts one, hide() ends it.
async function measure(windowId, box, show, hide, closedFor = 300) {
  const probe = spawn(probePath, [windowId, String(box.x), String(box.y), String(box.width), String(box.height)], {
    env: desktop.env, stdio: ["pipe", "pipe", "inherit"],
  });
  children.push(probe);
  const next = lineReader(probe);
  const mapped = [];
  const painted = [];
  for (let i = 0; i < runs; i++) {
    await hide();
    await sleep(closedFor);
    probe.stdin.write("arm\n");
    await next("armed");
    show();
    const answer = await next(/^(mapped|timeout)/);
    const match = /mapped ([\d.]+) painted ([\d.]+)/.exec(answer);
    if (!match) throw new Error(`run ${i}: ${answer}`);
    mapped.push(Number(match[1]));
    painted.push(Number(match[2]));
  }
  probe.kill();
  return { mapped: median(mapped), painted: median(painted) };
}

try {
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  await fetch(location);
  const cardLine = await waitUntil(() => app.lines.find((line) => line.includes('"CARD ')), "the account card", 30000);
  const card = JSON.parse(JSON.parse(cardLine.slice(cardLine.indexOf("{"))).ok[0].slice("CARD ".length));
  const settings = await waitUntil(() => desktop.windowByLabel("settings"), "the settings window");
  const box = { x: card.x, y: card.y, width: Math.min(card.width, 160), height: card.height };
  await sleep(1000);  // start-up work settles

  const isMapped = (id) => /IsViewable/.test(desktop.tryRun("xwininfo", ["-id", id]));
  const secondStart = () => {
    // A second start hands itself to the running program and ends.
    const second = spawn(program, [], { env: desktop.env, stdio: "ignore" });
    children.push(second);
  };
  const close = async () => {
    if (!isMapped(settings.id)) return;
    desktop.run("xdotool", ["windowactivate", "--sync", settings.id, "key", "alt+F4"]);
    await waitUntil(() => !isMapped(settings.id), "the settings window closed");
  };
  // Reopened within the keep time (the page still there), then after it.
  const corvanth = await measure(settings.id, box, secondStart, close, 150);
  const remade = await measure(settings.id, box, secondStart, close, keptMs + 1000);

  const bare = spawn(barePath, [], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  children.push(bare);
  const bareNext = lineReader(bare);
  const bareId = (await bareNext(/^window /)).slice("window ".length);
  await bareNext("ready");
  let bareShown = false;
  const floor = await measure(
    bareId,
    { x: 52, y: 116, width: 120, height: 18 },
    () => {
      bareShown = true;
      bare.stdin.write("show\n");
    },
    async () => {
      if (!bareShown) return;
      bare.stdin.write("hide\n");
      await waitUntil(() => !isMapped(bareId), "the bare window hidden");
    },
  );

  console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(", ")}`);
  console.log(`settings window, second start to mapped: ${corvanth.mapped.toFixed(1)} ms (median of ${runs})`);
  console.log(`settings window, second start to the account card painted: ${corvanth.painted.toFixed(1)} ms`);
  console.log(`  of which after the map: ${(corvanth.painted - corvanth.mapped).toFixed(1)} ms`);
  console.log(`after the page was let go, second start to mapped: ${remade.mapped.toFixed(1)} ms; to the account card painted: ${remade.painted.toFixed(1)} ms`);
  console.log(`floor, bare WebKitGTK window shown to its text painted: ${floor.painted.toFixed(1)} ms (mapped at ${floor.mapped.toFixed(1)} ms)`);
  console.log(`ratio (painted): page kept ${(corvanth.painted / floor.painted).toFixed(2)}x, page made again ${(remade.painted / floor.painted).toFixed(2)}x; after the map only: ${((corvanth.painted - corvanth.mapped) / Math.max(0.1, floor.painted - floor.mapped)).toFixed(2)}x`);
} finally {
  for (const child of children) child.kill();
  app.child.kill("SIGTERM");
  service.stop();
  await desktop.stop();
}
