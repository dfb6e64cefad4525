// The selection watcher and Replace end to end, against real GTK text
// windows: a mouse drag is heard (XInput2 raw events), settles and is read
// once; the keys Corvanth types itself are not heard as the user's; and
// replace_selection through the bridge pastes an answer over the selection
// with the user's clipboard (text and a picture) the same byte for byte.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { clipboardTargets, ownClipboard, sameClipboard, startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;

// The player page says it has loaded, and asks for a Replace when F8 is
// pressed in it, as the card's Replace button would; the settings page
// passes every activity line on as an app_names call.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
}
if (location.pathname === "/player.html") {
  corvanthBridge.invoke("app_names", { programs: ["loaded"] });
  document.addEventListener("keydown", (event) => {
    if (event.key === "F8") corvanthBridge.invoke("replace_selection", { text: "the answer", html: "<b>the answer</b>" });
  });
}
`;

const picture = Buffer.alloc(3000);
for (let i = 0; i < picture.length; i++) picture[i] = (i * 131 + 7) & 0xff;
Buffer.from("\x89PNG\r\n\x1a\n", "latin1").copy(picture);
const users = { UTF8_STRING: "the user's own text, caf\u00e9", "image/png": picture };

const watchLines = (kind) =>
  app.lines.filter((line) => line.startsWith(`CORVANTH_TEST_WATCH ${kind}`)).map((line) => line.slice("CORVANTH_TEST_WATCH ".length));
const bridgeLines = (page, command) => {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
};
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();

async function textWindow(title, text, start, end) {
  const window = startHelper(desktop, "gtk-text-window", [title, text, String(start), String(end)]);
  await window.line("ready");
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), title);
  await waitUntil(() => activeWindow() === id, `${title} active`);
  await waitUntil(() => desktop.tryRun("xdotool", ["getwindowfocus"]).trim() === id, `${title} has the keyboard`);
  return { ...window, id };
}

// Keys reach the desktop's windows: Shift is pressed until the watcher hears
// it (a window that was just mapped may not take keys at once).
async function keysFlow() {
  const heard = watchLines("key-pressed").length;
  await waitUntil(() => {
    if (watchLines("key-pressed").length > heard) return true;
    desktop.run("xdotool", ["key", "shift"]);
    return false;
  }, "a key heard", 15000, 300);
  await sleep(300);
}

before(async () => {
  await desktop.start();
  await ownClipboard(desktop, users);
  const script = path.join(desktop.home, "watcher-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_WATCH_LOG: "1", CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  await waitUntil(() => watchLines("watching").length > 0, "the watcher started");
  // A key pressed in the player before its page has loaded reaches no page:
  // on a busy machine the first read can show the window that early.
  await waitUntil(() => bridgeLines("player", "app_names").some((a) => a.ok?.[0] === "loaded"), "player page loaded", 30000);
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}${app ? `\n--- program stderr ---\n${app.lines.join("\n")}` : ""}`);
  }
});

test("a mouse drag over a GTK text view gives one Selected event, read once after the delay", async () => {
  const window = await textWindow("Drag here", "Words to drag the pointer over, from left to right", 0, 0);
  // xwininfo's corner, not xdotool's: under openbox that one is off by the title bar.
  const info = desktop.run("xwininfo", ["-id", window.id]);
  const x = Number(/Absolute upper-left X:\s+(\d+)/.exec(info)[1]);
  const y = Number(/Absolute upper-left Y:\s+(\d+)/.exec(info)[1]);
  const pressedBefore = watchLines("left-pressed").length;
  const selectedBefore = watchLines("selected").length;
  desktop.run("xdotool", ["mousemove", String(x + 4), String(y + 8), "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) desktop.run("xdotool", ["mousemove", String(x + 4 + step * 15), String(y + 8)]);
  desktop.run("xdotool", ["mouseup", "1"]);
  const selected = await waitUntil(() => watchLines("selected").slice(selectedBefore)[0], "the settled read");
  assert.match(selected, /^selected gesture=true text="Words to drag/);
  assert.deepEqual(watchLines("left-pressed").slice(pressedBefore), [`left-pressed ${x + 4} ${y + 8}`]);
  // A second read of the same release would have had this long to show up.
  await sleep(1000);
  assert.equal(watchLines("selected").length, selectedBefore + 1);
  window.child.kill("SIGTERM");
  await window.ended;
});

test("keys Corvanth types itself are not heard as the user's; Replace pastes and the user's clipboard stays", async () => {
  const window = await textWindow("Replace here", "Here are the selected words to replace", 9, 27);
  await keysFlow();
  const keysBefore = watchLines("key-pressed").length;
  // Ctrl, Alt and S are the user's; the read's Ctrl+C carries the program's
  // mark. S comes up first: while it is down the shortcut's key grab holds
  // the keyboard, and the read's Ctrl+C would go to the grab, not the window.
  desktop.run("xdotool", ["keydown", "ctrl+alt+s", "keyup", "s", "keyup", "alt", "keyup", "ctrl"]);
  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "player shown");
  await waitUntil(() => activeWindow() === player.id, "player focused");
  await waitUntil(() => watchLines("key-pressed").length >= keysBefore + 3, "the user's three keys heard");
  assert.equal(watchLines("key-pressed").length, keysBefore + 3);
  assert.deepEqual(clipboardTargets(desktop)?.filter((t) => t in users).sort(), Object.keys(users).sort());

  // Pressed again only when the watcher never heard it: the key never
  // reached the display (a key heard and not answered fails below).
  await waitUntil(() => {
    if (watchLines("key-pressed").length > keysBefore + 3) return true;
    desktop.run("xdotool", ["key", "F8"]);
    return false;
  }, "F8 heard", 15000, 2000);
  const answer = await waitUntil(() => bridgeLines("player", "replace_selection")[0], "replace_selection answer");
  assert.deepEqual(answer, { ok: "pasted" });
  await window.line("text: Here are the answer to replace", "the answer in place of the selection");
  assert.equal(activeWindow(), window.id);
  sameClipboard(assert, desktop, users);
  // F8 was the user's key too; nothing else was heard.
  assert.equal(watchLines("key-pressed").length, keysBefore + 4);
  assert.equal(app.exit, null);
});
