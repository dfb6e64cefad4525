// An owner that takes PRIMARY once and keeps it across its later
// selections, as mlterm does (keep-primary, a terminal by its WM_CLASS):
// every selecting gesture there (a drag, a double and a triple click, a
// Shift+click) makes PRIMARY fresh as a new claim would, so the pill shows
// after the mouse's and the read shortcut reads each selection; a plain
// click or a key that takes the selection away still makes it stale.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { activate, activeWindow, showFailure, startReader } from "./shortcut-reads.mjs";

const desktop = new Desktop();
let reader;

const PILL = "activity: Shown after your selection.";
const NOTHING = "activity: Select some text first, then press Ctrl+Alt+S.";
const OPENED = "activity: Opened with the shortcut.";

const reads = () => reader.activity().filter((line) => line !== PILL && !line.startsWith("activity: No text"));
const pills = () => reader.activity().filter((line) => line === PILL).length;
const watchReadsDone = () => reader.app.lines.filter((line) => line.startsWith("CORVANTH_TEST_WATCH read-done")).length;

// Presses the read shortcut and answers its activity line, with the text
// shown if the player opened (and closed again, the focus back in `id`).
async function press(id) {
  const lines = reads().length;
  const shown = reader.shows().length;
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => reads().length > lines, "the read's activity line", 20000);
  const line = reads().at(-1);
  if (line !== OPENED) return { line, shown: null };
  await waitUntil(() => reader.shows().length > shown, "the shown text", 5000);
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => activeWindow(desktop) === id, "the focus back in the window");
  return { line, shown: reader.shows().at(-1) };
}

before(async () => {
  await desktop.start();
  reader = await startReader(desktop, { closeAfterMs: 500, env: { CORVANTH_TEST_WATCH_LOG: "1" } });
});

after(async () => {
  if (reader && reader.app.exit === null) reader.app.child.kill("SIGKILL");
  await desktop.stop();
});

afterEach((t) => showFailure(desktop, t, reader?.app));

test("every selection of an owner that keeps PRIMARY is read; one a click or a key took away is not", async () => {
  const window = startHelper(desktop, "keep-primary", ["Kept selections"]);
  const id = (await window.line("ready ")).split(" ")[1];
  await activate(desktop, id);
  await sleep(300);
  const at = (x, y) => ["mousemove", "--window", id, String(x), String(y)];
  const gestures = {
    drag: { pill: true, act: () => desktop.run("xdotool", [...at(40, 40), "mousedown", "1", ...at(70, 42), ...at(120, 44), "mouseup", "1"]) },
    double: { pill: true, act: () => desktop.run("xdotool", [...at(60, 80), "click", "--repeat", "2", "--delay", "80", "1"]) },
    triple: { pill: true, act: () => desktop.run("xdotool", [...at(60, 120), "click", "--repeat", "3", "--delay", "80", "1"]) },
    // The selection watcher takes a Shift+click for a plain click: no pill.
    shift: { pill: false, act: () => desktop.run("xdotool", [...at(150, 100), "keydown", "shift", "click", "1", "keyup", "shift"]) },
  };
  // The selection a gesture made (a triple click selects twice: its second
  // click is a double one), and whether the window took PRIMARY for it.
  const selected = async (kind) => {
    const count = window.lines.length;
    await waitUntil(() => window.lines.slice(count).some((line) => line.startsWith(`selected ${kind} `)), `${kind} selected`);
    await sleep(200);
    const last = window.lines.filter((line) => line.startsWith("selected ")).at(-1).split(" ");
    assert.equal(last[1], kind);
    return { text: `${last[1]} ${last[2]}`, claimed: last[3] === "claimed" };
  };
  let first = true;
  for (const [kind, gesture] of Object.entries(gestures)) {
    const pillsBefore = pills();
    const watched = watchReadsDone();
    gesture.act();
    const made = await selected(kind);
    assert.equal(made.claimed, first, `${kind}: PRIMARY taken at the first selection alone`);
    first = false;
    // The watcher's read after the mouse's gesture: the pill's verdict.
    await waitUntil(() => watchReadsDone() > watched, `${kind}: the watcher's read`);
    if (gesture.pill) await waitUntil(() => pills() > pillsBefore, `${kind}: the pill shown`);
    assert.deepEqual(await press(id), { line: OPENED, shown: `shown: ${made.text}` }, kind);
    assert.deepEqual(await press(id), { line: OPENED, shown: `shown: ${made.text}` }, `${kind}: the selection still stands`);
    await sleep(700);  // past a double click
  }

  // A plain click takes the selection away; the window keeps PRIMARY.
  desktop.run("xdotool", [...at(200, 150), "click", "1"]);
  await window.line("cleared");
  await sleep(300);
  assert.deepEqual(await press(id), { line: NOTHING, shown: null }, "after a click");

  // So does a key, after a new selection.
  await sleep(700);
  gestures.double.act();
  const made = await selected("double");
  await sleep(700);
  assert.deepEqual(await press(id), { line: OPENED, shown: `shown: ${made.text}` });
  const cleared = window.lines.filter((line) => line === "cleared").length;
  desktop.run("xdotool", ["key", "Right"]);
  await waitUntil(() => window.lines.filter((line) => line === "cleared").length > cleared, "the key seen");
  assert.deepEqual(await press(id), { line: NOTHING, shown: null }, "after a key");
  assert.ok(!window.lines.includes("lost"), "the window kept PRIMARY throughout");
  window.child.kill();
});
