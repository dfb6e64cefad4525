// Reads in a row on a desktop where nothing owns the clipboard: each one
// reads the selection, none says there is nothing selected.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
const title = "Read repeat";
const selected = "words to read twice";

const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
  corvanthBridge.invoke("app_names", { programs: ["listening"] });
}
`;

function bridgeLines(page, command) {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
}
const activity = () =>
  bridgeLines("settings", "app_names")
    .map((reply) => reply.ok[0])
    .filter((line) => line?.startsWith("activity: "));
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "read-repeat-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  // The settings page listens for activity once it has loaded.
  await waitUntil(() => bridgeLines("settings", "app_names").some((reply) => reply.ok[0] === "listening"), "settings page listening");
  const textWindow = startHelper(desktop, "gtk-text-window", [title, `Here are ${selected} now`, "9", String(9 + selected.length)]);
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

// xdotool lets go of Ctrl and Alt before S, as many people do: the copy
// must wait for S too, or the key grab keeps it from the text window.
test("with nothing owning the clipboard, five reads in a row all read", async () => {
  assert.equal(desktop.tryRun("xclip", ["-selection", "clipboard", "-o"]), "", "no clipboard owner to start with");
  const textId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), "text window");
  for (let read = 1; read <= 5; read++) {
    desktop.run("xdotool", ["windowactivate", "--sync", textId]);
    await waitUntil(() => activeWindow() === textId, "text window active");
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => activity().length >= read, `read ${read} logged`);
    // The line comes as the text is handed to the player, which takes the
    // focus once its page has drawn the text: as a person would, the next
    // read goes back to the text window once the card is up in front, not
    // while it may still come forward over the next read's copy.
    const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), `read ${read} shown`);
    await waitUntil(() => activeWindow() === player.id, `read ${read} in front`);
  }
  assert.deepEqual(activity(), Array(5).fill("activity: Opened with the shortcut."));
  assert.equal(app.exit, null);
});
