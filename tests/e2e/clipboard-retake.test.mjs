// A read by copying in an application that takes CLIPBOARD back with its
// last copy each time its window is activated (fault-app's "retake" mode,
// as some word processors do): when the player hands the focus back, and at
// every later activation (asked of the window manager, by a click, by
// Alt+Tab), the user's clipboard stays theirs byte for byte and the
// clipboard manager (copyq) keeps nothing; a copy the user makes there
// afterwards stands, and so does one of the same text made as soon as the
// window is activated. And a program that takes CLIPBOARD whenever its
// PRIMARY is converted costs the user nothing either.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { clipboardBytes, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";
import { activate, activeWindow, showFailure, startReader } from "./shortcut-reads.mjs";

const desktop = new Desktop();
const contents = userContents();
let reader;
const copyqCount = () => Number(desktop.tryRun("copyq", ["count"]).trim());

before(async () => {
  await desktop.start();
  desktop.spawn("copyq", ["--start-server"]);
  await waitUntil(() => /^\d+$/.test(desktop.tryRun("copyq", ["count"]).trim()), "copyq server");
  await ownClipboard(desktop, contents);
  reader = await startReader(desktop);
});

after(async () => {
  if (reader && reader.app.exit === null) reader.app.child.kill("SIGKILL");
  await desktop.stop();
});

afterEach((t) => showFailure(desktop, t, reader?.app));

test("an application that takes CLIPBOARD back when activated leaves the user's clipboard theirs", async () => {
  const retaker = startHelper(desktop, "fault-app", [], "pipe");
  const id = (await retaker.line("ready ")).split(" ")[1];
  retaker.child.stdin.write("retake\n");
  const other = startHelper(desktop, "gtk-text-window", ["Elsewhere", "another window", "0", "7"]);
  await other.line("ready");
  const otherId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Elsewhere$"]).trim(), "the other window");
  await activate(desktop, id);
  await sleep(300);
  const kept = copyqCount();
  const { activity, shows } = reader;
  const retakes = () => retaker.lines.filter((line) => line.startsWith("did retake ")).length;

  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => activity().length > 0, "the read's activity line", 20000);
  assert.deepEqual(activity(), ["activity: Opened with the shortcut."]);
  await waitUntil(() => shows().length > 0, "the shown text");
  assert.deepEqual(shows(), ["shown: copy 1"]);
  // The player closes and hands the focus back: the application takes its
  // copy back at once.
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => activeWindow(desktop) === id, "the focus back in the application");
  await waitUntil(() => retakes() >= 1, "the application took its copy back");
  await sleep(500);
  sameClipboard(assert, desktop, contents);
  assert.equal(copyqCount(), kept, "copyq's history unchanged");

  // And at every activation after, however it comes: the click's press and
  // Alt+Tab's keys come before the focus, their releases after it.
  const activations = {
    "the window manager asked": () => activate(desktop, id),
    "a click": () => desktop.run("xdotool", ["mousemove", "--window", id, "150", "60", "click", "1"]),
    "Alt+Tab": () => desktop.run("xdotool", ["key", "alt+Tab"]),
  };
  for (const [how, activation] of Object.entries(activations)) {
    const before = retakes();
    await activate(desktop, otherId);
    await activation();
    await waitUntil(() => activeWindow(desktop) === id, `the application activated by ${how}`);
    await waitUntil(() => retakes() > before, `the application took its copy back again (${how})`);
    await sleep(500);
    sameClipboard(assert, desktop, contents);
    assert.equal(copyqCount(), kept, `copyq's history unchanged (${how})`);
  }

  // A copy the person makes there themselves stands.
  await sleep(700);
  desktop.run("xdotool", ["key", "ctrl+c"]);
  await retaker.line("did normal 2");
  await sleep(500);
  assert.equal(clipboardBytes(desktop, "UTF8_STRING").toString(), "copy 2");
  retaker.child.kill();
  other.child.kill();
});

