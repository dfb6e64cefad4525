// An AI action's answer on the end-to-end lane's throwaway desktop, the real
// program against the local development service streaming its first event at
// once: the action pressed (a chip in the card) to the first characters of
// the answer painted (the frame after they are in the result body), median
// of N; beside it the floor, the same request sent by a bare fetch through
// the shell's HTTP client in the same page, to its first delta read and the
// next frame.
// Usage: node bench/answer.mjs [runs]
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";
import { startHelper } from "../tests/e2e/clipboard-tools.mjs";
import { earlyScript, probeReports } from "../tests/e2e/player-probe.mjs";

const runs = Number(process.argv[2] ?? 10);
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
const round = (value) => Math.round(value * 10) / 10;

const bench = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
}
if (location.pathname === "/player.html") {
  const send = (value) => corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(value)] });
  const root = () => (window.__corvanthShadows || []).find((r) => r.querySelector(".card"));
  const q = (selector) => root().querySelector(selector);
  const frame = () => new Promise((resolve) => requestAnimationFrame(() => resolve(performance.now())));
  const pause = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

  // Pressed to painted: the result body's first text that is not "Thinking…".
  async function card() {
    const chip = Array.from(root().querySelectorAll(".ai-chip")).find((c) => c.textContent === "Summarize");
    const output = q(".ai-result .ai-output");
    const painted = new Promise((resolve) => {
      const watch = new MutationObserver(() => {
        if (output.textContent && output.textContent !== "Thinking\\u2026") {
          watch.disconnect();
          frame().then(resolve);
        }
      });
      watch.observe(output, { childList: true, subtree: true, characterData: true });
    });
    const pressed = performance.now();
    chip.click();
    const at = await painted;
    while (!q(".ai-copy") || q(".ai-copy").closest("[hidden]")) await pause(20);
    return at - pressed;
  }

  // The floor: the same request, read by hand to its first delta.
  async function bare(text) {
    const access = await corvanthBridge.invoke("api_access");
    const started = performance.now();
    const response = await corvanthBridge.fetch(access.apiUrl + "/v1/ai/text", {
      method: "POST",
      headers: { Authorization: "Bearer " + access.token, Accept: "text/event-stream", "Content-Type": "application/json", "X-Kelto-Platform": "windows" },
      body: JSON.stringify({ feature: "summarize", text: text }),
    });
    const reader = response.body.getReader();
    const decoder = new TextDecoder();
    let seen = "";
    for (;;) {
      const step = await reader.read();
      if (step.done) break;
      seen += decoder.decode(step.value, { stream: true });
      if (seen.indexOf("event: delta") >= 0 && seen.indexOf("\\n\\n", seen.indexOf("event: delta")) >= 0) break;
    }
    const at = await frame();
    reader.cancel().catch(() => {});
    return at - started;
  }

  KeltoHost.onMessage((message) => {
    if (message.type !== "KELTO_SHOW_TEXT") return;
    setTimeout(async () => {
      const results = { kind: "done", card: [], bare: [] };
      try {
        for (let i = 0; i < ${runs}; i += 1) {
          results.bare.push(await bare(message.text));
          results.card.push(await card());
          await pause(100);
        }
      } catch (error) {
        results.error = String(error);
      }
      send(results);
    }, 500);
  });
}
`;

const desktop = await new Desktop().start();
const service = await startDevService(desktop.home);
let app;
try {
  // Every frame of the stream at once.
  await service.control("POST", "chunks", { path: "/v1/ai/text", delayMs: 0 });
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, bench);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  await fetch(location);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
  const text = "The quick brown fox jumps over the lazy dog. It was a sunny day and everyone was out.";
  const window = startHelper(desktop, "gtk-text-window", ["Bench answer", text, "0", String(text.length)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Bench answer", "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  const done = await waitUntil(() => probeReports(app).find((r) => r.kind === "done"), "the runs", 300000);
  if (done.error) throw new Error(done.error);
  const card = median(done.card);
  const floor = median(done.bare);
  console.log(`action pressed to first answer characters painted: median ${round(card)} ms of ${done.card.length} (all: ${done.card.map(round).join(", ")})`);
  console.log(`bare fetch to first delta and its frame (floor): median ${round(floor)} ms (all: ${done.bare.map(round).join(", ")})`);
  console.log(`target 1.2 x floor + 16 ms = ${round(floor * 1.2 + 16)} ms: ${card <= floor * 1.2 + 16 ? "met" : "missed"}`);
} finally {
  if (app && app.exit === null) app.child.kill("SIGTERM");
  service.stop();
  await desktop.stop();
}
