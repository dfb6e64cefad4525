// The real program under Xvfb: its windows, the page bridge, the single
// instance guard and the tray's Quit.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, gdbus, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;

// Drives the settings page from inside: a page calls commands through the
// bridge, well-formed and malformed, and the program logs each reply.
const pageScript = `
if (location.pathname === "/index.html") {
  const post = (text) => window.webkit.messageHandlers.corvanth.postMessage(text).catch(() => {});
  post("not json");
  post(JSON.stringify({ name: 7 }));
  post(JSON.stringify({ name: "app_names", args: [1, 2] }));
  post(JSON.stringify({ name: "app_names", args: { programs: "excel" } }));
  post(JSON.stringify({ name: "app_names", bytes: "AQID" }));
  post('{"name":"app_names","args":{"programs":' + "[".repeat(100000) + "]".repeat(100000) + "}}");
  window.webkit.messageHandlers.corvanth.postMessage({ name: "app_names" }).catch(() => {});
  corvanthBridge.invoke("No_such_command", {}).catch(() => {});
  corvanthBridge.invoke("app_names", { programs: ["winword", "EXCEL", "gimp"] })
    .then((names) => corvanthBridge.invoke("app_names", { programs: names.concat(["ok-after-" + names.length]) }));
  // Each load of the page, and its activity list once it is ready.
  corvanthBridge.invoke("app_names", { programs: ["LOADED"] });
  const list = () => Array.from(document.querySelectorAll("#activity-list li"), (li) => li.textContent);
  const sendList = () => corvanthBridge.invoke("app_names", { programs: ["LIST " + JSON.stringify(list())] });
  const ready = setInterval(() => {
    if (!document.documentElement.hasAttribute("data-ready")) return;
    clearInterval(ready);
    sendList();
    new MutationObserver(sendList).observe(document.getElementById("activity-list"), { childList: true });
  }, 20);
}
`;

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  // A closed settings window lets its page go after 400 ms here (30 s in use).
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script, CORVANTH_TEST_SETTINGS_PAGE_KEPT_MS: "400" });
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