test("the person's own copy of the same text, made just after activating the application, stands", async (t) => {
  await ownClipboard(desktop, contents);
  const retaker = startHelper(desktop, "fault-app", [], "pipe");
  const id = (await retaker.line("ready ")).split(" ")[1];
  retaker.child.stdin.write("retake\n");
  const other = startHelper(desktop, "gtk-text-window", ["Elsewhere too", "another window", "0", "7"]);
  await other.line("ready");
  const otherId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Elsewhere too$"]).trim(), "the other window");
  await activate(desktop, id);
  await sleep(300);
  const { shows } = reader;
  const shown = shows().length;
  const retakes = () => retaker.lines.filter((line) => line.startsWith("did retake ")).length;

  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => shows().length > shown, "the shown text", 20000);
  assert.equal(shows().at(-1), "shown: copy 1");
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => retakes() >= 1, "the application took its copy back");
  await sleep(500);
  sameClipboard(assert, desktop, contents);

  // The person clicks into the application, which takes its copy back on
  // the focus, and at once copies the same selection again.
  retaker.child.stdin.write("again\n");
  await activate(desktop, otherId);
  const before = retakes();
  desktop.run("xdotool", ["mousemove", "--window", id, "150", "60", "click", "1"]);
  await waitUntil(() => retakes() > before, "the application took its copy back on the click", 15000, 5);
  desktop.run("xdotool", ["key", "ctrl+c"]);
  await retaker.line("did again 2");
  const after = Number(/^copied (\d+) ms/.exec(await retaker.line("copied "))[1]);
  await sleep(500);
  assert.equal(clipboardBytes(desktop, "UTF8_STRING").toString(), "copy 1", "the person's copy is on the clipboard");
  retaker.child.kill();
  other.child.kill();
  // Past the retake watch's 500 ms after the focus, the copy would have
  // stood without the rule under test: then this run tried nothing, and says so.
  t.diagnostic(`the person's copy came ${after} ms after the focus`);
  if (after >= 500) t.skip(`the person's copy came ${after} ms after the focus, too late to try the rule`);
});

// A word processor whose tree shows no text is read from PRIMARY, and takes
// CLIPBOARD with its selection whenever PRIMARY is converted: the read by
// shortcut, a second one, and the pill's look after a drag each leave the
// user's clipboard theirs, byte for byte; a copy the person makes there at
// once after a look stands. copyq reads PRIMARY itself, over
// and over against such a program: it is stopped first.
test("a program that takes CLIPBOARD as its PRIMARY is read leaves the user's clipboard theirs", async () => {
  desktop.tryRun("copyq", ["exit"]);
  await waitUntil(() => !/^\d+$/.test(desktop.tryRun("copyq", ["count"]).trim()), "copyq gone");
  await ownClipboard(desktop, contents);
  const selected = "words the word processor selected";
  // On the accessibility bus, as a word processor is: its tree has no text.
  const taker = startHelper(desktop, "gtk-primary-taker", ["Taker", selected], "ignore", { NO_AT_BRIDGE: undefined });
  await taker.line("ready");
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Taker$"]).trim(), "the taker's window");
  await activate(desktop, id);
  desktop.run("xdotool", ["key", "ctrl+a"]);
  await taker.line("selected 1");
  const { shows } = reader;
  const takes = () => taker.lines.filter((line) => line.startsWith("took the clipboard ")).length;

  for (const time of [1, 2]) {
    const shown = shows().length;
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => shows().length > shown, `the shown text (read ${time})`, 20000);
    assert.equal(shows().at(-1), `shown: ${selected}`);
    assert.equal(takes(), time, "the read converted PRIMARY once");
    await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
    await waitUntil(() => activeWindow(desktop) === id, "the focus back in the taker");
    await sleep(300);
    sameClipboard(assert, desktop, contents);
  }

  // A drag selects again; the pill's look reads PRIMARY.
  const drag = ["mousemove", "--window", id, "40", "60", "mousedown", "1", "mousemove", "--window", id, "300", "70", "mouseup", "1"];
  desktop.run("xdotool", drag);
  await taker.line("selected 2");
  await waitUntil(() => takes() === 3, "the pill's look converted PRIMARY", 15000);
  await sleep(300);
  sameClipboard(assert, desktop, contents);

  // The person's own copy there, at once after the look, stands.
  desktop.run("xdotool", drag);
  await taker.line("selected 3");
  await waitUntil(() => takes() === 4, "the pill's look converted PRIMARY again", 15000, 5);
  desktop.run("xdotool", ["key", "ctrl+c"]);
  await taker.line("copied");
  await sleep(700);
  assert.equal(clipboardBytes(desktop, "UTF8_STRING").toString(), selected, "the person's copy is on the clipboard");
  taker.child.kill();
});
