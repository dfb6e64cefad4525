// The clipboard set aside and put back on the real X server: a GTK client
// owns CLIPBOARD, the probe takes a snapshot and restores it, and xclip
// checks what every target serves afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { Desktop } from "./desktop.mjs";
import { clipboardTargets, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();

before(async () => {
  await desktop.start();
});

after(async () => {
  await desktop.stop();
});

async function snapshotRestore() {
  const probe = startHelper(desktop, "clipboard-probe", ["snapshot-restore"], "pipe");
  const line = await probe.line("{");
  return { probe, result: JSON.parse(line) };
}

function finish(helper) {
  helper.child.stdin?.end();
  return helper.ended;
}

test("every target of a real owner comes back byte for byte, with the privacy marker", async () => {
  const contents = userContents();
  const owner = await ownClipboard(desktop, contents);
  const { probe, result } = await snapshotRestore();
  assert.equal(result.restored, true);
  assert.deepEqual(
    result.saved.map((s) => s.target),
    Object.keys(contents),
    "each data target saved once, in the owner's order, and no protocol target",
  );
  await owner.line("lost"); // the probe owns CLIPBOARD now
  const offered = clipboardTargets(desktop);
  for (const target of Object.keys(contents)) assert.ok(offered.includes(target), target);
  assert.ok(offered.includes("x-kde-passwordManagerHint"));
  sameClipboard(assert, desktop, contents);
  // A second round trip from what the probe itself serves changes nothing
  // (the marker is data on the clipboard by then, and is kept like the rest).
  const again = await snapshotRestore();
  assert.deepEqual(
    again.result.saved.map((s) => s.target),
    [...Object.keys(contents), "x-kde-passwordManagerHint"],
  );
  await finish(probe);
  sameClipboard(assert, desktop, contents);
  await finish(again.probe);
  owner.child.kill();
});

test("an empty clipboard stays empty and gets no marker", async () => {
  assert.equal(clipboardTargets(desktop), null, "nothing owns CLIPBOARD");
  const { probe, result } = await snapshotRestore();
  assert.deepEqual(result.saved, []);
  assert.equal(result.restored, true);
  assert.equal(clipboardTargets(desktop), null);
  await finish(probe);
});

test("at exit, what the program owns is handed to the clipboard manager", async () => {
  const small = { UTF8_STRING: "kept after exit", "text/html": "<b>kept</b>" };
  const first = await ownClipboard(desktop, small);
  const manager = startHelper(desktop, "clip-manager");
  await manager.line("manager");
  const { probe, result } = await snapshotRestore();
  assert.equal(result.restored, true);
  await first.line("lost"); // the probe owns CLIPBOARD now
  first.child.kill();
  await finish(probe); // ends: its contents go to the manager first
  await manager.line("owns");
  for (const target of Object.keys(small)) assert.ok(manager.lines.some((l) => l.startsWith(`saved ${target} `)), target);
  sameClipboard(assert, desktop, small);
  manager.child.kill();
});
