// The read road end to end, against a real GTK text window: the read
// shortcut moved through the bridge takes effect at once (the new keys read,
// the old ones do nothing), and closing the player from its page hides it and
// hands the focus back to the window the text came from.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { ownClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
let textWindow;
const title = "Read road";
const selected = "the selected words";

// The settings page moves read to Ctrl+Alt+R once loaded and passes every
// activity line on as an app_names call. The player page reports each show's
// text, as its host handed it to the card, the same way, and closes itself when F9 is pressed in it, as
// its close button would.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
  corvanthBridge.invoke("change_shortcut", {
    purpose: "read",
    pressed: { code: "KeyR", keyCode: 82, ctrl: true, alt: true, shift: false, meta: false },
    anyway: false,
  });
}
if (location.pathname === "/player.html") {
  let shown = null;
  KeltoHost.onMessage((message) => { if (message.type === "KELTO_SHOW_TEXT") shown = message.text; });
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => {
      corvanthBridge.invoke("app_names", { programs: ["shown: " + shown] });
    }, 0);
  });
  document.addEventListener("keydown", (event) => {
    if (event.key === "F9") corvanthBridge.invoke("player_closed", { pressedElsewhere: false });
  });
}
`;

function bridgeLines(page, command) {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
}

// What the pages passed on: activity lines from settings, drawn texts from the player.
const activity = () => bridgeLines("settings", "app_names").map((reply) => reply.ok[0]);
const shows = () => bridgeLines("player", "app_names").map((reply) => reply.ok[0]);
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();

before(async () => {
  await desktop.start();
  // The user's clipboard has an owner, as on a real desktop.
  await ownClipboard(desktop, userContents());
  const script = path.join(desktop.home, "read-road-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  textWindow = startHelper(desktop, "gtk-text-window", [title, `Here are ${selected} to read`, "9", String(9 + selected.length)]);
  await textWindow.line("ready");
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

test("read moved to Ctrl+Alt+R through the bridge: the new keys read, the old ones do nothing", async () => {
  await waitUntil(() => bridgeLines("settings", "change_shortcut").length > 0, "change_shortcut reply");
  assert.deepEqual(bridgeLines("settings", "change_shortcut")[0], { ok: { outcome: "saved" } });
  const textId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), "text window");
  await waitUntil(() => activeWindow() === textId, "text window active");

  // The old keys first, then the new: reads run one at a time in press order,
  // so a read of the old keys would be logged and shown before the new one's.
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => shows().length > 0, "the player page drew the text");
  await waitUntil(() => desktop.windowByLabel("player")?.mapped, "player mapped");
  // A late read of the old keys would have had this long to show up.
  await sleep(1500);
  assert.deepEqual(shows(), [`shown: ${selected}`]);
  assert.deepEqual(activity(), ["activity: Opened with the shortcut."]);

  // Ctrl+Alt+S is free again: another client can take it.
  const grabber = startHelper(desktop, "key_grabber", ["ctrl+alt", "s"], "pipe");
  assert.equal(await grabber.line(/^(held|taken)$/), "held");
  grabber.child.stdin.end();
  await grabber.ended;
  assert.equal(app.exit, null);
});

test("closing the player from its page hides it and gives the focus back to the text window", async () => {
  const textId = desktop.run("xdotool", ["search", "--name", `^${title}$`]).trim();
  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "player shown");
  await waitUntil(() => activeWindow() === player.id, "player focused");

  desktop.run("xdotool", ["key", "F9"]);
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => activeWindow() === textId, "text window active again");
  const closed = await waitUntil(() => bridgeLines("player", "player_closed")[0], "player_closed answer");
  assert.ok("ok" in closed && !("error" in closed), JSON.stringify(closed));

  // The road works again after the close: the next read shows the player anew.
  const before = shows().length;
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => shows().length > before && desktop.windowByLabel("player")?.mapped, "player shown again");
  assert.equal(shows().at(-1), `shown: ${selected}`);
  assert.equal(app.exit, null);
});

// A terminal's selection still standing is read by the moved shortcut after
// the person went to another window and came back by the keyboard (as after
// recording the shortcut); a click back into the terminal may have taken it
// away, and it is not read.
test("the moved shortcut reads a terminal's standing selection after a visit elsewhere, not after a click back into it", async () => {
  const textId = desktop.run("xdotool", ["search", "--name", `^${title}$`]).trim();
  desktop.spawn("xterm", ["-title", "Road term", "-geometry", "60x10-0-0", "-e", "sh", "-c", "echo alpha bravo charlie; sleep 600"]);
  const term = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Road term$"]).trim(), "xterm", 30000);
  const switchTo = async (id) => {
    desktop.run("xdotool", ["windowactivate", "--sync", id]);
    await waitUntil(() => activeWindow() === id, `window ${id} active`);
  };
  await switchTo(term);
  await sleep(500);
  // "alpha" by a double click on the first line.
  desktop.run("xdotool", ["mousemove", "--window", term, "12", "7", "click", "--repeat", "2", "--delay", "80", "1"]);
  await waitUntil(() => desktop.tryRun("xclip", ["-o", "-selection", "primary"]) === "alpha", "xterm owns PRIMARY");
  await switchTo(textId);
  await switchTo(term);
  desktop.run("xdotool", ["mousemove", "100", "900"]);  // the player shows by the pointer, off the terminal
  const before = shows().length;
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => shows().length > before, "the player page drew the text");
  assert.equal(shows().at(-1), "shown: alpha");

  // Away again, and back by a click in the terminal below its text.
  await switchTo(textId);
  desktop.run("xdotool", ["mousemove", "--window", term, "200", "100", "click", "1"]);
  await waitUntil(() => activeWindow() === term, "the click made the terminal active");
  await sleep(300);
  const lines = activity().length;
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => activity().length > lines, "the read's activity line");
  assert.equal(activity().at(-1), "activity: Select some text first, then press Ctrl+Alt+R.");
  assert.equal(shows().length, before + 1, "nothing more shown");
});
