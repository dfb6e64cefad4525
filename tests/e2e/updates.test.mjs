// Signed updates and the minimum version, end to end against the
// development service: a copy of the program (never the build's own file)
// learns that it is below the minimum, refuses an update whose signature was
// tampered with and keeps running, stops the read, Ask and grab shortcuts
// with the required-update card, names it in the tray, and downloads the signed newer
// build (corvanth-next, 1.0.8) when Update now is pressed on the card,
// swaps it in over itself and starts again as the new version.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { copyFileSync, readFileSync, readdirSync, writeFileSync, mkdirSync, statSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, gdbus, root, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startDevService } from "./devservice.mjs";

const next = path.join(root, "build/src/corvanth-next");
const desktop = new Desktop();
let service;
let app;
let folder;
let copy;

stopAtEnd(desktop, () => app, () => service?.stop());

// The settings page tells the test its update status at load and every activity line.
const pageScript = `
if (location.pathname === "/index.html") {
  const echo = (text) => corvanthBridge.invoke("app_names", { programs: [text] });
  corvanthBridge.listen("activity", (entry) => echo("activity: " + entry.message));
  corvanthBridge.invoke("update_status").then((status) => echo("status: " + JSON.stringify(status)));
}
`;

const echoed = (prefix) =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings app_names "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE settings app_names ".length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith(prefix))
    .map((text) => text.slice(prefix.length));

async function control(body) {
  const answer = await service.control(body ? "POST" : "GET", "updates", body);
  assert.equal(answer.status, 200, await answer.clone().text());
  return answer.json();
}

// The tray item's bus name and its menu's object path, and the menu's items.
function trayMenu() {
  const names = /\[(.*)\]/.exec(gdbus(desktop, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.ListNames"))[1]
    .match(/':[0-9.]+'/g).map((n) => n.slice(1, -1));
  for (const name of names) {
    const tree = desktop.tryRun("gdbus", ["introspect", "--session", "--dest", name, "--object-path", "/org/ayatana/NotificationItem", "--recurse"]);
    const menu = /node (\/org\/ayatana\/NotificationItem\/[^ ]+\/Menu) /.exec(tree)?.[1];
    if (menu) return { name, menu };
  }
  return null;
}
function trayItems(tray) {
  const layout = gdbus(desktop, tray.name, tray.menu, "com.canonical.dbusmenu.GetLayout", "0", "-1", "[]");
  return [...layout.matchAll(/\((\d+), \{[^}]*'label': <'([^']*)'>/g)].map((m) => ({ id: m[1], label: m[2] }));
}

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  folder = path.join(desktop.home, "installed");
  mkdirSync(folder);
  copy = path.join(folder, "corvanth");
  copyFileSync(path.join(root, "build/src/corvanth"), copy);
});

test("below the minimum: a tampered update is refused, the actions are stopped, and Update now swaps in the signed newer version", async () => {
  const { publicKey } = await control({ minimumVersion: "1.0.8", offer: { version: "1.0.8", file: next, tamper: "signature" } });
  const script = path.join(desktop.home, "updates-page.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram(
    {
      ...service.env,
      CORVANTH_TEST_INJECT_SCRIPT: script,
      CORVANTH_UPDATE_PUBLIC_KEY: publicKey,
      CORVANTH_UPDATE_MANIFEST_URL: `${service.base}/desktop/latest.json`,
    },
    copy,
  );
  const original = statSync(copy);

  // The first check comes 10 s after start; the required run follows 5 s later.
  await waitUntil(() => app.lines.includes("CORVANTH_UPDATE required: 1.0.7 is below the minimum"), "the requirement", 40000);
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_UPDATE download failed: ")), "the refused download", 60000);
  const failure = app.lines.find((line) => line.startsWith("CORVANTH_UPDATE download failed: "));
  assert.match(failure, /signature/);
  assert.ok(app.lines.some((line) => line.startsWith("CORVANTH_ERROR ") && line.includes("update_signature")), "one report");
  assert.equal(app.exit, null, "the program keeps running");
  assert.equal(statSync(copy).ino, original.ino, "the running program's file is untouched");
  assert.deepEqual(readdirSync(folder), ["corvanth"], "nothing of the refused download stays");

  // Read, Ask and grab are stopped, each with the line that says why.
  const tray = await waitUntil(() => trayMenu(), "the tray menu");
  await waitUntil(() => trayItems(tray).some((item) => item.label === "Update now (required)"), "the required tray item");
  const before = echoed("activity: ").length;
  for (const combo of ["ctrl+alt+s", "ctrl+alt+a", "ctrl+alt+g"]) desktop.run("xdotool", ["key", combo]);
  await waitUntil(() => echoed("activity: ").slice(before).filter((m) => m === "Corvanth needs an update.").length === 3, "three stopped actions");
  assert.deepEqual(echoed("activity: ").slice(before), Array(3).fill("Corvanth needs an update."));

  // Each stopped action showed the card with the notice instead; its button has the keyboard.
  await waitUntil(() => desktop.windowByLabel("card")?.mapped, "the required-update card");

  // The good update, and the person presses Update now on the card.
  await control({ offer: { version: "1.0.8", file: next } });
  const runsBefore = app.out.filter((line) => line.startsWith("Corvanth is running")).length;
  // The card takes the keyboard when it shows; the window manager may still be
  // handing it over, so the press is made once the card is the active window.
  const pressed = () => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE card update_now "));
  for (let attempt = 0; attempt < 5 && !pressed(); attempt += 1) {
    const shown = desktop.windowByLabel("card");
    if (!shown?.mapped) desktop.run("xdotool", ["key", "ctrl+alt+s"]);  // a stopped action shows it again
    const id = (await waitUntil(() => desktop.windowByLabel("card")?.mapped && desktop.windowByLabel("card"), "the card")).id;
    desktop.tryRun("xdotool", ["windowactivate", "--sync", id]);
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === id, "the card active", 5000).catch(() => {});
    await sleep(300);
    desktop.run("xdotool", ["key", "Return"]);
    await waitUntil(pressed, "Update now on the card", 3000).catch(() => {});
  }
  assert.ok(pressed(), "Update now on the card");

  // The same process starts again as the new program, in the same place.
  await waitUntil(() => app.out.filter((line) => line.startsWith("Corvanth is running")).length > runsBefore, "the restart", 60000);
  const status = await waitUntil(() => echoed("status: ").map((text) => JSON.parse(text)).find((s) => s.version === "1.0.8"), "the new version's status", 30000);
  assert.equal(status.required, null, "1.0.8 meets the minimum");
  assert.equal(app.exit, null);
  assert.deepEqual(readFileSync(copy), readFileSync(next), "the new executable took the old one's place");
  assert.notEqual(statSync(copy).ino, original.ino, "the old file is gone");
  assert.deepEqual(readdirSync(folder), ["corvanth"], "no update file is left beside it");
  assert.ok(!app.lines.some((line) => line.startsWith("CORVANTH_UPDATE install failed")));
});
