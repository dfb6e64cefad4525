// The pill's ⋯ menu grows its window to hold the menu; a pill hidden with
// the menu open (a key, here Esc) comes back at its own size at the next
// selection, not at the menu's, which would blank a block of the document
// around it. Nothing of it (nor of cutting the windows to their pages
// without a compositor) reaches the terminal as a GTK complaint.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
const pill = () => desktop.windowByLabel("pill");

function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const value = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

// What a failure tells of the window's outline.
const outline = (id) => /Window shape extents:.*|No window shape defined/.exec(desktop.tryRun("xwininfo", ["-id", String(id), "-shape"]))?.[0] ?? "no outline";

// A click past the text, then a drag over its start.
async function drag(id) {
  const { x, y } = geometry(id);
  desktop.run("xdotool", ["mousemove", String(x + 330), String(y + 8), "click", "1"]);
  await sleep(800);
  desktop.run("xdotool", ["mousemove", String(x + 4), String(y + 8), "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) desktop.run("xdotool", ["mousemove", String(x + 4 + step * 15), String(y + 8)]);
  desktop.run("xdotool", ["mouseup", "1"]);
}

before(async () => {
  await desktop.start();
  // Long enough that the pill does not hide itself on a loaded machine.
  const config = path.join(desktop.env.XDG_CONFIG_HOME, "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "settings.json"), JSON.stringify({ hideAfterMs: 30000 }));
  app = desktop.startProgram({ CORVANTH_TEST_WATCH_LOG: "1" });
  await waitUntil(() => app.lines.some((line) => line === "CORVANTH_TEST_WATCH watching"), "the watcher started");
  const settings = await waitUntil(() => desktop.windowByLabel("settings")?.mapped && desktop.windowByLabel("settings"), "settings shown");
  desktop.run("wmctrl", ["-i", "-c", `0x${Number(settings.id).toString(16)}`]);
  await waitUntil(() => !desktop.windowByLabel("settings")?.mapped, "settings hidden");
});

stopAtEnd(desktop, () => app);

test("a pill hidden with its menu open comes back at its own size", async () => {
  const text = startHelper(desktop, "gtk-text-window", ["Menu here", "Words to drag the pointer over, from left to right", "0", "0"]);
  await text.line("ready");
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Menu here$"]).trim(), "the text window");
  // The page's own width, so that the ⋯ button is where the window ends
  // (a later report resizes a shown pill, which a click could race).
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE pill pill_measured ")), "the pill measured");
  for (let round = 1; round <= 2; round++) {
    await drag(id);
    await waitUntil(() => pill()?.mapped, `pill shown ${round}`);
    const shown = await waitUntil(() => { const g = geometry(pill().id); return g.height === 36 && g; }, `the pill at its own size ${round}`, 5000)
      .catch(() => assert.fail(`round ${round}: the pill shows at ${JSON.stringify(geometry(pill().id))}`));
    assert.ok(shown.width >= 120 && shown.width <= 200, JSON.stringify(shown));
    // The ⋯ button at the pill's right end, once the pill is drawn there.
    await waitUntil(() => desktop.takesPointerAt(pill().id, shown.width - 20, 18), `the pill drawn ${round}`, 5000);
    desktop.run("xdotool", ["mousemove", String(shown.x + shown.width - 20), String(shown.y + 18), "click", "1"]);
    await waitUntil(() => { const g = geometry(pill().id); return g.width === 244 && g.height === 196; }, `the menu's size ${round}`)
      .catch(() => assert.fail(`round ${round}: no menu; the pill at ${JSON.stringify(geometry(pill().id))}, ${outline(pill().id)}`));
    desktop.run("xdotool", ["key", "Escape"]);
    await waitUntil(() => !pill()?.mapped, `pill hidden ${round}`);
  }
  // Without a compositor the windows are cut to their pages: none of that
  // may reach the terminal as a GTK complaint.
  assert.deepEqual(app.lines.filter((line) => / \*\*: /.test(line) && /CRITICAL|WARNING/.test(line)), []);
  text.child.kill("SIGTERM");
  await text.ended;
});
