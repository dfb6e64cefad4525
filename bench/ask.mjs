// Ask on open windows, as the player page calls it, on the end-to-end lane's
// desktop with the accessibility bus: 5 GTK text windows (read through
// AT-SPI) and 5 xterms (not on the bus: pictured, halved to fit and
// encoded as PNG). Each round reads every window alone with ask_content,
// then the ten at once; then, between that round and the next, the floor:
// ImageMagick's `import` of each xterm as PNG (what a picture window is
// compared with). A read that throws or answers another kind than its
// window's is counted as failed and the rounds go on.
// The program runs without the test bridge log, which would copy every
// answer (pictures and all) to standard error on the reading thread: the
// page reports to the bench through the shell's fetch, to a loopback server
// of the bench's own that stands as the API address.
// Figures: a picture window alone against `import` of it (medians), the ten
// at once against the slowest of the ten read alone in the same round
// (median of the rounds' ratios), a text window alone; and the program's
// peak resident memory before the rounds and after them.
// With --stages, the program's stage trace (CORVANTH_TRACE_STAGES) of the
// ten at once: the median time of each stage from the page's call (for a
// stage several windows pass, its first and its last in the read).
// Usage: node bench/ask.mjs [rounds] [--binary=PATH] [--stages]
import { writeFileSync } from "node:fs";
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:http";
import { loadavg } from "node:os";
import path from "node:path";
import { Desktop, collectLines, program, waitUntil } from "../tests/e2e/desktop.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";

const rounds = Number(process.argv.slice(2).find((a) => /^\d+$/.test(a)) ?? 10);
const binary = process.argv.slice(2).find((a) => a.startsWith("--binary="))?.slice(9) ?? program;
const stages = process.argv.includes("--stages");
const desktop = await new Desktop({ accessibility: true }).start();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const memory = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(execFileSync("cat", [`/proc/${pid}/status`], { encoding: "utf8" }))[1]) / 1024;

// The page pauses after each round (it hears nothing from the bench); the
// floor's imports, run once the round is reported, fit well inside.
const reports = [];
const server = createServer((request, response) => {
  let body = "";
  request.on("data", (chunk) => (body += chunk));
  request.on("end", () => {
    if (request.url === "/bench") {
      try {
        reports.push(JSON.parse(body));
      } catch {
        // not a report
      }
    }
    response.writeHead(request.url === "/bench" ? 200 : 404, { "content-type": "application/json" });
    response.end("{}");
  });
});
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const api = `http://127.0.0.1:${server.address().port}`;

const pauseMs = 2000;
const script = `
if (location.pathname === "/player.html") {
  const report = (value) => corvanthBridge.fetch("${api}/bench", { method: "POST", headers: { "content-type": "application/json" }, body: JSON.stringify(value) });
  corvanthBridge.listen("player:ask", async (open) => {
    const echo = (value) => report(value);
    const expected = (w) => (/^xterm$/i.test(w.app) ? "picture" : "text");
    await echo({ ready: true });
    await new Promise((resolve) => setTimeout(resolve, 1500));  // the bench reads the memory meanwhile
    const read = async (windows) => {
      const started = performance.now();
      const at = performance.timeOrigin + started;
      try {
        const contents = await corvanthBridge.invoke("ask_content", { generation: open.generation, ids: windows.map((w) => w.id) });
        const ms = performance.now() - started;
        const wrong = contents.filter((c, i) => c.kind !== expected(windows[i])).map((c) => c.id + ":" + c.kind);
        return { ms, at, failed: wrong.length ? "wrong kind " + wrong.join(" ") : null };
      } catch (error) {
        return { ms: performance.now() - started, failed: String(error && error.message || error) };
      }
    };
    for (let round = 0; round < ${rounds}; round++) {
      const alone = [];
      for (const w of open.windows) alone.push({ app: w.app, ...(await read([w])) });
      const all = await read(open.windows);
      await echo({ round, alone, all, kinds: open.windows.map(expected) });
      await new Promise((resolve) => setTimeout(resolve, ${pauseMs}));
    }
    echo({ done: true });
  });
  report({ loaded: true });
}`;

