// The read shortcut against a real GTK text window: the player window opens
// on screen with exactly the selected text in its page, and the user's
// clipboard is the same afterwards, byte for byte.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, echoed, waitUntil } from "./desktop.mjs";
import { earlyScript } from "./player-probe.mjs";
import { ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
let owner;
const contents = userContents();

before(async () => {
  await desktop.start();
  owner = await ownClipboard(desktop, contents);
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

// In the player page: once the host has handed a show's text to the card,
// that text goes back through the bridge log as an app_names call.
const pageScript = `
if (location.pathname === "/player.html") {
  // The test waits for this before pressing: a show sent before the page has
  // loaded reaches nobody.
  window.addEventListener("load", () => corvanthBridge.invoke("app_names", { programs: ["loaded"] }));
  let shown = null;
  // Injected at the end of parsing, which may come before the deferred host script.
  const hook = () => KeltoHost.onMessage((message) => { if (message.type === "KELTO_SHOW_TEXT") shown = message.text; });
  if (window.KeltoHost) hook(); else document.addEventListener("DOMContentLoaded", hook);
  corvanthBridge.listen("player:show", (show) => {
    setTimeout(() => {
      corvanthBridge.invoke("app_names", { programs: [JSON.stringify({ shown, selection: show.selection, app: show.app })] });
    }, 0);
  });
}
`;

function playerReports() {
  const prefix = "CORVANTH_TEST_BRIDGE player app_names ";
  return app.lines
    .filter((line) => line.startsWith(prefix))
    .map((line) => JSON.parse(line.slice(prefix.length)).ok[0])
    .filter((text) => text !== "loaded")
    .map((text) => JSON.parse(text));
}

function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const number = (name) => Number(new RegExp(`${name}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: number("Absolute upper-left X"), y: number("Absolute upper-left Y"), width: number("Width"), height: number("Height") };
}

test("Ctrl+Alt+S opens the player on the selected text and leaves the clipboard as it was", async () => {
  const script = path.join(desktop.home, "player-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE player app_names {"ok":["loaded"]}'), "player page loaded", 30000);

  const selected = "quick brown \u00e9t\u00e9 \u2014 fox";
  const title = "Read me";
  const window = startHelper(desktop, "gtk-text-window", [title, `The ${selected} jumps`, "4", String(4 + [...selected].length)]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, "text window active");

  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  const report = await waitUntil(() => playerReports()[0], "the player page drew the text");
  assert.deepEqual(report, { shown: selected, selection: 1, app: "gtk-text-window" });

  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "player mapped");
  const [screenWidth, screenHeight] = desktop.run("xdotool", ["getdisplaygeometry"]).trim().split(/\s+/).map(Number);
  const box = geometry(player.id);
  assert.ok(box.x >= 0 && box.y >= 0 && box.x < screenWidth && box.y < screenHeight, `on screen: ${JSON.stringify(box)}`);
  assert.ok(box.width > 0 && box.height > 0);

  sameClipboard(assert, desktop, contents);
  window.child.kill();
  assert.equal(app.exit, null);
});

test("Esc closes the player at once on every show, the third included", async () => {
  // The program of the test above is still running, its page loaded.
  const title = "Esc me";
  const window = startHelper(desktop, "gtk-text-window", [title, "Close the card with one key", "0", "9"]);
  await window.line("ready");
  const textWindow = desktop.run("xdotool", ["search", "--name", `^${title}$`]).trim().split("\n")[0];
  for (let show = 1; show <= 3; show++) {
    desktop.run("xdotool", ["windowactivate", "--sync", textWindow]);
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === textWindow, "text window active");
    const before = playerReports().length;
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    await waitUntil(() => playerReports().length > before, `show ${show} drew its text`);
    const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), `show ${show} mapped`);
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === player.id, `show ${show} in front`);
    await sleep(300);  // as a person reads before pressing
    desktop.run("xdotool", ["key", "Escape"]);
    // One Esc only: a press the page never heard leaves the card up.
    await waitUntil(() => !desktop.windowByLabel("player")?.mapped, `show ${show} closed by its first Esc`, 5000);
  }
  window.child.kill();
});

test("a new long text opens at its top, though the last one was scrolled to its end and closed", async () => {
  if (app && app.exit === null) {
    app.child.kill("SIGTERM");
    await app.exited;
  }
  const early = path.join(desktop.home, "scroll-early.js");
  writeFileSync(early, earlyScript);
  // After each show, two frames on: where the text stands and whether its
  // first word is in sight. F8 in the page shows the whole text scrolled to
  // its end, as a long reading leaves it, and closes the card.
  const script = path.join(desktop.home, "scroll-script.js");
  writeFileSync(script, `
if (location.pathname === "/player.html") {
  window.addEventListener("load", () => corvanthBridge.invoke("app_names", { programs: ["loaded"] }));
  const find = (selector) => (window.__corvanthShadows || []).map((root) => root.querySelector(selector)).find(Boolean);
  const say = (value) => corvanthBridge.invoke("app_names", { programs: ["SCROLL " + JSON.stringify(value)] });
  corvanthBridge.listen("player:show", () => {
    requestAnimationFrame(() => requestAnimationFrame(() => {
      const text = find(".text");
      const first = find(".word");
      const a = text.getBoundingClientRect();
      const b = first.getBoundingClientRect();
      say({ first: first.textContent, top: text.scrollTop, inside: b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5 });
    }));
  });
  document.addEventListener("keydown", (event) => {
    if (event.key !== "F8") return;
    find(".more-text").click();
    const text = find(".text");
    text.scrollTop = text.scrollHeight;
    say({ scrolled: text.scrollTop });
    find(".close").click();
  }, true);
}
`);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE player app_names {"ok":["loaded"]}'), "player page loaded", 30000);

  const long = (word) => Array.from({ length: 150 }, (_, i) => `${word}${i}`).join(" ");
  const read = async (title, text) => {
    const window = startHelper(desktop, "gtk-text-window", [title, text, "0", String(text.length)]);
    await window.line("ready");
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, `${title} active`);
    const before = echoed(app, "player", "SCROLL").length;
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    const shown = await waitUntil(() => echoed(app, "player", "SCROLL").slice(before).find((r) => "first" in r), `${title} shown`);
    const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), `${title}: player mapped`);
    return { window, shown, player };
  };

  const first = await read("First long text", long("alpha"));
  assert.deepEqual(first.shown, { first: "alpha0", top: 0, inside: true });
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === first.player.id, "the player in front");
  desktop.run("xdotool", ["key", "F8"]);
  const scrolled = await waitUntil(() => echoed(app, "player", "SCROLL").find((r) => "scrolled" in r), "the text scrolled to its end");
  assert.ok(scrolled.scrolled > 100, `scrolled by ${scrolled.scrolled} px`);
  await waitUntil(() => !desktop.windowByLabel("player")?.mapped, "the card closed");
  first.window.child.kill();

  const second = await read("Second long text", long("beta"));
  assert.deepEqual(second.shown, { first: "beta0", top: 0, inside: true }, "the new text at its top, its first word in sight");
  second.window.child.kill();
});

test("at scale 2 the player is sized in device pixels: 800 x 1280 before its first fit, then twice its page, the card whole", async () => {
  if (app && app.exit === null) {
    app.child.kill("SIGTERM");
    await app.exited;
  }
  const early = path.join(desktop.home, "scale-early.js");
  writeFileSync(early, earlyScript);
  // After each show's fit, the page's own size and its card's box (logical pixels).
  const script = path.join(desktop.home, "scale-script.js");
  writeFileSync(script, `
if (location.pathname === "/player.html") {
  window.addEventListener("load", () => corvanthBridge.invoke("app_names", { programs: ["loaded"] }));
  window.addEventListener("resize", () => {
    const card = (window.__corvanthShadows || []).map((root) => root.querySelector(".card")).find(Boolean);
    if (!card) return;
    const box = card.getBoundingClientRect();
    corvanthBridge.invoke("app_names", { programs: ["SIZE " + JSON.stringify({ inner: [innerWidth, innerHeight], right: box.right, bottom: box.bottom })] });
  });
}
`);
  app = desktop.startProgram({ GDK_SCALE: "2", CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE player app_names {"ok":["loaded"]}'), "player page loaded", 30000);
  const made = desktop.windowByLabel("player");
  assert.deepEqual([made.width, made.height], [800, 1280], "the player's 400 x 640 logical pixels, at scale 2");

  const title = "Scaled";
  const window = startHelper(desktop, "gtk-text-window", [title, "A card measured at twice the pixels, whole", "0", "41"]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === title, "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "player mapped");
  const size = await waitUntil(() => echoed(app, "player", "SIZE").at(-1), "the page measured its new size");
  await waitUntil(() => {
    const now = desktop.windowByLabel("player");
    return now.width === size.inner[0] * 2 && now.height === size.inner[1] * 2;
  }, `the window at twice the page's ${size.inner.join(" x ")}`, 5000);
  assert.ok(size.right <= size.inner[0] && size.bottom <= size.inner[1], `the card inside the page: ${JSON.stringify(size)}`);
  // On the screen: below the card's bottom edge the window shows only its
  // margin, one colour; a card cut short would reach the last row.
  const shot = path.join(desktop.home, "scaled.png");
  desktop.run("import", ["-window", player.id, shot]);
  const margin = desktop.run("convert", [shot, "-crop", `${player.width}x4+0+${player.height - 4}`, "+repage", "-format", "%[fx:standard_deviation]", "info:"]);
  assert.equal(Number(margin), 0, "the last rows are the margin alone");
  const card = desktop.run("convert", [shot, "-crop", `${player.width}x${Math.floor(size.bottom * 2) - 40}+0+40`, "+repage", "-format", "%[fx:standard_deviation]", "info:"]);
  assert.ok(Number(card) > 0.05, "the card above it has its content");
  window.child.kill();
});
