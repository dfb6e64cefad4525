// The web process behind the pages is killed: every window's failure is
// reported on standard error, the pages come back, the player window takes
// the reports, and the program keeps running.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";

const desktop = new Desktop();
let app;

// Every load of a page says so through the bridge; the player window takes
// the reports at each load and whenever it is told there are new ones.
const pageScript = `
corvanthBridge.invoke("app_names", { programs: ["loaded"] }).catch(() => {});
if (location.pathname === "/player.html") {
  const take = () => corvanthBridge.invoke("take_error_reports").catch(() => {});
  corvanthBridge.listen("player:errors", take);
  take();
}
`;

// The WebKit web processes the program started (its direct children).
function webProcesses(parent) {
  const found = [];
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const comm = /\((.*)\)/.exec(stat)[1];
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      if (ppid === parent && comm.startsWith("WebKitWebProces")) found.push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  return found;
}

const loads = (label) => app.lines.filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${label} app_names `)).length;
const takes = () =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE player take_error_reports "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE player take_error_reports ".length)));

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}\n--- program stderr ---\n${app.lines.join("\n")}`);
  }
});

test("killing the web process reports each window's failure once and the pages come back", async () => {
  await waitUntil(() => loads("settings") >= 1 && loads("player") >= 1, "the pages loaded", 30000);
  const [web] = await waitUntil(() => webProcesses(app.child.pid).length > 0 && webProcesses(app.child.pid), "a web process");
  const settingsLoads = loads("settings");
  process.kill(web, "SIGKILL");

  const expected = "CORVANTH_ERROR webview_failed in settings (render_process_exited): " +
    "WebView2 render process exited (crashed), exit code 0x00000000";
  await waitUntil(() => app.lines.includes(expected), "the settings window's failure line");
  await waitUntil(() => loads("settings") > settingsLoads, "the settings page loaded again", 30000);
  const failures = app.lines.filter((line) => line.startsWith("CORVANTH_ERROR webview_failed in "));
  const windows = failures.map((line) => /^CORVANTH_ERROR webview_failed in (\w+) /.exec(line)[1]);
  assert.equal(new Set(windows).size, windows.length, `one line per window: ${failures.join("\n")}`);
  for (const label of ["settings", "pill", "card", "player"]) assert.ok(windows.includes(label), `${label} in ${windows}`);

  // The player window's page takes them once it is back.
  const taken = await waitUntil(() => {
    const reports = takes().flatMap((reply) => reply.ok?.reports ?? []);
    return reports.length >= windows.length && reports;
  }, "the player window's take");
  for (const report of taken) {
    assert.equal(report.kind, "webview_failed");
    assert.equal(report.code, "render_process_exited");
    assert.equal(report.count, 1);
  }
  assert.ok(takes().some((reply) => reply.ok?.device?.arch === "x86_64"));

  await new Promise((r) => setTimeout(r, 300));
  assert.equal(app.exit, null, "the program is still running");
});
