// The program started for reads by shortcut, as the read tests watch it:
// the settings page passes every activity line on, and the player page
// reports each text it shows and closes itself a moment after, as a person
// who read it would.
import { writeFileSync } from "node:fs";
import path from "node:path";
import { waitUntil } from "./desktop.mjs";

const pageScript = (closeAfterMs) => `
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
      setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), ${closeAfterMs});
    }, 0);
  });
}
`;

// Starts the program once its settings page listens; `activity()` and
// `shows()` answer the lines so far.
// `binary` runs another build (benches compare two).
export async function startReader(desktop, { closeAfterMs = 800, env = {}, binary } = {}) {
  const script = path.join(desktop.home, "shortcut-reads-script.js");
  writeFileSync(script, pageScript(closeAfterMs));
  const app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script, ...env }, binary);
  const replies = (page) => {
    const prefix = `CORVANTH_TEST_BRIDGE ${page} app_names `;
    return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)).ok[0]);
  };
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  await waitUntil(() => replies("settings").includes("listening"), "settings page listening");
  return {
    app,
    activity: () => replies("settings").filter((line) => line.startsWith("activity: ")),
    shows: () => replies("player").filter((line) => line.startsWith("shown: ")),
  };
}

export const activeWindow = (desktop) => desktop.tryRun("xdotool", ["getactivewindow"]).trim();

export async function activate(desktop, id) {
  desktop.tryRun("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => activeWindow(desktop) === id, `window ${id} active`);
}

// For afterEach: a failed test leaves a screenshot and the program's stderr.
export function showFailure(desktop, t, app) {
  if (t.passed !== false && !t.error) return;
  const shot = desktop.screenshot(t.name);
  console.log(`screenshot: ${shot}${app ? `\n--- program stderr ---\n${app.lines.join("\n")}` : ""}`);
}
