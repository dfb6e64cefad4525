// Pausing from the tray and turning Corvanth off in one program, against
// the real program and a real GTK text window: the tray's D-Bus menu and
// title, the read shortcut that shows the note instead of reading, and the
// note window placed beside the pointer without taking the focus.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, gdbus, waitUntil, stopAtEnd } from "./desktop.mjs";
import { ownClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
let textWindow;
const title = "Pause and note";
const selected = "words to read";

// Settings page: every activity line and every text of its save state goes
// back through the bridge log as an app_names call, F8 turns Corvanth off
// in the text window's program, and F9 presses its own pause switch.
// Note page: every note it is sent is told the same way; the one it finds
// at load is note_current's answer, which the bridge log shows.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
  // Put in once the document is parsed, so the line is there.
  const line = document.getElementById("saved");
  new MutationObserver(() => corvanthBridge.invoke("app_names", { programs: ["saved: " + line.textContent] }))
    .observe(line, { childList: true, characterData: true, subtree: true });
  document.addEventListener("keydown", async (event) => {
    if (event.key === "F9") document.getElementById("paused").click();
    if (event.key !== "F8") return;
    const loaded = await corvanthBridge.invoke("get_settings", {});
    corvanthBridge.invoke("save_settings", { settings: { ...loaded.settings, excludedApps: ["gtk-text-window"] } });
  });
}
if (location.pathname === "/note.html") {
  // The note page fits its window itself; this only tells the test what it got.
  corvanthBridge.listen("note:show", (note) => corvanthBridge.invoke("app_names", { programs: [JSON.stringify(note)] }));
}
`;

function bridgeLines(page, command) {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
}
const activity = () => bridgeLines("settings", "app_names").map((reply) => reply.ok[0]);
const notes = () => {
  const seen = [...bridgeLines("note", "note_current").map((reply) => reply.ok), ...bridgeLines("note", "app_names").map((reply) => JSON.parse(reply.ok[0]))];
  const byGeneration = new Map(seen.filter(Boolean).map((note) => [note.generation, note]));
  return [...byGeneration.values()].sort((a, b) => a.generation - b.generation);
};
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();
const settingsPath = () => path.join(desktop.env.XDG_CONFIG_HOME, "app.corvanth.desktop", "settings.json");
const settingsFile = () => JSON.parse(readFileSync(settingsPath(), "utf8"));
const savedLines = () => bridgeLines("settings", "app_names").map((reply) => reply.ok[0]).filter((line) => line.startsWith("saved: "));

// The tray item's bus name and the object path of its menu.
function trayMenu() {
  const names = /\[(.*)\]/.exec(gdbus(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"))[1]
    .match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  for (const name of names) {
    const tree = desktop.tryRun("gdbus", ["introspect", "--session", "--dest", name, "--object-path", "/org/ayatana/NotificationItem", "--recurse"]);
    const menu = /node (\/org\/ayatana\/NotificationItem\/[^ ]+\/Menu) /.exec(tree)?.[1];
    const item = /node (\/org\/ayatana\/NotificationItem\/[^ /]+) /.exec(tree)?.[1];
    if (menu && item) return { name, menu, item };
  }
  return null;
}

// The menu's items top to bottom: [{ id, label }].
function trayItems(tray) {
  const layout = gdbus(desktop, tray.name, tray.menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  return [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: m[1], label: m[2] }));
}

// What tray hosts show on hover: the item's title.
function trayTitle(tray) {
  const answer = gdbus(desktop, tray.name, tray.item, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Title");
  return /<'([^']*)'>/.exec(answer)?.[1];
}

function click(tray, label) {
  const item = trayItems(tray).find((entry) => entry.label === label);
  assert.ok(item, `tray item ${label}`);
  gdbus(desktop, tray.name, tray.menu, "com.canonical.dbusmenu.Event", item.id, "clicked", "<0>", "0");
}

function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const number = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

function pointer() {
  const out = desktop.run("xdotool", ["getmouselocation", "--shell"]);
  return { x: Number(/X=(\d+)/.exec(out)[1]), y: Number(/Y=(\d+)/.exec(out)[1]) };
}

async function focusTextWindow() {
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), "text window");
  desktop.tryRun("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => activeWindow() === id, "text window active");
  return id;
}

before(async () => {
  await desktop.start();
  await ownClipboard(desktop, userContents());
  const script = path.join(desktop.home, "pause-and-note-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  textWindow = startHelper(desktop, "gtk-text-window", [title, `Here are ${selected} here`, "9", String(9 + selected.length)]);
  await textWindow.line("ready");
});

stopAtEnd(desktop, () => app);

test("the tray's pause stops the shortcuts with the paused note, and its text says so until resumed", async () => {
  const tray = await waitUntil(() => trayMenu(), "tray item on the bus");
  assert.deepEqual(trayItems(tray).map((item) => item.label), [
    "Ask a question (Ctrl+Alt+A)",
    "Grab text from screen (Ctrl+Alt+G)",
    "Open Corvanth settings",
    "Pause Corvanth",
    "Check for updates",
    "Quit",
  ]);
  assert.equal(trayTitle(tray), "Corvanth");

  click(tray, "Pause Corvanth");
  await waitUntil(() => trayItems(tray)[3].label === "Resume Corvanth", "pause item renamed");
  await waitUntil(() => trayTitle(tray) === "Corvanth (paused)", "tray title paused");
  assert.equal(settingsFile().paused, true);

  // The read shortcut while paused: the paused note near the pointer, nothing read.
  const textId = await focusTextWindow();
  desktop.run("xdotool", ["mousemove", "300", "200"]);
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => notes().length > 0, "the note page was sent a note");
  assert.deepEqual(notes()[0], { generation: 1, message: "Corvanth is paused", buttons: [{ choice: "turnOn", label: "Turn back on" }] });
  const note = await waitUntil(() => desktop.windowByLabel("note")?.mapped && desktop.windowByLabel("note"), "note mapped");
  const box = geometry(note.id);
  assert.deepEqual({ x: box.x, y: box.y }, { x: 310, y: 214 });
  assert.ok(box.width >= 120 && box.width <= 480 && box.height >= 40 && box.height <= 200, `the page's fit: ${JSON.stringify(box)}`);
  assert.equal(activeWindow(), textId, "the note takes no focus");
  // A read would have had this long to be logged. (The paused activity line
  // itself can reach a settings page under other windows late, so it is not waited for.)
  await sleep(1000);
  assert.ok(!activity().includes("activity: Opened with the shortcut."));
  assert.equal(desktop.windowByLabel("player")?.mapped, false);

  // The note goes by itself once its time is up.
  await waitUntil(() => desktop.windowByLabel("note")?.mapped === false, "note hidden again", 20000);

  // A mouse selection while paused shows no pill. The pill would have come
  // 300 ms after the release.
  const { x, y } = geometry(textId);
  desktop.run("xdotool", ["mousemove", String(x + 330), String(y + 8), "click", "1"]);
  await sleep(800);
  desktop.run("xdotool", ["mousemove", String(x + 4), String(y + 8), "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) desktop.run("xdotool", ["mousemove", String(x + 4 + step * 15), String(y + 8)]);
  desktop.run("xdotool", ["mouseup", "1"]);
  await sleep(1500);
  assert.equal(desktop.windowByLabel("pill")?.mapped, false, "no pill while paused");

  click(tray, "Resume Corvanth");
  await waitUntil(() => trayItems(tray)[3].label === "Pause Corvanth", "pause item back");
  await waitUntil(() => trayTitle(tray) === "Corvanth", "tray title back");
  assert.equal(settingsFile().paused, false);
  await focusTextWindow();
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => activity().includes("activity: Opened with the shortcut."), "read after resuming");
  assert.equal(app.exit, null);
});

