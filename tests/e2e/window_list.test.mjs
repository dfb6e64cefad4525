// The window list and the private-window verdicts against real X windows:
// helper windows that play Firefox, Chromium and an ordinary program (the
// helper runs under each program's name), read back by the driver that
// calls the window list and the verdicts, and checked against what xprop,
// xwininfo and xdotool say.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop } from "./desktop.mjs";
import { dump as runDump, showWindows as show } from "./window_list_tools.mjs";

const desktop = new Desktop();
const ids = {};

// Shows the windows as PROGRAM and keeps their ids by title.
async function showWindows(program, windows) {
  const windowIds = await show(desktop, program, windows);
  windows.forEach((window, i) => (ids[window.split("|")[0]] = windowIds[i]));
}

function dump(...args) {
  return runDump(desktop, ...args);
}

function windowList() {
  return JSON.parse(dump("list"));
}

// _NET_CLIENT_LIST_STACKING as xprop reads it, topmost first.
function stackingTopFirst() {
  const text = desktop.run("xprop", ["-root", "_NET_CLIENT_LIST_STACKING"]);
  return [...text.matchAll(/0x[0-9a-f]+/g)].map((m) => Number(m[0])).reverse();
}

// The client's rectangle grown by the frame the window manager draws.
function frameOf(id) {
  const info = desktop.run("xwininfo", ["-id", String(id)]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  const [left, right, top, bottom] = desktop
    .run("xprop", ["-id", String(id), "_NET_FRAME_EXTENTS"])
    .split("=")[1]
    .split(",")
    .map(Number);
  const x = number("Absolute upper-left X");
  const y = number("Absolute upper-left Y");
  return [x - left, y - top, x + number("Width") + right, y + number("Height") + bottom];
}

before(async () => {
  await desktop.start();
  await showWindows("firefox", [
    "Page \u2014 Mozilla Firefox|firefox|50,50,400,300",
    "Secret \u2014 Mozilla Firefox Private Browsing|firefox|500,50,400,300",
  ]);
  // A window playing Chromium has no accessibility tree behind it; a real
  // incognito window is checked in accessibility.test.mjs.
  await showWindows("chromium", ["Docs - Chromium|Chromium|50,400,400,300"]);
  await showWindows("notes", [
    "Notes|Notes|950,50,300,200",
    "Hidden|Notes|950,300,100,100|unmapped",
    "Mini|Notes|950,450,100,100|iconic",
    "Away|Notes|950,600,100,100|desktop2",
    "Tool|Notes|1100,300,100,100|utility",
    "Dialog|Notes|1100,450,100,100|transient",
  ]);
});

after(async () => {
  await desktop.stop();
});

test("the window list holds every managed window, topmost first, with its facts", () => {
  const list = windowList();
  assert.deepEqual(list.map((e) => e.window), stackingTopFirst());
  const entry = (title) => list.find((e) => e.window === ids[title]);

  for (const [title, app, className] of [
    ["Page \u2014 Mozilla Firefox", "firefox", "firefox"],
    ["Docs - Chromium", "chromium", "Chromium"],
    ["Notes", "notes", "Notes"],
  ]) {
    const e = entry(title);
    assert.ok(e, title);
    assert.equal(e.app, app, title);
    assert.equal(e.class, className, title);
    assert.equal(e.title, title);
    assert.equal(e.notCloaked, true, title);
    assert.equal(e.appWindow, true, title);
    assert.equal(e.ownProcess, false, title);
    assert.deepEqual(e.frame, frameOf(ids[title]), `${title}: the frame the window manager draws`);
    assert.equal(e.rootName, null, "nothing is probed while listing");
  }

  // Minimised and on another desktop: empty entries that keep their handle.
  for (const title of ["Mini", "Away"]) {
    assert.deepEqual(
      { ...entry(title), window: 0 },
      { window: 0, app: "", class: "", title: "", frame: null, ownProcess: false, notCloaked: false, appWindow: false, rootName: null, aumid: null },
      title,
    );
  }
  assert.equal(entry("Hidden"), undefined, "a window never mapped is not managed, so not listed");
  // A tool window is not an application window; a transient window without
  // a type is a dialog, which window managers give a taskbar button, so it is.
  assert.equal(entry("Tool").appWindow, false);
  assert.equal(entry("Dialog").appWindow, true);
  assert.equal(entry("Tool").notCloaked, true);
});

test("a window brought to the front comes first", () => {
  for (const title of ["Docs - Chromium", "Page \u2014 Mozilla Firefox"]) {
    desktop.run("xdotool", ["windowactivate", "--sync", String(ids[title])]);
    const list = windowList();
    assert.equal(list[0].window, ids[title], title);
    assert.deepEqual(list.map((e) => e.window), stackingTopFirst());
  }
});

test("a selection in a private browser window is private; in an ordinary one it is not", () => {
  const cases = [
    ["Page \u2014 Mozilla Firefox", "no"],
    ["Secret \u2014 Mozilla Firefox Private Browsing", "yes"],
    // Chromium marks incognito only in its frame's accessible name: a
    // Chromium window that AT-SPI cannot answer for counts as private.
    ["Docs - Chromium", "yes"],
    ["Notes", "no"],
  ];
  for (const [title, verdict] of cases) assert.equal(dump("verdict", String(ids[title])), verdict, title);
});

test("a snipped box is private when a private window lies under it", () => {
  // Bring the browser windows and Notes up so nothing else covers them.
  for (const title of ["Page \u2014 Mozilla Firefox", "Secret \u2014 Mozilla Firefox Private Browsing", "Docs - Chromium", "Notes"]) {
    desktop.run("xdotool", ["windowactivate", "--sync", String(ids[title])]);
  }
  const cases = [
    [[100, 100, 200, 200], "no", "inside the ordinary Firefox window"],
    [[100, 450, 200, 500], "yes", "inside a Chromium window that AT-SPI cannot answer for"],
    [[600, 100, 700, 200], "yes", "inside the private Firefox window"],
    [[1300, 800, 1400, 900], "no", "over the bare desktop"],
  ];
  for (const [box, verdict, what] of cases) assert.equal(dump("snip", ...box.map(String)), verdict, what);
});
