// A read by copying in an application that takes CLIPBOARD back with its
// last copy each time its window is activated (fault-app's "retake" mode,
// as some word processors do): when the player hands the focus back, and at
// every later activation, the user's clipboard stays theirs byte for byte
// and the clipboard manager (copyq) keeps nothing; a copy the user makes
// there afterwards stands.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { clipboardBytes, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
const contents = userContents();
let app;

// The settings page passes activity lines on; the player page reports each
// shown text and closes itself a moment after.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
  corvanthBridge.invoke("app_names", { programs: ["listening"] });
}
if (location.pathname === "/player.html") {
  let shown = null;
  KeltoHost.onMessage((message) => { if (message.type === "KELTO_SHOW_TEXT") shown = message.text; });
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => {
      corvanthBridge.invoke("app_names", { programs: ["shown: " + shown] });
      setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 800);
    }, 0);
  });
}
`;

function replies(page) {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} app_names `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)).ok[0]);
}
const activity = () => replies("settings").filter((line) => line.startsWith("activity: "));
const shows = () => replies("player").filter((line) => line.startsWith("shown: "));
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();
const copyqCount = () => Number(desktop.tryRun("copyq", ["count"]).trim());

async function activate(id) {
  desktop.tryRun("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => activeWindow() === id, `window ${id} active`);
}

before(async () => {
  await desktop.start();
  desktop.spawn("copyq", ["--start-server"]);
  await waitUntil(() => /^\d+$/.test(desktop.tryRun("copyq", ["count"]).trim()), "copyq server");
  await ownClipboard(desktop, contents);
  const script = path.join(desktop.home, "retake-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  await waitUntil(() => replies("settings").includes("listening"), "settings page listening");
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

test("an application that takes CLIPBOARD back when activated leaves the user's clipboard theirs", async () => {
  const retaker = startHelper(desktop, "fault-app", [], "pipe");
  const id = (await retaker.line("ready ")).split(" ")[1];
  retaker.child.stdin.write("retake\n");
  const other = startHelper(desktop, "gtk-text-window", ["Elsewhere", "another window", "0", "7"]);
  await other.line("ready");
  const otherId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Elsewhere$"]).trim(), "the other window");
  await activate(id);
  await sleep(300);
  const kept = copyqCount();
  const retakes = () => retaker.lines.filter((line) => line.startsWith("did retake ")).length;

  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => activity().length > 0, "the read's activity line", 20000);
  assert.deepEqual(activity(), ["activity: Opened with the shortcut."]);
  await waitUntil(() => shows().length > 0, "the shown text");
  assert.deepEqual(shows(), ["shown: copy 1"]);
  // The player closes and hands the focus back: the application takes its
  // copy back at once.
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => activeWindow() === id, "the focus back in the application");
  await waitUntil(() => retakes() >= 1, "the application took its copy back");
  await sleep(500);
  sameClipboard(assert, desktop, contents);
  assert.equal(copyqCount(), kept, "copyq's history unchanged");

  // And at every activation after.
  for (let round = 0; round < 2; round++) {
    const before = retakes();
    await activate(otherId);
    await activate(id);
    await waitUntil(() => retakes() > before, "the application took its copy back again");
    await sleep(500);
    sameClipboard(assert, desktop, contents);
    assert.equal(copyqCount(), kept, "copyq's history unchanged");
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
