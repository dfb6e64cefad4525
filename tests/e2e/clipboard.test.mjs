// The clipboard set aside and put back on the real X server: a GTK client
// owns CLIPBOARD, the probe takes a snapshot and restores it, and xclip
// checks what every target serves afterwards.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync, spawn } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { clipboardBytes, clipboardTargets, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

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

// Put back, the clipboard offers exactly the user's targets: no marker, and
// the protocol's own as the owner named them (GTK names three; xclip names
// TARGETS alone).
test("every target of a real owner comes back byte for byte, and exactly the owner's targets", async () => {
  const contents = userContents();
  const owner = await ownClipboard(desktop, contents);
  const users = clipboardTargets(desktop);
  const { probe, result } = await snapshotRestore();
  assert.equal(result.restored, true);
  assert.deepEqual(
    result.saved.map((s) => s.target),
    Object.keys(contents),
    "each data target saved once, in the owner's order, and no protocol target",
  );
  assert.deepEqual(result.named.toSorted(), ["MULTIPLE", "TARGETS", "TIMESTAMP"].filter((t) => users.includes(t)));
  await owner.line("lost"); // the probe owns CLIPBOARD now
  assert.deepEqual(clipboardTargets(desktop).toSorted(), users.filter((t) => t !== "SAVE_TARGETS").toSorted());
  sameClipboard(assert, desktop, contents);
  // A second round trip from what the probe itself serves changes nothing.
  const again = await snapshotRestore();
  assert.deepEqual(again.result.saved.map((s) => s.target), Object.keys(contents));
  await finish(probe);
  assert.deepEqual(clipboardTargets(desktop).toSorted(), users.filter((t) => t !== "SAVE_TARGETS").toSorted());
  sameClipboard(assert, desktop, contents);
  await finish(again.probe);
  owner.child.kill();

  // xclip names fewer of the protocol's targets; so do we once its text is put back.
  const xclip = spawn("xclip", ["-i", "-selection", "clipboard", "-t", "UTF8_STRING"], { env: desktop.env, stdio: ["pipe", "ignore", "ignore"] });
  xclip.stdin.end("xclip's text");
  await waitUntil(() => clipboardTargets(desktop)?.includes("UTF8_STRING"), "xclip owns CLIPBOARD");
  const xclips = clipboardTargets(desktop);
  const third = await snapshotRestore();
  assert.deepEqual(third.result.named.toSorted(), ["MULTIPLE", "TARGETS", "TIMESTAMP"].filter((t) => xclips.includes(t)));
  assert.deepEqual(clipboardTargets(desktop).toSorted(), xclips.toSorted());
  assert.equal(clipboardBytes(desktop, "UTF8_STRING").toString(), "xclip's text");
  await finish(third.probe);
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

// The copy path reads only the start of a long text: the owner's transfer
// is left once enough has come, and the owner neither hangs nor stops
// serving others (a GTK client, xclip and copyq, a Qt program, all sending
// INCR for 1 MiB).
test("the start of a text is read and a long transfer left early, whoever owns it", async () => {
  const keep = 20016;
  const long = "a".repeat(keep - 2) + "\u20ac" + "b".repeat(1 << 20); // the euro sign straddles the cut
  const prefix = async (max) => {
    const probe = startHelper(desktop, "clipboard-probe", ["read-prefix", String(max)]);
    const line = JSON.parse(await probe.line("{"));
    assert.equal(await probe.ended, 0);
    return line;
  };
  // Each owner takes CLIPBOARD with the text and answers how to let it go.
  const ended = (child) => () => {
    child.kill();
    return new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
  };
  const owners = {
    gtk: async (text) => ended((await ownClipboard(desktop, { UTF8_STRING: text })).child),
    xclip: async (text) => {
      const file = path.join(desktop.home, "xclip-text");
      writeFileSync(file, text);
      const child = spawn("xclip", ["-quiet", "-i", "-selection", "clipboard", file], { env: desktop.env, stdio: "ignore" });
      desktop.children.push(child);
      await waitUntil(() => clipboardTargets(desktop)?.includes("UTF8_STRING"), "xclip owns CLIPBOARD");
      return ended(child);
    },
    // copyq's server owns what `copyq copy` gives it until the next one.
    copyq: async (text) => {
      if (desktop.tryRun("copyq", ["count"]).trim() === "") {
        desktop.spawn("copyq", ["--start-server"]);
        await waitUntil(() => /^\d+$/.test(desktop.tryRun("copyq", ["count"]).trim()), "copyq server");
      }
      execFileSync("copyq", ["copy", "-"], { env: desktop.env, input: text, timeout: 10000 });
      const served = () => {
        try {
          return clipboardBytes(desktop, "UTF8_STRING").length === Buffer.byteLength(text);
        } catch {
          return false;  // nobody owns it yet
        }
      };
      await waitUntil(served, "copyq owns CLIPBOARD");
      return async () => {};
    },
  };
  for (const [name, own] of Object.entries(owners)) {
    const cases = [
      // [text, max, raw bytes kept, longer, text after the cut]
      ["short café", 64, "short café", false, "short café"],
      ["x".repeat(64), 64, "x".repeat(64), false, "x".repeat(64)],
      ["x".repeat(65), 64, "x".repeat(64), true, "x".repeat(64)],
      [long, keep, long.slice(0, keep - 2) + "\u20ac", true, "a".repeat(keep - 2)],
    ];
    for (const [text, max, raw, longer, cut] of cases) {
      const release = await own(text);
      const got = await prefix(max);
      const what = `${name}: ${text.length} characters, max ${max}`;
      assert.equal(got.outcome, 2, what);
      assert.equal(got.longer, longer, what);
      assert.ok(got.hex === Buffer.from(raw).subarray(0, max).toString("hex"), `${what}: the raw start`);
      assert.ok(got.text === cut, `${what}: the text cut on a character (${got.text?.length} characters)`);
      // Left early or not, the owner still serves the whole text at once.
      assert.ok(Buffer.from(text).equals(clipboardBytes(desktop, "UTF8_STRING")), `${what}: served whole afterwards`);
      await release();
    }
  }
  desktop.tryRun("copyq", ["exit"]);
});
