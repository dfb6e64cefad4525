// Reading the selection of a real GTK text window: by shortcut it is read by
// copying and the user's clipboard comes back whole; after a mouse gesture
// in an ordinary program, and in a terminal even by shortcut, no copy key is
// pressed and the clipboard is never touched.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop, waitUntil } from "./desktop.mjs";
import { clipboardTargets, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let owner;
const contents = userContents();

before(async () => {
  await desktop.start();
  owner = await ownClipboard(desktop, contents);
});

after(async () => {
  await desktop.stop();
});

async function textWindow(title, text, start, end, extra = []) {
  const window = startHelper(desktop, "gtk-text-window", [...extra, title, text, String(start), String(end)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, `${title} active`);
  return window;
}

async function readSelection(kind) {
  const probe = startHelper(desktop, "clipboard-probe", ["read-selection", kind], "pipe");
  const result = JSON.parse(await probe.line("{"));
  return { probe, result };
}

test("a read by shortcut copies the GTK selection and puts every target back", async () => {
  const window = await textWindow("Notes \u2014 draft", "The quick brown fox jumps", 4, 15);
  const { probe, result } = await readSelection("explicit");
  assert.equal(result.text, "quick brown");
  assert.equal(result.app, "gtk-text-window");
  assert.equal(result.title, "Notes \u2014 draft");
  assert.equal(result.editable, 2);
  assert.equal(result.console, false);
  sameClipboard(assert, desktop, contents);
  probe.child.stdin.end();
  await probe.ended;
  window.child.kill();
  // The probe served the user's clipboard until it ended; start over with the owner.
  owner.child.kill();
  owner = await ownClipboard(desktop, contents);
});

test("a gesture in an ordinary program and a read in a terminal never press a copy key", async () => {
  for (const [kind, extra] of [["gesture", []], ["explicit", ["--class=XTerm"]]]) {
    const window = await textWindow(`Plain ${kind}`, "nothing to copy here", 0, 7, extra);
    const { probe, result } = await readSelection(kind);
    assert.equal(result.text, "", kind);
    assert.equal(result.console, kind === "explicit", kind);
    assert.ok(!owner.lines.includes("lost"), `${kind}: the user's owner kept CLIPBOARD`);
    probe.child.stdin.end();
    await probe.ended;
    window.child.kill();
  }
  sameClipboard(assert, desktop, contents);
  assert.ok(!clipboardTargets(desktop).includes("x-kde-passwordManagerHint"));
});

test("a read by copying from an empty clipboard leaves it empty", async () => {
  owner.child.kill();
  await waitUntil(() => clipboardTargets(desktop) === null, "nothing owns CLIPBOARD");
  const window = await textWindow("Empty first", "copy me please", 0, 7);
  const { probe, result } = await readSelection("explicit");
  assert.equal(result.text, "copy me");
  assert.equal(clipboardTargets(desktop), null, "the copied text did not stay");
  probe.child.stdin.end();
  await probe.ended;
  window.child.kill();
});
