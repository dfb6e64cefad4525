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
//    page already loaded, shown by a second start of the same small program
//    (linked with GTK and WebKitGTK as the program is; it knocks on the
//    first one's socket before GTK starts, waits for its answer and ends,
//    and the first one shows its window), to its text painted; and, for
//    what the second process costs, the same window shown on a line read
//    from its standard input.
// The window is closed (hidden) between runs, as a person closes it.
// Usage: node bench/settings_window.mjs [runs]
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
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

// A probe watching one window: each call hides every window, waits
// `closedFor` ms, arms the probe, calls show() and answers {mapped, painted}
// (ms from the arm), or null when the window was not painted within 5 s.
function prober(windowId, box, hideAll) {
  const probe = spawn(probePath, [windowId, String(box.x), String(box.y), String(box.width), String(box.height)], {
    env: desktop.env, stdio: ["pipe", "pipe", "inherit"],
  });
  children.push(probe);
  const next = lineReader(probe);
  return async (show, closedFor) => {
    await hideAll();
    await sleep(closedFor);
    probe.stdin.write("arm\n");
    await next("armed");
    show();
    const answer = await next(/^(mapped|timeout)/);
    const match = /mapped ([\d.]+) painted ([\d.]+)/.exec(answer);
    return match ? { mapped: Number(match[1]), painted: Number(match[2]) } : null;
  };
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

  const instance = path.join(desktop.home, "bare-instance");
  mkdirSync(instance, { mode: 0o700 });
  const bare = spawn(barePath, ["--instance", instance], { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  children.push(bare);
  const bareNext = lineReader(bare);
  const bareId = (await bareNext(/^window /)).slice("window ".length);
  await bareNext("ready");
  const bareSecondStart = () => {
    const second = spawn(barePath, ["--instance", instance], { env: desktop.env, stdio: "ignore" });
    children.push(second);
  };

  // Only one window shows at a time, so neither covers the other's probed text.
  const hideAll = async () => {
    if (isMapped(settings.id)) {
      desktop.run("xdotool", ["windowactivate", "--sync", settings.id, "key", "alt+F4"]);
      await waitUntil(() => !isMapped(settings.id), "the settings window closed");
    }
    if (isMapped(bareId)) {
      bare.stdin.write("hide\n");
      await waitUntil(() => !isMapped(bareId), "the bare window hidden");
    }
  };
  const onSettings = prober(settings.id, box, hideAll);
  const onBare = prober(bareId, { x: 52, y: 116, width: 120, height: 18 }, hideAll);
  // Interleaved, run by run: reopened within the keep time (the page still
  // there), then after it; the floor by a second start, then on a line.
  const ways = {
    kept: () => onSettings(secondStart, 150),
    remade: () => onSettings(secondStart, keptMs + 1000),
    floor: () => onBare(bareSecondStart, 150),
    floorInProcess: () => onBare(() => bare.stdin.write("show\n"), 150),
  };
  const seen = Object.fromEntries(Object.keys(ways).map((k) => [k, []]));
  const failed = Object.fromEntries(Object.keys(ways).map((k) => [k, 0]));
  for (let i = 0; i < runs; i++) {
    for (const [way, run] of Object.entries(ways)) {
      const result = await run();
      if (result) seen[way].push(result);
      else {
        failed[way]++;
        console.error(`run ${i + 1}, ${way}: not painted within 5 s`);
      }
    }
  }
  const of = (way) => ({
    mapped: median(seen[way].map((r) => r.mapped)) ?? NaN,
    painted: median(seen[way].map((r) => r.painted)) ?? NaN,
  });
  const corvanth = of("kept");
  const remade = of("remade");
  const floor = of("floor");
  const floorInProcess = of("floorInProcess");

  console.log(`load average: ${loadavg().map((l) => l.toFixed(2)).join(", ")}`);
  console.log(`runs ${runs} of each, interleaved; not painted: ${Object.entries(failed).map(([k, v]) => `${k} ${v}`).join(", ")}`);
  console.log(`settings window, second start to mapped: ${corvanth.mapped.toFixed(1)} ms (median)`);
  console.log(`settings window, second start to the account card painted: ${corvanth.painted.toFixed(1)} ms`);
  console.log(`  of which after the map: ${(corvanth.painted - corvanth.mapped).toFixed(1)} ms`);
  console.log(`after the page was let go, second start to mapped: ${remade.mapped.toFixed(1)} ms; to the account card painted: ${remade.painted.toFixed(1)} ms`);
  console.log(`floor, bare WebKitGTK window shown by a second start to its text painted: ${floor.painted.toFixed(1)} ms (mapped at ${floor.mapped.toFixed(1)} ms)`);
  console.log(`  the same window shown on a line from its standard input: ${floorInProcess.painted.toFixed(1)} ms (mapped at ${floorInProcess.mapped.toFixed(1)} ms); the second process costs ${(floor.painted - floorInProcess.painted).toFixed(1)} ms`);
  console.log(`ratio (painted): page kept ${(corvanth.painted / floor.painted).toFixed(2)}x, page made again ${(remade.painted / floor.painted).toFixed(2)}x; after the map only: ${((corvanth.painted - corvanth.mapped) / Math.max(0.1, floor.painted - floor.mapped)).toFixed(2)}x`);
} finally {
  for (const child of children) child.kill();
  app.child.kill("SIGTERM");
  service.stop();
  await desktop.stop();
}