test("in a program Corvanth is off in, the read shortcut shows the note instead of reading", async () => {
  // F8 in the settings page turns Corvanth off in the text window's program.
  const settings = desktop.windowByLabel("settings");
  desktop.tryRun("xdotool", ["windowmap", settings.id]);
  desktop.tryRun("xdotool", ["windowactivate", "--sync", settings.id]);
  await waitUntil(() => activeWindow() === settings.id, "settings window active");
  desktop.run("xdotool", ["key", "F8"]);
  await waitUntil(() => bridgeLines("settings", "save_settings").length > 0, "save_settings reply");
  assert.deepEqual(settingsFile().excludedApps, ["gtk-text-window"]);

  const textId = await focusTextWindow();
  const before = { notes: notes().length, reads: activity().filter((line) => line === "activity: Opened with the shortcut.").length };
  desktop.run("xdotool", ["mousemove", "1560", "960"]);  // near the corner: the note flips to the pointer's other side
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => notes().length > before.notes, "the note page was sent a note");
  assert.deepEqual(notes().at(-1), {
    generation: 2,
    message: "Corvanth is off in Gtk-text-window",
    buttons: [{ choice: "turnOn", label: "Turn on here" }, { choice: "once", label: "Just this once" }],
  });
  const note = await waitUntil(() => desktop.windowByLabel("note")?.mapped && desktop.windowByLabel("note"), "note mapped");
  const at = pointer();
  const box = geometry(note.id);
  assert.deepEqual({ x: box.x, y: box.y }, { x: at.x - 10 - box.width, y: at.y - 14 - box.height });
  assert.equal(activeWindow(), textId, "the note takes no focus");
  await waitUntil(() => activity().includes("activity: Corvanth is off in this app, so nothing was read."), "off activity line");
  // A read would have had this long to be logged.
  await sleep(1000);
  assert.equal(activity().filter((line) => line === "activity: Opened with the shortcut.").length, before.reads);
  assert.equal(app.exit, null);
});

test("a pause pressed in the settings window that settings.json cannot take shows the save failed, and holds", async () => {
  const tray = await waitUntil(() => trayMenu(), "tray item on the bus");
  assert.equal(trayItems(tray)[3].label, "Pause Corvanth");
  rmSync(settingsPath());
  mkdirSync(settingsPath());
  const settings = desktop.windowByLabel("settings");
  desktop.tryRun("xdotool", ["windowmap", settings.id]);
  desktop.tryRun("xdotool", ["windowactivate", "--sync", settings.id]);
  await waitUntil(() => activeWindow() === settings.id, "settings window active");
  const before = savedLines().length;
  desktop.run("xdotool", ["key", "F9"]);
  await waitUntil(() => bridgeLines("settings", "save_settings").length > 1, "save_settings reply");
  const refused = bridgeLines("settings", "save_settings").at(-1);
  assert.match(String(refused.err), /^Your choices couldn't be saved: /);
  await waitUntil(() => activity().includes(`activity: ${refused.err}`), "the failure in the activity list");
  await waitUntil(() => savedLines().at(-1) === "saved: Couldn't save. Your changes are still here.", "the failed save state");
  assert.deepEqual(savedLines().slice(before), ["saved: Saving…", "saved: Couldn't save. Your changes are still here."]);
  // The pause is in force for the run all the same.
  await waitUntil(() => trayItems(tray)[3].label === "Resume Corvanth", "pause item renamed");
  assert.equal(app.exit, null);
});