function bridgeReplies(command) {
  return app.lines
    .filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE settings ${command} `))
    .map((line) => JSON.parse(line.slice(`CORVANTH_TEST_BRIDGE settings ${command} `.length)));
}

test("the settings window is shown and the other windows exist hidden", async () => {
  const settings = await waitUntil(() => desktop.windowByLabel("settings")?.mapped && desktop.windowByLabel("settings"), "settings window");
  assert.equal(settings.title, "Corvanth");
  assert.equal(settings.width, 960);
  assert.equal(settings.height, 680);
  const sizes = { pill: [132, 36], card: [380, 250], player: [400, 640] };
  for (const [label, [width, height]] of Object.entries(sizes)) {
    const window = await waitUntil(() => desktop.windowByLabel(label), `${label} window`);
    assert.equal(window.mapped, false, `${label} starts hidden`);
    assert.deepEqual([window.width, window.height], [width, height], label);
  }
});

test("a page calls app_names through the bridge and gets familiar names", async () => {
  // The second call is made from the first one's answer, so it comes last.
  const chained = (r) => JSON.stringify(r.ok) === JSON.stringify(["Word", "Excel", "gimp", "ok-after-3"]);
  await waitUntil(() => bridgeReplies("app_names").some(chained), "the answer to a call made from an answer").catch(() => {});
  const replies = bridgeReplies("app_names");
  assert.ok(replies.some((r) => JSON.stringify(r) === JSON.stringify({ ok: ["Word", "Excel", "gimp"] })), JSON.stringify(replies));
  assert.ok(replies.some(chained), JSON.stringify(replies));
});

test("malformed bridge messages are refused and the program keeps running", async () => {
  await waitUntil(() => bridgeReplies("?").length >= 3, "refusals of malformed messages");
  const refusals = bridgeReplies("?").map((r) => r.err);
  for (const expected of [
    "malformed command message: not JSON",
    "malformed command message: no command name",
    "malformed command message: arguments must be an object",
  ]) assert.ok(refusals.includes(expected), `${expected} in ${JSON.stringify(refusals)}`);
  const appNames = bridgeReplies("app_names").map((r) => r.err).filter(Boolean);
  assert.ok(appNames.includes("invalid args `programs` for command `app_names`: invalid type: string \"excel\", expected a sequence"));
  assert.ok(appNames.some((e) => e.includes("used a bytes payload")));
  assert.ok(appNames.includes("invalid args `programs` for command `app_names`: the value is nested more than 128 levels deep"),
    JSON.stringify(appNames));
  assert.deepEqual(bridgeReplies("No_such_command"), [{ err: "Command No_such_command not found" }]);
  assert.equal(app.exit, null);
});

// The lists of activity lines the settings page showed, one per change, with the page's loads between.
function pageLists() {
  return bridgeReplies("app_names")
    .map((r) => r.ok?.[0])
    .filter((text) => typeof text === "string" && text.startsWith("LIST "))
    .map((text) => JSON.parse(text.slice(5)));
}

test("closing the settings window hides it and the program stays", async () => {
  // An activity line while the page is there: the read keys in a window with nothing selected.
  await waitUntil(() => pageLists().length >= 1, "the settings page ready");
  const text = startHelper(desktop, "gtk-text-window", ["Nothing selected", "words", "0", "0"]);
  await text.line("ready");
  const textId = desktop.run("xdotool", ["search", "--name", "^Nothing selected$"]).trim();
  const readKeys = () => desktop.run("xdotool", ["windowactivate", "--sync", textId, "key", "ctrl+alt+s"]);
  readKeys();
  await waitUntil(() => pageLists().at(-1).length === 1, "one activity line shown");
  const settings = desktop.windowByLabel("settings");
  // The window manager's close, as its close button does it.
  desktop.run("wmctrl", ["-i", "-c", `0x${Number(settings.id).toString(16)}`]);
  await waitUntil(() => desktop.windowByLabel("settings")?.mapped === false, "settings hidden");
  await new Promise((r) => setTimeout(r, 1000));  // past the 400 ms the page is kept
  // A second line while the page is gone.
  readKeys();
  await new Promise((r) => setTimeout(r, 500));
  text.child.kill();
  assert.equal(app.exit, null, "the process is still running");
});

test("a second start shows the running instance's settings window and ends with code 0", async () => {
  const before = desktop.corvanthWindows().length;
  const second = desktop.startProgram();
  const exit = await Promise.race([second.exited, new Promise((r) => setTimeout(() => r("timeout"), 10000))]);
  assert.deepEqual(exit, { code: 0, signal: null });
  await waitUntil(() => desktop.windowByLabel("settings")?.mapped, "settings shown again");
  assert.equal(desktop.corvanthWindows().length, before, "no new window");
  // The page was made again, and it shows both lines, the one sent while it was gone on top.
  const shown = await waitUntil(() => pageLists().find((list) => list.length === 2), "both activity lines in the new page");
  const loads = bridgeReplies("app_names").filter((r) => r.ok?.[0] === "LOADED").length;
  assert.equal(loads, 2, "the page was made again once");
  const times = shown.map((line) => line.slice(0, 8));
  assert.ok(times[0] >= times[1], `newest first: ${JSON.stringify(shown)}`);
  assert.equal(trayOwners().length, 1, "one tray icon");
});

// The bus names that export a tray icon item.
function trayOwners() {
  const names = /\[(.*)\]/.exec(gdbus(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"))[1]
    .match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  return names.filter((name) =>
    desktop.tryRun("gdbus", ["introspect", "--session", "--recurse", "--dest", name, "--object-path", "/org/ayatana/NotificationItem"])
      .includes("interface org.kde.StatusNotifierItem"));
}

test("Quit in the tray menu ends the program with code 0", async () => {
  const [owner] = trayOwners();
  assert.ok(owner, "the program exports its tray item");
  const tree = desktop.run("gdbus", ["introspect", "--session", "--dest", owner, "--object-path", "/org/ayatana/NotificationItem", "--recurse"]);
  const menuPath = /node (\/org\/ayatana\/NotificationItem\/[^ ]+\/Menu) /.exec(tree)[1];
  const layout = gdbus(desktop, owner, menuPath, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  assert.match(layout, /'label': <'Open Corvanth settings'>/);
  const quitId = /\((\d+), \{[^}]*'label': <'Quit'>/.exec(layout)[1];
  gdbus(desktop, owner, menuPath, "com.canonical.dbusmenu.Event", quitId, "clicked", "<0>", "0");
  const exit = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r("timeout"), 10000))]);
  assert.deepEqual(exit, { code: 0, signal: null });
});

// Without a tray host, the terminal is the way out: Ctrl+C and SIGTERM end
// the program as the tray's Quit does.
test("Ctrl+C and SIGTERM end the program with code 0, after it says it is running", async () => {
  for (const signal of ["SIGINT", "SIGTERM"]) {
    const run = desktop.startProgram();
    await waitUntil(() => run.out.some((line) => line.startsWith("Corvanth is running")), `running line (${signal})`);
    run.child.kill(signal);
    const exit = await Promise.race([run.exited, new Promise((r) => setTimeout(() => r("timeout"), 10000))]);
    assert.deepEqual(exit, { code: 0, signal: null }, signal);
  }
});
