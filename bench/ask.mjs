// ask_content of 10 windows in the real program, as the player page calls
// it: 5 GTK text windows (read through AT-SPI) and 5 xterms (not on the
// accessibility bus: pictured, halved to fit and encoded as PNG), on the
// end-to-end lane's desktop with the accessibility bus. Each round reads the
// mix, the text windows alone and the xterms alone; beside them, from the
// same run, ImageMagick's `import` of one xterm as PNG. Then the program's
// peak resident memory (VmHWM) before the rounds and after them.
// Usage: node bench/ask.mjs [rounds]
import { writeFileSync } from "node:fs";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";

const rounds = Number(process.argv[2] ?? 10);
const desktop = await new Desktop({ accessibility: true }).start();
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const memory = (pid, key) => Number(new RegExp(`${key}:\\s+(\\d+) kB`).exec(execFileSync("cat", [`/proc/${pid}/status`], { encoding: "utf8" }))[1]) / 1024;

const script = `
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:ask", async (open) => {
    const echo = (value) => corvanthBridge.invoke("app_names", { programs: ["BENCH " + JSON.stringify(value)] });
    const ids = (kind) => open.windows.filter((w) => kind === "all" || (kind === "text") === (w.app !== "xterm")).map((w) => w.id);
    await echo({ ready: true });
    await new Promise((resolve) => setTimeout(resolve, 1500));  // the bench reads the memory meanwhile
    const times = { all: [], text: [], picture: [] };
    let kinds = null;
    for (let round = 0; round < ${rounds}; round++) {
      for (const kind of ["all", "text", "picture"]) {
        const started = performance.now();
        const contents = await corvanthBridge.invoke("ask_content", { generation: open.generation, ids: ids(kind) });
        times[kind].push(performance.now() - started);
        if (kind === "all") kinds = contents.map((c) => c.kind + (c.text ? ":" + c.text.length : c.image ? ":" + c.image.base64.length : ""));
      }
    }
    echo({ times, kinds });
  });
  corvanthBridge.invoke("app_names", { programs: ["BENCH " + JSON.stringify({ loaded: true })] });
}`;

let app;
try {
  const file = path.join(desktop.home, "bench-ask.js");
  writeFileSync(file, script);
  const text = Array.from({ length: 300 }, (_, i) => `Line ${i + 1} of the notes, with a few words on it.`).join("\n");
  for (let i = 0; i < 5; i++) {
    desktop.spawn("xterm", ["-geometry", `80x24+${40 + i * 60}+${40 + i * 50}`, "-title", `Shell ${i + 1}`, "-e", "sh", "-c", "ls -l /usr/bin | head -40; sleep 600"]);
    const window = startHelper(desktop, "gtk-text-window", [`Notes ${i + 1}`, text, "0", "0"]);
    await window.line("ready");
  }
  await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Shell 5$"]).trim(), "the xterms", 20000);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: file });
  const bench = () => app.lines.filter((l) => l.includes(" app_names ") && l.includes("BENCH ")).map((l) => JSON.parse(JSON.parse(l.slice(l.indexOf(" app_names ") + 11)).ok[0].slice(6)));
  await waitUntil(() => app.out.some((l) => l.startsWith("Corvanth is running")), "the program", 30000);
  // An event sent before the page has loaded is not heard: wait for its listener.
  await waitUntil(() => bench().some((b) => b.loaded), "the player page", 30000);
  const notes = desktop.run("xdotool", ["search", "--name", "^Notes 1$"]).trim().split("\n")[0];
  desktop.run("xdotool", ["windowactivate", "--sync", notes]);
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  await waitUntil(() => bench().some((b) => b.ready), "the Ask card", 30000);
  const before = memory(app.child.pid, "VmHWM");
  const rss = memory(app.child.pid, "VmRSS");
  const result = await waitUntil(() => bench().find((b) => b.times), "the rounds", rounds * 60000);
  const after = memory(app.child.pid, "VmHWM");

  const xterm = desktop.run("xdotool", ["search", "--name", "^Shell 1$"]).trim().split("\n")[0];
  const imports = Array.from({ length: rounds }, () => {
    const started = performance.now();
    execFileSync("import", ["-window", xterm, "png:-"], { env: desktop.env, maxBuffer: 64 << 20 });
    return performance.now() - started;
  });
  console.log(`windows read: ${result.kinds.join(", ")}`);
  console.log(`ask_content, median of ${rounds}: 10 windows ${median(result.times.all).toFixed(1)} ms, ` +
    `5 text windows ${median(result.times.text).toFixed(1)} ms, 5 pictures ${median(result.times.picture).toFixed(1)} ms`);
  console.log(`reference, same run: ImageMagick import of one xterm as PNG, median ${median(imports).toFixed(1)} ms`);
  console.log(`program memory: ${rss.toFixed(1)} MiB resident before; peak ${before.toFixed(1)} MiB before the rounds, ${after.toFixed(1)} MiB after`);
} finally {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  await desktop.stop();
}
