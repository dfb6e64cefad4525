// The web process behind the pages is killed: every window's failure is
// reported on standard error, naming WebKit, the pages come back, the player
// window on screen at the time hides and shows normally at the next read, the
// player window takes the reports, and the program keeps running; a second
// failure is still told, with its count. A web process that stops (SIGSTOP)
// is reported unresponsive once when a window's input goes unanswered, and
// its recovery is told once it runs again.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
let text;

// Every load of a page says so through the bridge; the player window takes
// the reports at each load and whenever it is told there are new ones, and
// says which text it was shown.
const pageScript = `
corvanthBridge.invoke("app_names", { programs: ["loaded"] }).catch(() => {});
if (location.pathname === "/player.html") {
  const take = () => corvanthBridge.invoke("take_error_reports").catch(() => {});
  corvanthBridge.listen("player:errors", take);
  corvanthBridge.listen("player:show", (show) => corvanthBridge.invoke("app_names", { programs: ["SHOWN " + show.text] }).catch(() => {}));
  take();
}
`;

// The WebKit web processes the program started (its descendants: after a
// failure the pages may come back in more than one).
function webProcesses(parent) {
  const children = new Map();
  const names = new Map();
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, "utf8");
      const ppid = Number(stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
      names.set(Number(entry), /\((.*)\)/.exec(stat)[1]);
      if (!children.has(ppid)) children.set(ppid, []);
      children.get(ppid).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  const found = [];
  const queue = [parent];
  while (queue.length > 0) {
    for (const child of children.get(queue.shift()) ?? []) {
      queue.push(child);
      if (names.get(child).startsWith("WebKitWebProces")) found.push(child);
    }
  }
  return found;
}

const loads = (label) => app.lines.filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${label} app_names `) &&
  line.includes('"loaded"')).length;
const shown = () => app.lines.filter((line) => line.startsWith('CORVANTH_TEST_BRIDGE player app_names {"ok":["SHOWN ')).length;
const takes = () =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE player take_error_reports "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE player take_error_reports ".length)));
const failureLines = () => app.lines.filter((line) => line.startsWith("CORVANTH_ERROR webview_failed in "));
const mapped = (label) => desktop.windowByLabel(label)?.mapped === true;

// Reads the text window's selection with the read shortcut: the player shows it.
async function read() {
  const before = shown();
  desktop.run("xdotool", ["search", "--name", "^Web process text$", "windowactivate", "--sync"]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Web process text", "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => shown() > before, "the player page shown the text", 30000);
  await waitUntil(() => mapped("player"), "the player window mapped");
}

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  const words = "A text the player shows while its page goes away";
  text = startHelper(desktop, "gtk-text-window", ["Web process text", words, "0", String(words.length)]);
  await text.line("ready");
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

test("killing the web process reports each window's failure once, hides the player and the pages come back", async () => {
  await waitUntil(() => loads("settings") >= 1 && loads("player") >= 1, "the pages loaded", 30000);
  await read();
  const [web] = await waitUntil(() => webProcesses(app.child.pid).length > 0 && webProcesses(app.child.pid), "a web process");
  const settingsLoads = loads("settings");
  const playerLoads = loads("player");
  process.kill(web, "SIGKILL");

  const expected = "CORVANTH_ERROR webview_failed in settings (render_process_exited): " +
    "WebKit render process exited (crashed), exit code 0x00000000";
  await waitUntil(() => app.lines.includes(expected), "the settings window's failure line");
  await waitUntil(() => loads("settings") > settingsLoads && loads("player") > playerLoads, "the pages loaded again", 30000);
  const windows = failureLines().map((line) => /^CORVANTH_ERROR webview_failed in (\w+) /.exec(line)[1]);
  assert.equal(new Set(windows).size, windows.length, `one line per window: ${failureLines().join("\n")}`);
  for (const label of ["settings", "pill", "card", "player"]) assert.ok(windows.includes(label), `${label} in ${windows}`);

  // The player that was on screen over the dead page is gone; the settings
  // window, which the desktop can close, stays.
  await waitUntil(() => !mapped("player"), "the player window hidden");
  assert.ok(mapped("settings"), "the settings window stays");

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

  // The next read shows the player with its text.
  await read();
  assert.equal(app.exit, null, "the program is still running");
});

test("a second failure is still told on the terminal, with its count", async () => {
  const before = failureLines().length;
  for (const pid of webProcesses(app.child.pid)) process.kill(pid, "SIGKILL");
  const line = "CORVANTH_ERROR webview_failed in settings (render_process_exited): " +
    "WebKit render process exited (crashed), exit code 0x00000000 (the 2nd time in this run)";
  await waitUntil(() => app.lines.includes(line), "the settings window's second failure");
  // Each window hears of its own process's end: the four lines need not come together.
  await waitUntil(() => failureLines().length - before >= 4, "every window's second failure");
  for (const line of failureLines().slice(before)) assert.match(line, /\(the 2nd time in this run\)$/);
  await waitUntil(() => !mapped("player"), "the player window hidden again");
  await waitUntil(() => loads("player") >= 3 && loads("settings") >= 3, "the pages loaded again", 30000);
});

test("a stopped web process is reported unresponsive once, and its recovery is told", async () => {
  await read();
  const stopped = webProcesses(app.child.pid);
  assert.ok(stopped.length > 0);
  for (const pid of stopped) process.kill(pid, "SIGSTOP");
  try {
    // Input the page never answers: a click in the player's card and a key
    // (WebKit times the answer to input alone).
    const player = desktop.windowByLabel("player");
    desktop.tryRun("xdotool", ["mousemove", "--window", player.id, "200", "150", "click", "1"]);
    desktop.tryRun("xdotool", ["key", "Right"]);
    const unresponsive = () => app.lines.filter((line) => line.includes("(render_process_unresponsive): WebKit render process unresponsive (unresponsive), exit code 0x00000000"));
    await waitUntil(() => unresponsive().length > 0, "the unresponsive report", 20000);
    // More input while it stays stopped is not told again.
    desktop.tryRun("xdotool", ["mousemove", "--window", player.id, "210", "160", "click", "1"]);
    desktop.tryRun("xdotool", ["key", "Left"]);
    await new Promise((r) => setTimeout(r, 4000));
    assert.equal(unresponsive().length, 1, unresponsive().join("\n"));
  } finally {
    for (const pid of stopped) process.kill(pid, "SIGCONT");
  }
  await waitUntil(() => app.lines.some((line) => /^Corvanth's pages answer again \(the \w+ window's page had stopped answering\)\.$/.test(line)),
    "the recovery told", 20000);
  assert.equal(app.exit, null, "the program is still running");
});
