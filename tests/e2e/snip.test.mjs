// The screen snip end to end on two RandR monitors of different sizes: the
// grab shortcut freezes each monitor into an overlay of its own (its pixels
// are the screen's, dimmed), a box drawn over rendered text shows the card
// and then the player with the text the development service read in the
// picture (tesseract), and Esc cancels a second snip.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, startDevService } from "./devservice.mjs";

// Monitor 0: 1600 x 1000 at the origin; monitor 1: 960 x 720 beside it.
const desktop = new Desktop({ screen: "2560x1080", monitors: [[1600, 1000, 0, 0], [960, 720, 1600, 0]] });
let service;
let app;

const signInAndWatch = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
}
if (location.pathname === "/card.html") {
  corvanthBridge.listen("card:picture", (generation) => corvanthBridge.invoke("app_names", { programs: ["CARD " + generation] }));
}
if (location.pathname === "/player.html") {
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") corvanthBridge.invoke("app_names", { programs: ["SNIPPED " + message.text] });
  });
}
`;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  const config = path.join(desktop.home, "config", "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "player.json"), JSON.stringify({ listenPlayerEnabled: true }));
  const late = path.join(desktop.home, "late.js");
  writeFileSync(late, signInAndWatch);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: late });
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  assert.equal((await fetch(location)).status, 200);
  await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
});

stopAtEnd(desktop, () => app, () => service?.stop());

// An xterm of one colour showing a line of large text, at a place on the screen.
function xterm(title, geometry, background, text) {
  desktop.spawn("xterm", ["-T", title, "-geometry", geometry, "-fa", "DejaVu Sans Mono", "-fs", "22", "-bg", background,
    "-fg", "black", "-e", "sh", "-c", `printf '%s' '${text}'; sleep 600`]);
  return waitUntil(() => desktop.tryRun("xdotool", ["search", "--onlyvisible", "--name", `^${title}$`]).trim(), title);
}

function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const number = (label) => Number(new RegExp(`${label}:\\s+(-?\\d+)`).exec(info)[1]);
  return [number("Absolute upper-left X"), number("Absolute upper-left Y"), number("Width"), number("Height")];
}

function shot(name) {
  const file = path.join(desktop.home, `${name}.png`);
  desktop.run("import", ["-window", "root", file]);
  return file;
}

// [red, green, blue] of one pixel of a picture file.
function pixel(file, x, y) {
  const text = execFileSync("convert", [file, "-format", `%[fx:int(255*p{${x},${y}}.r)],%[fx:int(255*p{${x},${y}}.g)],%[fx:int(255*p{${x},${y}}.b)]`, "info:"], { encoding: "utf8" });
  return text.split(",").map(Number);
}

// What the overlay's dimming makes of a colour: rgba(4, 8, 22, .45) over it.
const dimmed = (rgb) => rgb.map((c, i) => c * 0.55 + [4, 8, 22][i] * 0.45);

// An overlay window by its label (they are titled "Corvanth screen snip").
function overlay(label) {
  for (const id of desktop.tryRun("xdotool", ["search", "--name", "^Corvanth screen snip$"]).split("\n").filter(Boolean)) {
    if (!desktop.tryRun("xprop", ["-id", id, "WM_WINDOW_ROLE"]).includes(`"${label}"`)) continue;
    return { id, mapped: /Map State: IsViewable/.test(desktop.tryRun("xwininfo", ["-id", id])) };
  }
  return null;
}

const bridgeLines = (from, window, command) =>
  app.lines.slice(from).filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${window} ${command} `));

async function openSnip() {
  const from = app.lines.length;
  desktop.run("xdotool", ["key", "ctrl+alt+g"]);
  await waitUntil(() => bridgeLines(from, "snip-0", "snip_ready").length > 0 && bridgeLines(from, "snip-1", "snip_ready").length > 0,
    "both overlays showing their pictures", 20000);
  // Each overlay is shown once its page has the picture.
  await waitUntil(() => ["snip-0", "snip-1"].every((label) => overlay(label)?.mapped), "both overlays shown");
  return from;
}

test("the grab shortcut freezes each monitor into its own overlay", async () => {
  await xterm("snip words", "24x2+120+140", "white", "READ THESE WORDS");
  await xterm("snip red", "12x3+1800+300", "red", "");
  await new Promise((resolve) => setTimeout(resolve, 500));
  const before = shot("before");
  await openSnip();
  // Each overlay covers its own monitor.
  const places = ["snip-0", "snip-1"].map((label) => {
    const found = overlay(label);
    assert.equal(found?.mapped, true, `${label} mapped`);
    return geometry(found.id);
  });
  assert.deepEqual(places, [[0, 0, 1600, 1000], [1600, 0, 960, 720]]);

  await new Promise((resolve) => setTimeout(resolve, 300));
  const after = shot("after");
  // Points away from the hint chip: the white xterm on monitor 0, the red one
  // on monitor 1, and the root's black on each.
  for (const [x, y] of [[200, 170], [1850, 330], [1000, 800], [2400, 600]]) {
    const want = dimmed(pixel(before, x, y));
    const got = pixel(after, x, y);
    got.forEach((c, i) => assert.ok(Math.abs(c - want[i]) <= 4, `(${x}, ${y}): ${got} for ${want}`));
  }
});

test("a box drawn over rendered text shows the card, then the player with the text read from it", async () => {
  const from = app.lines.length;
  const words = geometry(desktop.tryRun("xdotool", ["search", "--onlyvisible", "--name", "^snip words$"]).trim());
  const [x, y, width, height] = words;
  desktop.run("xdotool", ["mousemove", String(x + 2), String(y + 2), "mousedown", "1"]);
  desktop.run("xdotool", ["mousemove", String(x + width / 2), String(y + height / 2)]);
  desktop.run("xdotool", ["mousemove", String(x + width - 2), String(y + height - 2), "mouseup", "1"]);
  const ready = await waitUntil(() => app.lines.slice(from).find((line) => line.startsWith("CORVANTH_SNIP Picture ready: ")), "the picture", 20000);
  assert.match(ready, /^CORVANTH_SNIP Picture ready: \d+×\d+ pixels, \d+ KB\. Screen frozen in \d+ ms, shown in \d+ ms, cropped in \d+ ms\.$/);
  await waitUntil(() => app.lines.slice(from).some((line) => /app_names \{"ok":\["CARD \d+"\]\}/.test(line)), "the card with the picture");
  await waitUntil(() => ["snip-0", "snip-1"].every((label) => overlay(label)?.mapped === false), "the overlays hidden");
  const shown = await waitUntil(() => app.lines.slice(from).find((line) => line.includes('app_names {"ok":["SNIPPED ')), "the text in the player", 30000);
  assert.match(shown, /READ THESE WORDS/);
  await waitUntil(() => desktop.windowByLabel("player")?.mapped, "the player");
  await waitUntil(() => desktop.windowByLabel("card")?.mapped === false, "the card gone");
  assert.ok(app.lines.slice(from).some((line) => /^CORVANTH_SNIP Text read: \d+ characters$/.test(line)));
});

test("Esc cancels a second snip", async () => {
  const from = await openSnip();
  desktop.run("xdotool", ["key", "Escape"]);
  await waitUntil(() => ["snip-0", "snip-1"].every((label) => overlay(label)?.mapped === false), "the overlays hidden");
  assert.equal(app.lines.slice(from).filter((line) => line.startsWith("CORVANTH_SNIP Picture ready")).length, 0);
});
