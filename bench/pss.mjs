// The proportional memory (PSS, KiB) of a process and everything it started:
// the program with its web processes.
import { readFileSync, readdirSync } from "node:fs";

function family(rootPid) {
  const children = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const parent = Number(readFileSync(`/proc/${entry}/stat`, "utf8").split(") ")[1].split(" ")[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // gone
    }
  }
  const found = [rootPid];
  for (let i = 0; i < found.length; i++) found.push(...(children.get(found[i]) ?? []));
  return found;
}

// One field of smaps_rollup (KiB), summed over the family.
function familySum(rootPid, field) {
  let total = 0;
  for (const pid of family(rootPid)) {
    try {
      const rollup = readFileSync(`/proc/${pid}/smaps_rollup`, "utf8");
      for (const name of field) total += Number(new RegExp(`^${name}:\\s+(\\d+)`, "m").exec(rollup)[1]);
    } catch {
      // gone
    }
  }
  return total;
}

export function familyPss(rootPid) {
  return familySum(rootPid, ["Pss"]);
}

// The memory no other process shares (KiB): PSS also carries a share of the
// libraries every WebKit process on the machine maps, which moves with what
// else runs; this does not.
export function familyPrivate(rootPid) {
  return familySum(rootPid, ["Private_Clean", "Private_Dirty"]);
}