let app;
const loads = [loadavg()[0]];
try {
  const file = path.join(desktop.home, "bench-ask.js");
  writeFileSync(file, script);
  const text = Array.from({ length: 300 }, (_, i) => `Line ${i + 1} of the notes, with a few words on it.`).join("\n");
  for (let i = 0; i < 5; i++) {
    desktop.spawn("xterm", ["-geometry", `80x24+${40 + i * 60}+${40 + i * 50}`, "-title", `Shell ${i + 1}`, "-e", "sh", "-c", "ls -l /usr/bin | head -40; sleep 3600"]);
    const window = startHelper(desktop, "gtk-text-window", [`Notes ${i + 1}`, text, "0", "0"]);
    await window.line("ready");
  }
  await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Shell 5$"]).trim(), "the xterms", 20000);
  const xterms = [1, 2, 3, 4, 5].map((i) => desktop.run("xdotool", ["search", "--name", `^Shell ${i}$`]).trim().split("\n")[0]);
  const child = spawn(binary, [], {
    env: { ...desktop.env, ...(stages ? { CORVANTH_TRACE_STAGES: "1" } : {}), CORVANTH_TEST_INJECT_SCRIPT: file, CORVANTH_API_URL: api, CORVANTH_TEST_PRINT_SIGN_IN_LINK: "" },
    stdio: ["ignore", "pipe", "pipe"],
  });
  app = { child, lines: [], out: [], exit: null };
  collectLines(child.stderr, app.lines);
  collectLines(child.stdout, app.out);
  child.on("exit", (code, signal) => (app.exit = { code, signal }));
  const bench = () => reports;
  await waitUntil(() => app.out.some((l) => l.startsWith("Corvanth is running")), "the program", 30000);
  // An event sent before the page has loaded is not heard: wait for its listener.
  await waitUntil(() => bench().some((b) => b.loaded), "the player page", 30000);
  const notes = desktop.run("xdotool", ["search", "--name", "^Notes 1$"]).trim().split("\n")[0];
  desktop.run("xdotool", ["windowactivate", "--sync", notes]);
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  await waitUntil(() => bench().some((b) => b.ready), "the Ask card", 30000);
  const before = memory(app.child.pid, "VmHWM");
  const rss = memory(app.child.pid, "VmRSS");

  const pictureAlone = [];
  const textAlone = [];
  const mixRatios = [];
  const mix = [];
  const slowest = [];
  const imports = [];
  const stageTimes = new Map();
  // The stage lines' monotonic clock against the page's wall clock.
  const monoOffset = () => Date.now() - Number(process.hrtime.bigint()) / 1e6;
  let failed = 0;
  let importFailed = 0;
  let windowsSeen = 0;
  for (let round = 0; round < rounds; round++) {
    const result = await waitUntil(() => bench().find((b) => b.round === round), `round ${round + 1}`, 120000, 5);
    windowsSeen = result.alone.length;
    const reads = [...result.alone, result.all];
    for (const read of reads) if (read.failed) {
      failed++;
      console.error(`round ${round + 1}: ${read.failed}`);
    }
    const good = result.alone.filter((r) => !r.failed);
    for (const r of good) (/^xterm$/i.test(r.app) ? pictureAlone : textAlone).push(r.ms);
    if (!result.all.failed && good.length === result.alone.length) {
      mix.push(result.all.ms);
      slowest.push(Math.max(...good.map((r) => r.ms)));
      mixRatios.push(result.all.ms / Math.max(...good.map((r) => r.ms)));
    }
    if (stages && !result.all.failed) {
      const from = result.all.at - monoOffset();
      const seen = new Map();
      for (const line of app.lines) {
        const m = /^corvanth-stage (\S+) (\S+)$/.exec(line);
        if (!m || Number(m[1]) < from - 1 || Number(m[1]) > from + result.all.ms + 1) continue;
        const t = Number(m[1]) - from;
        const s = seen.get(m[2]) ?? { first: t, last: t, count: 0 };
        s.last = t;
        s.count++;
        seen.set(m[2], s);
      }
      for (const [name, s] of seen) {
        const keys = s.count > 1 ? [[name + " first", s.first], [name + " last", s.last]] : [[name, s.first]];
        for (const [key, t] of keys) stageTimes.set(key, [...(stageTimes.get(key) ?? []), t]);
      }
      const page = stageTimes.get("page resolved") ?? [];
      stageTimes.set("page resolved", [...page, result.all.ms]);
    }
    // The floor, in the page's pause before its next round.
    for (const xterm of xterms) {
      const started = performance.now();
      try {
        const png = execFileSync("import", ["-window", xterm, "png:-"], { env: desktop.env, maxBuffer: 64 << 20, timeout: 10000 });
        if (png.length < 100) throw new Error("no picture");
        imports.push(performance.now() - started);
      } catch (error) {
        importFailed++;
        console.error(`round ${round + 1}: import failed: ${error.message}`);
      }
    }
    loads.push(loadavg()[0]);
  }
  await waitUntil(() => bench().some((b) => b.done), "the last round", 30000);
  const after = memory(app.child.pid, "VmHWM");

  const ms = (v) => (v === undefined ? "none" : v.toFixed(1));
  console.log(`load average: ${loads.map((l) => l.toFixed(1)).join(", ")} (start and after each round)`);
  console.log(`rounds ${rounds} over ${windowsSeen} windows; failed reads ${failed} of ${rounds * (windowsSeen + 1)}, failed imports ${importFailed} of ${rounds * xterms.length}`);
  console.log(`a picture window alone (xterm, ask_content): median ${ms(median(pictureAlone))} ms; floor, import of it: median ${ms(median(imports))} ms; ${(median(pictureAlone) / median(imports)).toFixed(2)}x`);
  console.log(`a text window alone: median ${ms(median(textAlone))} ms`);
  console.log(`the ten at once: median ${ms(median(mix))} ms; the slowest window alone, median of the rounds: ${ms(median(slowest))} ms; ${(median(mix) / median(slowest)).toFixed(2)}x; ratio in each round: median ${median(mixRatios)?.toFixed(2)}x (${mixRatios.map((r) => r.toFixed(2)).join(", ")})`);
  if (stages) {
    const rows = [...stageTimes].map(([name, times]) => [name, median(times), times.length]).sort((a, b) => a[1] - b[1]);
    for (const [name, t, n] of rows) console.log(`  stage ${name}: median ${t.toFixed(1)} ms from the call (${n} rounds)`);
  }
  console.log(`program memory: ${rss.toFixed(1)} MiB resident before; peak ${before.toFixed(1)} MiB before the rounds, ${after.toFixed(1)} MiB after`);
} finally {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  server.close();
  await desktop.stop();
}
