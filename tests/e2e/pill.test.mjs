// The pill end to end, against a real GTK text window under openbox: a
// mouse selection shows it beside the pointer while the text window keeps
// the keyboard; a click on it opens the player with the text; moving the
// pointer away hides it and counts the skip, and the third skip in one
// program sends the "suggest-off" offer to the settings window.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;

// The settings page passes every activity line and every "suggest-off" on
// as an app_names call, which the bridge log shows; a press anywhere in the
// pill page is a click on its open button.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
  corvanthBridge.listen("suggest-off", (offer) => {
    corvanthBridge.invoke("app_names", { programs: ["suggest-off: " + JSON.stringify(offer)] });
  });
}
if (location.pathname === "/pill.html") {
  document.documentElement.style.minHeight = "100%";
  document.addEventListener("click", () => corvanthBridge.invoke("pill_clicked", {}));
}
`;

const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();
const namesPrefix = "CORVANTH_TEST_BRIDGE settings app_names ";
const said = (prefix) =>
  app.lines
    .filter((line) => line.startsWith(namesPrefix))
    .map((line) => JSON.stringify(JSON.parse(line.slice(namesPrefix.length))))
    .filter((entry) => entry.includes(prefix));
const pill = () => desktop.windowByLabel("pill");

// The window's place on the screen as the X server has it.
function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const value = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

async function textWindow(title, text) {
  const window = startHelper(desktop, "gtk-text-window", [title, text, "0", "0"]);
  await window.line("ready");
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), title);
  await waitUntil(() => activeWindow() === id, `${title} active`);
  return { ...window, id };
}

// Drags over the start of the text view; answers where the button came up.
// A click past the text first: a press inside a selection would drag the
// selected words instead of selecting anew. The pause after it keeps the
// drag's release from counting as a double click.
async function drag(window) {
  const { x, y } = geometry(window.id);
  desktop.run("xdotool", ["mousemove", String(x + 330), String(y + 8), "click", "1"]);
  await sleep(800);
  desktop.run("xdotool", ["mousemove", String(x + 4), String(y + 8), "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) desktop.run("xdotool", ["mousemove", String(x + 4 + step * 15), String(y + 8)]);
  desktop.run("xdotool", ["mouseup", "1"]);
  return { x: x + 154, y: y + 8 };
}

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "pill-script.js");
  writeFileSync(script, pageScript);
  // The pill hides itself after three seconds unused; a loaded machine can
  // spend that long between showing it and the click, so it waits longer
  // here (moving away still hides it at once).
  const config = path.join(desktop.env.XDG_CONFIG_HOME, "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "settings.json"), JSON.stringify({ hideAfterMs: 30000 }));
  app = desktop.startProgram({ CORVANTH_TEST_WATCH_LOG: "1", CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("pill"), "pill window made");
  await waitUntil(() => app.lines.some((line) => line === "CORVANTH_TEST_WATCH watching"), "the watcher started");
  // The settings window is on screen at start; closing it hides it, so the
  // offer's showing it again can be seen.
  const settings = await waitUntil(() => desktop.windowByLabel("settings")?.mapped && desktop.windowByLabel("settings"), "settings shown");
  desktop.run("wmctrl", ["-i", "-c", `0x${Number(settings.id).toString(16)}`]);
  await waitUntil(() => !desktop.windowByLabel("settings")?.mapped, "settings hidden");
});

stopAtEnd(desktop, () => app);

test("a selection shows the pill beside the pointer, the text window keeps the keyboard, a click opens the player", async () => {
  const window = await textWindow("Select here", "Words to drag the pointer over, from left to right");
  const up = await drag(window);
  await waitUntil(() => pill()?.mapped, "pill shown");
  const at = geometry(pill().id);
  // 10 right and 14 below the pointer, unless the screen's edge flipped it.
  assert.ok(Math.abs(at.x - (up.x + 10)) <= 2 && Math.abs(at.y - (up.y + 14)) <= 2, JSON.stringify({ at, up }));
  assert.equal(activeWindow(), window.id);
  assert.equal(desktop.tryRun("xdotool", ["getwindowfocus"]).trim(), window.id);

  const pillId = pill().id;
  await waitUntil(() => desktop.takesPointerAt(pillId, 20, 15), "the pill drawn", 5000);
  desktop.run("xdotool", ["mousemove", String(at.x + 20), String(at.y + 15), "click", "1"]);
  // From the click until the player opens, the keyboard is never the pill's.
  const seen = new Set();
  const player = await waitUntil(() => {
    seen.add(activeWindow());
    return desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player");
  }, "player shown", 15000, 20);
  assert.ok(!seen.has(pillId), [...seen].join(" "));
  await waitUntil(() => !pill()?.mapped, "pill hidden");
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE pill pill_clicked ")), "the click answered");
  await waitUntil(() => said("You opened Corvanth from the button.").length === 1, "the click written");
  // The player takes the focus as it opens; the pill never did.
  await waitUntil(() => activeWindow() === player.id, "player focused");
  desktop.run("xdotool", ["windowunmap", player.id]);
  window.child.kill("SIGTERM");
  await window.ended;
});

test("moving away hides the pill and counts it; the third skip in one program offers to turn it off", async () => {
  const window = await textWindow("Skip here", "Words to drag the pointer over, from left to right");
  const before = said("Hidden because the mouse moved away.").length;
  for (let skip = 1; skip <= 3; skip++) {
    const up = await drag(window);
    await waitUntil(() => pill()?.mapped, `pill shown ${skip}`);
    assert.equal(activeWindow(), window.id);
    desktop.run("xdotool", ["mousemove", String(up.x + 200), String(up.y + 200)]);
    await waitUntil(() => !pill()?.mapped, `pill hidden ${skip}`);
    await waitUntil(() => said("Hidden because the mouse moved away.").length === before + skip, `skip ${skip} written`);
    if (skip < 3) {
      await sleep(300);
      assert.equal(said("suggest-off: ").length, 0);
    }
  }
  const offer = await waitUntil(() => said("suggest-off: ")[0], "the suggest-off offer");
  assert.ok(offer.includes('\\"program\\":\\"gtk-text-window\\"'), offer);
  assert.equal(said("suggest-off: ").length, 1);
  await waitUntil(() => desktop.windowByLabel("settings")?.mapped, "settings shown with the offer");
  assert.equal(activeWindow(), window.id);
  window.child.kill("SIGTERM");
  await window.ended;
});