// Run as a program: node bench/pss.mjs [rounds]
// What each window's page costs at idle. Its variants take turns, each on a
// fresh start of the program under the e2e lane's throwaway desktop, ROUNDS
// times: the floor (a bare GTK3 + WebKitGTK window with one page,
// build/bench/bare-webview, shown as the settings window is at every start;
// once as WebKitGTK paints by default, once painted in software as the
// program's windows are),
// the program as it starts (the settings window shown, the others hidden),
// and the program with one page held back (served a minute late, so its web
// view stays empty): the difference is what that page costs. In the plain
// start the settings window is then closed (hidden), for the idle figure of
// a program running in the tray, and again once the closed window has let
// its page go (after the 30 s it keeps it), beside the same program told to
// keep the page (a fresh start, closed as long). Medians per variant, and ratios, for PSS
// and for the memory no other process shares (PSS moves with what else runs).
async function main() {
  const { spawn } = await import("node:child_process");
  const path = await import("node:path");
  const { fileURLToPath } = await import("node:url");
  const { setTimeout: sleep } = await import("node:timers/promises");
  const { loadavg } = await import("node:os");
  const { Desktop, waitUntil } = await import("../tests/e2e/desktop.mjs");
  const { lineReader } = await import("./lines.mjs");

  const rounds = Number(process.argv[2] ?? 3);
  const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "..");
  const settle = 6000;  // page loads and start-up work end well before this
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const mib = (kib) => (kib / 1024).toFixed(1);
  // Three readings a second apart: the median, so a passing spike does not count.
  const reading = async (pid) => {
    const pss = [];
    const own = [];
    for (let i = 0; i < 3; i++) {
      pss.push(familyPss(pid));
      own.push(familyPrivate(pid));
      await sleep(1000);
    }
    return { pss: median(pss), own: median(own) };
  };

  const pages = ["index.html", "pill.html", "card.html", "player.html"];
  const figures = { floor: [], software: [], start: [], tray: [], dropped: [], kept: [] };
  for (const page of pages) figures[page] = [];
  let failed = 0;
  const loads = [loadavg()[0]];
  const desktop = await new Desktop().start();
  try {
    for (let round = 0; round < rounds; round++) {
      // The floors: the bare window as WebKitGTK paints by default, and painted
      // in software as the program's windows are.
      for (const [name, extra] of [["floor", {}], ["software", { WEBKIT_DISABLE_COMPOSITING_MODE: "1" }]]) {
        const env = { ...desktop.env, ...extra };
        const bare = spawn(path.join(root, "build/bench/bare-webview"), [], { env, stdio: ["pipe", "pipe", "inherit"] });
        try {
          const next = lineReader(bare);
          await next("bare window made");
          await next("bare page ready");
          bare.stdin.write("show\n");
          await sleep(settle);
          figures[name].push(await reading(bare.pid));
        } catch (error) {
          failed++;
          console.error(`${name} sample lost: ${error.message}`);
        } finally {
          bare.stdin.end();
          bare.kill("SIGTERM");
        }
      }
      for (const variant of ["start", "kept", ...pages]) {
        const extra =
          variant === "start" ? {} :
          // The reference for the page let go: the same program whose closed settings window keeps its page.
          variant === "kept" ? { CORVANTH_TEST_SETTINGS_PAGE_KEPT_MS: "-1" } :
          { CORVANTH_TEST_SLOW_PAGE: `/${variant}:60000` };
        const app = desktop.startProgram(extra);
        try {
          await waitUntil(() => desktop.windowByLabel("player"), "the player window made");
          await sleep(settle);
          if (variant === "kept") {
            desktop.run("wmctrl", ["-i", "-c", desktop.windowByLabel("settings").id]);
            await waitUntil(() => desktop.windowByLabel("settings")?.mapped === false, "settings hidden");
            await sleep(32000);  // as long as the let-go reading below waits
          }
          figures[variant].push(await reading(app.child.pid));
          if (variant === "start") {
            desktop.run("wmctrl", ["-i", "-c", desktop.windowByLabel("settings").id]);  // as its close button does
            await waitUntil(() => desktop.windowByLabel("settings")?.mapped === false, "settings hidden");
            await sleep(2000);
            figures.tray.push(await reading(app.child.pid));
            // Past the 30 s a closed settings window keeps its page.
            await sleep(27000);
            figures.dropped.push(await reading(app.child.pid));
          }
        } catch (error) {
          failed++;
          console.error(`${variant} sample lost: ${error.message}`);
        } finally {
          app.child.kill("SIGTERM");
          await app.exited;
        }
      }
      loads.push(loadavg()[0]);
    }
  } finally {
    await desktop.stop();
  }

  const report = (kind, label) => {
    const values = (name) => figures[name].map((figure) => figure[kind]);
    const at = (name) => median(values(name));
    const list = (name) => values(name).map(mib).join(", ");
    const floor = at("floor");
    const software = at("software");
    const ratios = (value) => `${(value / floor).toFixed(2)}x the floor, ${(value / software).toFixed(2)}x the software floor`;
    console.log(`${label}:`);
    console.log(`  floor, a bare GTK3 + WebKitGTK window with one page, shown: median ${mib(floor)} MiB (${list("floor")})`);
    console.log(`  the same painted in software: median ${mib(software)} MiB (${list("software")})`);
    console.log(`  program at start (settings shown): median ${mib(at("start"))} MiB (${list("start")}), ${ratios(at("start"))}`);
    console.log(`  program in the tray (settings closed 2 s): median ${mib(at("tray"))} MiB (${list("tray")}), ${ratios(at("tray"))}`);
    console.log(`  program in the tray, settings page let go (closed 32 s): median ${mib(at("dropped"))} MiB (${list("dropped")}), ${ratios(at("dropped"))}`);
    console.log(`  the same with the page kept (closed 32 s): median ${mib(at("kept"))} MiB (${list("kept")}); letting it go saves ${mib(at("kept") - at("dropped"))} MiB`);
    for (const page of pages)
      console.log(`  ${page} held back: median ${mib(at(page))} MiB (${list(page)}); the page costs ${mib(at("start") - at(page))} MiB`);
  };
  console.log(`load average: ${loads.map((l) => l.toFixed(2)).join(", ")} (start and after each round); rounds ${rounds}, samples lost ${failed}`);
  report("pss", "PSS of the program and its web processes");
  report("own", "memory no other process shares (private clean + dirty)");
}

if (process.argv[1] && import.meta.url === (await import("node:url")).pathToFileURL(process.argv[1]).href) await main();
