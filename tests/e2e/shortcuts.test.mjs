// Global shortcuts against a real X server: the hotkey service beside
// another client that holds a combination first, presses typed by xdotool
// (with the lock keys on and off), and the real program, which names the
// held shortcut, brings its settings window forward, hears the read
// shortcut and renames its tray item when a shortcut changes.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, gdbus, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;

before(async () => {
  await desktop.start();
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

// Another X client holding a combination; let go when its standard input closes.
async function grab(modifiers, keysym) {
  const grabber = startHelper(desktop, "key_grabber", [modifiers, keysym], "pipe");
  const answer = await grabber.line(/^(held|taken)$/);
  return { answer, release: () => grabber.child.stdin.end(), ended: grabber.ended };
}

// The probe's lines after `from`, once `last` has arrived.
async function linesUntil(probe, from, last) {
  await waitUntil(() => probe.lines.slice(from).includes(last), `probe: ${last}`);
  return probe.lines.slice(from, probe.lines.indexOf(last, from) + 1);
}

function key(...combos) {
  for (const combo of combos) desktop.run("xdotool", ["key", combo]);
}

test("the hotkey service: another client's grab answers taken, presses reach the callback", async () => {
  const ask = await grab("ctrl+alt", "a");
  assert.equal(ask.answer, "held");

  const probe = startHelper(desktop, "hotkey_probe", [], "pipe");
  await probe.line("ready");
  const send = (line) => probe.child.stdin.write(line + "\n");
  let from = probe.lines.length;
  send("register read Ctrl+Alt+S");
  send("register ask Ctrl+Alt+A");
  send("register esc Esc");
  assert.deepEqual(await linesUntil(probe, from, "registered esc"), ["registered read", "taken ask", "registered esc"]);

  // Ctrl+Alt+A belongs to the other client: nothing of it reaches the probe
  // before the next press of ours.
  from = probe.lines.length;
  key("ctrl+alt+a", "ctrl+alt+s");
  assert.deepEqual(await linesUntil(probe, from, "released read"), ["pressed read", "released read"]);

  // The chord works whichever lock key is on.
  for (const lock of ["Num_Lock", "Caps_Lock"]) {
    from = probe.lines.length;
    key(lock, "ctrl+alt+s", lock);
    assert.deepEqual(await linesUntil(probe, from, "released read"), ["pressed read", "released read"], lock);
  }
  from = probe.lines.length;
  key("Escape");
  assert.deepEqual(await linesUntil(probe, from, "released esc"), ["pressed esc", "released esc"]);

  // Unregistering lets go of every lock combination: another client can now grab them all.
  from = probe.lines.length;
  send("unregister read");
  await linesUntil(probe, from, "unregistered read");
  const read = await grab("ctrl+alt", "s");
  assert.equal(read.answer, "held");
  from = probe.lines.length;
  key("ctrl+alt+s", "Escape");
  assert.deepEqual(await linesUntil(probe, from, "released esc"), ["pressed esc", "released esc"]);

  // Once the other client is gone, the probe can take the combination.
  ask.release();
  await ask.ended;
  from = probe.lines.length;
  send("register ask Ctrl+Alt+A");
  await linesUntil(probe, from, "registered ask");
  assert.equal(probe.child.exitCode, null, "the probe is still running");
  read.release();
  probe.child.stdin.end();
  assert.equal(await probe.ended, 0);
});

// Drives the settings page: lists the shortcuts and the session problem,
// passes every activity line on as an app_names call (so it shows in the
// bridge log), and answers the first activity by moving grab to Ctrl+Alt+Q.
const pageScript = `
if (location.pathname === "/index.html") {
  let changed = false;
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
    if (changed) return;
    changed = true;
    corvanthBridge.invoke("change_shortcut", {
      purpose: "grab",
      pressed: { code: "KeyQ", keyCode: 81, ctrl: true, alt: true, shift: false, meta: false },
      anyway: false,
    });
  });
  corvanthBridge.invoke("shortcut_list", {});
  corvanthBridge.invoke("session_problem", {});
}
`;

function bridgeReplies(command) {
  const prefix = `CORVANTH_TEST_BRIDGE settings ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
}

// The tray menu's item labels, top to bottom, as the tray host sees them.
function trayLabels() {
  const names = /\[(.*)\]/.exec(gdbus(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"))[1]
    .match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  for (const name of names) {
    const tree = desktop.tryRun("gdbus", ["introspect", "--session", "--dest", name, "--object-path", "/org/ayatana/NotificationItem", "--recurse"]);
    const menu = /node (\/org\/ayatana\/NotificationItem\/[^ ]+\/Menu) /.exec(tree)?.[1];
    if (!menu) continue;
    const layout = gdbus(desktop, name, menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
    return [...layout.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]);
  }
  return [];
}

test("the real program names Ask as taken, brings its settings forward and hears the read shortcut", async () => {
  const ask = await grab("ctrl+alt", "a");
  assert.equal(ask.answer, "held");
  const script = path.join(desktop.home, "shortcuts-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });

  await waitUntil(() => bridgeReplies("shortcut_list").length > 0, "shortcut_list reply");
  assert.deepEqual(bridgeReplies("shortcut_list")[0], {
    ok: [
      { purpose: "read", keys: ["Ctrl", "Alt", "S"], isDefault: true, problem: null },
      { purpose: "ask", keys: ["Ctrl", "Alt", "A"], isDefault: true, problem: "Another app already uses Ctrl+Alt+A, so it doesn't reach Corvanth." },
      { purpose: "grab", keys: ["Ctrl", "Alt", "G"], isDefault: true, problem: null },
    ],
  });
  await waitUntil(() => bridgeReplies("session_problem").length > 0, "session_problem reply");
  assert.deepEqual(bridgeReplies("session_problem")[0], {
    ok: "Ctrl+Alt+A is already used by another app, so pressing it doesn't reach Corvanth. Change it under Shortcuts.",
  });
  const settings = await waitUntil(() => desktop.windowByLabel("settings")?.mapped && desktop.windowByLabel("settings"), "settings window shown");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === settings.id, "settings window in front");
  assert.deepEqual((await waitUntil(() => trayLabels().length && trayLabels(), "tray menu")).slice(0, 3),
    ["Ask a question (Ctrl+Alt+A)", "Grab text from screen (Ctrl+Alt+G)", "Open Corvanth settings"]);

  // The read shortcut in the program's own settings window reads nothing and
  // says nothing; in a terminal with nothing selected it says so, and the
  // page then moves grab to Ctrl+Alt+Q.
  key("ctrl+alt+s");
  await sleep(1000);
  assert.equal(bridgeReplies("app_names").length, 0, "no read in the program's own window");
  desktop.spawn("xterm", ["-title", "Empty term", "-e", "sleep", "600"]);
  const term = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Empty term$"]).trim(), "xterm", 30000, 200);
  desktop.tryRun("xdotool", ["windowactivate", "--sync", term]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === term, "xterm in front");
  key("ctrl+alt+s");
  await waitUntil(() => bridgeReplies("app_names").length > 0, "activity line");
  assert.deepEqual(bridgeReplies("app_names")[0], {
    ok: ["activity: Select some text first, then press Ctrl+Alt+S."],
  });
  await waitUntil(() => bridgeReplies("change_shortcut").length > 0, "change_shortcut reply");
  assert.deepEqual(bridgeReplies("change_shortcut")[0], { ok: { outcome: "saved" } });
  await waitUntil(() => trayLabels()[1] === "Grab text from screen (Ctrl+Alt+Q)", "grab item renamed");

  // Ctrl+Alt+G is free again: another client can grab it, and Ctrl+Alt+A is still the other client's.
  const oldGrab = await grab("ctrl+alt", "g");
  assert.equal(oldGrab.answer, "held");
  assert.equal((await grab("ctrl+alt", "q")).answer, "taken", "the program holds the new grab keys");
  assert.equal(app.exit, null);
  ask.release();
  oldGrab.release();
});
