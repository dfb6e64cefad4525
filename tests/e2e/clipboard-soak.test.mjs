// Nothing lost: copy-fallback cycles against an application that answers
// normally, never, late, twice, or vanishes in the middle of the transfer;
// after every cycle the user's clipboard must serve every target as before.
// CORVANTH_SOAK_COUNT sets the number of cycles (40 here in the lane).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import path from "node:path";
import { Desktop } from "./desktop.mjs";
import { helpers, ownClipboard, startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
const count = Number(process.env.CORVANTH_SOAK_COUNT || 40);

before(async () => {
  await desktop.start();
});

after(async () => {
  await desktop.stop();
});

test(`${count} copy cycles with faults lose no clipboard`, { timeout: 60000 + count * 2000 }, async () => {
  const owner = await ownClipboard(desktop, {
    UTF8_STRING: "kept through the soak",
    "text/html": "<p>kept</p>",
    "image/png": Buffer.from([0x89, 0x50, 0x4e, 0x47, 1, 2, 3, 0, 255]),
  });
  const soak = startHelper(desktop, "clipboard-probe", ["soak", String(count), path.join(helpers, "fault-app")]);
  const code = await soak.ended;
  const summary = soak.lines.join("\n");
  console.log(summary);
  assert.match(summary, /lost or changed clipboards: 0$/m, soak.errors);
  assert.equal(code, 0);
  owner.child.kill();
});

test("a copy the user makes right after the program's copy stands", async () => {
  await ownClipboard(desktop, { UTF8_STRING: "before the user's copy" });
  const run = startHelper(desktop, "clipboard-probe", ["user-copy", path.join(helpers, "fault-app")]);
  const code = await run.ended;
  assert.match(run.lines.join("\n"), /clipboard after the user's copy: copy 2$/m, run.errors);
  assert.equal(code, 0);
});
