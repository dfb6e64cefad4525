// The terminal Corvanth runs in stays free of GTK's and the accessibility
// bridge's complaints along the road a newcomer walks: a start on a desktop
// with an XEMBED tray (tint2, which must draw the icon) and the
// accessibility bus on, and a Grab whose box is drawn over the snip overlay
// (the selection watcher sees that drag like any other, in our own window).
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop({ accessibility: true });
let app;

// GLib's warnings and criticals, whoever raised them ("Gdk-CRITICAL **: …",
// "** (corvanth:123): CRITICAL **: …"), from the line numbered `from` on.
const complaints = (from = 0) => app.lines.slice(from).filter((line) => / \*\*: /.test(line) && /CRITICAL|WARNING/.test(line));

before(async () => {
  await desktop.start();
  desktop.spawn("tint2", []);
  await waitUntil(() => desktop.tryRun("xdotool", ["search", "--class", "tint2"]).trim(), "the tray", 15000);
  // Its system tray takes icons once the panel is up.
  await new Promise((resolve) => setTimeout(resolve, 1000));
});

stopAtEnd(desktop, () => app);

test("a start with a tray says nothing on the terminal but its start-up line, and the tray draws its icon", async () => {
  app = desktop.startProgram({ CORVANTH_TEST_WATCH_LOG: "1" });
  await waitUntil(() => app.out.some((line) => line.startsWith("Corvanth is running")), "the start-up line", 30000);
  assert.match(app.out.join("\n"), /its icon is in the tray/);
  await waitUntil(() => desktop.windowByLabel("settings")?.mapped, "the settings window", 15000);
  // The tray docks the icon and sizes it after the start-up line.
  await new Promise((resolve) => setTimeout(resolve, 2000));
  assert.deepEqual(complaints(), []);
  // The icon as the tray shows it (GTK's XEMBED icon, named after the
  // item's id): a picture, not one colour (an SVG that could not be drawn
  // leaves an empty square).
  const icon = desktop.tryRun("xdotool", ["search", "--classname", "^app\\.corvanth\\.desktop$"]).trim().split("\n")[0];
  assert.ok(icon, "the tray icon's window");
  const picture = execFileSync("import", ["-window", icon, "png:-"], { env: desktop.env, timeout: 10000 });
  const colours = Number(execFileSync("convert", ["png:-", "-format", "%k", "info:"], { input: picture, timeout: 10000 }).toString());
  assert.ok(colours > 1, `the tray icon has ${colours} colour`);
});

test("a Grab, its box drawn over the overlay, says nothing on the terminal", async () => {
  const text = startHelper(desktop, "gtk-text-window", ["Grab here", "Some words to grab from the screen", "0", "0"]);
  await text.line("ready");
  // The overlay's page has loaded: a Grab on a machine so busy that the page
  // would load more than 5 s after it is closed by the snip's watchdog.
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE snip-0 snip_current ")), "the overlay's page", 30000);
  const from = app.lines.length;
  desktop.run("xdotool", ["key", "ctrl+alt+g"]);
  await waitUntil(() => desktop.tryRun("xdotool", ["search", "--onlyvisible", "--name", "^Corvanth screen snip$"]).trim(), "the overlay", 20000);
  await waitUntil(() => app.lines.slice(from).some((line) => line.startsWith("CORVANTH_TEST_BRIDGE snip-0 snip_ready ")), "the overlay's picture", 20000);
  desktop.run("xdotool", ["mousemove", "300", "300", "mousedown", "1"]);
  for (let step = 1; step <= 10; step++) desktop.run("xdotool", ["mousemove", String(300 + step * 30), String(300 + step * 15)]);
  desktop.run("xdotool", ["mouseup", "1"]);
  await waitUntil(() => app.lines.slice(from).some((line) => line.startsWith("CORVANTH_SNIP Picture ready: ")), "the picture", 20000);
  // The watcher's look at the drag, over the overlay, has ended.
  await waitUntil(() => app.lines.slice(from).some((line) => line.startsWith("CORVANTH_TEST_WATCH read-done ")), "the watcher's read", 10000);
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.deepEqual(complaints(from), []);
  text.child.kill();
});
