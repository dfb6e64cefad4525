// Without a compositor the player window is cut to what its card draws: when
// the card shrinks (a reading ends and its playing strip goes) and when it
// grows (an answer to a question), no pixel of the window shows the black of
// a clear pixel and the outline is the card's own box, neither taller nor cut
// short, at scale 1 and at scale 2. Each scale has a desktop of its own (a
// plain ground, so black is never what lies beneath), the development
// service, a sound server for the voice, and a sign-in.
import { test, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { approveSignIn, signInScript, startDevService } from "./devservice.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { cardHelpers, earlyScript, probeReports } from "./player-probe.mjs";

let running = null;  // { desktop, service, app } of the test under way

after(async () => {
  if (running) await stop(running);
});

// A failed test leaves no desktop behind for the next one.
afterEach(async (t) => {
  if (!running) return;
  if (t.passed === false || t.error) {
    const shot = running.desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}\n--- program stderr ---\n${running.app?.lines.join("\n")}`);
  }
  await stop(running);
});

async function stop(parts) {
  if (parts.app && parts.app.exit === null) parts.app.child.kill("SIGKILL");
  parts.service?.stop();
  await parts.desktop.stop();
  running = null;
}

// In the card, as a person would: Listen once the text shows; at the end
// (the card shrinks), say so; on the test's F7 ask a question and say when
// its answer has come; on its F8 tell the card's box on the screen (physical
// pixels inside the window). The shadow roots are kept by the early script.
const driver = `
if (location.pathname === "/player.html") {
${cardHelpers}
  let ended = false;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") setTimeout(() => q(".primary").click(), 300);
    if (message.type === "KELTO_PLAYBACK_STATE" && message.state === "playing") send({ kind: "playing" });
    if (message.type !== "KELTO_PLAYBACK_STATE" || message.state !== "complete" || ended) return;
    ended = true;
    send({ kind: "complete" });
  });
  // The test's F7, once it has looked at the card after the reading.
  let asking = false;
  // Heard first, wherever the focus is (the Ask box keeps its keys).
  window.addEventListener("keydown", (event) => {
    if (event.key !== "F8") return;
    const box = q(".card").getBoundingClientRect();
    const scale = window.devicePixelRatio;
    send({ kind: "card", left: box.left * scale, top: box.top * scale, right: box.right * scale, bottom: box.bottom * scale, scale });
  }, true);
  window.addEventListener("keydown", async (event) => {
    if (event.key !== "F7" || asking) return;
    asking = true;
    try {
      q(".ask-entry").click();
      await until(() => shown(q(".ask-input")), "the Ask box");
      const field = q(".ask-input");
      field.focus();
      field.value = "What is this about?";
      field.dispatchEvent(new Event("input", { bubbles: true }));
      q(".ask-send").click();
      await until(() => !q(".ask-send").disabled && q(".ai-thread-answer") && q(".ai-thread-answer").textContent, "the answer");
      send({ kind: "answered" });
    } catch (error) {
      send({ kind: "failed", error: String(error) });
    }
  });
  window.addEventListener("load", () => send({ kind: "loaded" }));
}
`;

// The player window's place and size on the screen, physical pixels.
function geometry(desktop, id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const value = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

// The window's size once it has stayed the same for a second.
async function settledGeometry(desktop, id) {
  let last = "";
  let since = Date.now();
  return waitUntil(() => {
    const now = geometry(desktop, id);
    const key = JSON.stringify(now);
    if (key !== last) {
      last = key;
      since = Date.now();
      return null;
    }
    return Date.now() - since >= 1000 && now;
  }, "the player's size settled", 15000, 100);
}

// What a failure tells of the window's outline.
const outline = (desktop, id) =>
  /Window shape extents:.*|No window shape defined/.exec(desktop.tryRun("xwininfo", ["-id", String(id), "-shape"]))?.[0] ?? "no outline";

// The outline's box inside the window (physical pixels), null for none.
function outlineBox(desktop, id) {
  const m = /Window shape extents:\s+(\d+)x(\d+)\+(-?\d+)\+(-?\d+)/.exec(desktop.tryRun("xwininfo", ["-id", String(id), "-shape"]));
  if (!m) return null;
  const [width, height, left, top] = m.slice(1).map(Number);
  return { left, top, right: left + width, bottom: top + height };
}

// The window is cut to its card's box: each edge where the card's is, to
// the unit (a card edge between two pixels counts the unit it mostly covers).
async function assertCutToCard(desktop, app, id, when) {
  const asked = probeReports(app).filter((r) => r.kind === "card").length;
  desktop.run("xdotool", ["windowactivate", "--sync", id, "key", "F8"]);
  const card = await waitUntil(() => probeReports(app).filter((r) => r.kind === "card")[asked], "the card's box", 15000);
  const cut = outlineBox(desktop, id);
  assert.ok(cut, `no outline ${when}`);
  for (const edge of ["left", "top", "right", "bottom"])
    assert.ok(Math.abs(cut[edge] - card[edge]) <= card.scale,
      `the outline's ${edge} edge is at ${cut[edge]}, the card's at ${card[edge]} ${when} (${JSON.stringify(cut)} against ${JSON.stringify(card)})`);
}

// Where the window's place on the screen shows the black of a clear pixel
// (the card draws no pure black): the rows holding any, from the top, with
// how many each; none when the outline is the card's to the pixel (a band
// under the card, or a rounded edge's clear pixels kept at scale 2).
function blackRows(desktop, place) {
  const raw = execFileSync("import", ["-silent", "-window", "root", "-crop", `${place.width}x${place.height}+${place.x}+${place.y}`,
    "-depth", "8", "rgb:-"], { env: desktop.env, maxBuffer: 64 << 20 });
  const rows = [];
  for (let y = 0; y < place.height; y++) {
    let black = 0;
    for (let x = 0; x < place.width; x++) {
      const at = (y * place.width + x) * 3;
      if (raw[at] === 0 && raw[at + 1] === 0 && raw[at + 2] === 0) black++;
    }
    if (black > 0) rows.push(`${y}: ${black}`);
  }
  return rows;
}

for (const scale of [1, 2]) {
  test(`at scale ${scale} without a compositor the card shows no black after a reading ends, nor after an answer`, async () => {
    const desktop = new Desktop({ pulseaudio: true, screen: scale === 2 ? "2400x1600" : "1600x1000" });
    running = { desktop };
    await desktop.start();
    // A plain ground: the desktop beneath is never black.
    const ground = path.join(desktop.home, "ground.png");
    execFileSync("convert", ["-size", "64x64", "xc:#4a78a8", ground]);
    desktop.tryRun("display", ["-window", "root", ground]);  // it sets the ground and ends 1 once it has
    running.service = await startDevService(desktop.home);
    const early = path.join(desktop.home, "early.js");
    const late = path.join(desktop.home, "late.js");
    writeFileSync(early, earlyScript);
    writeFileSync(late, `${signInScript}\n${driver}`);
    const app = desktop.startProgram({ ...running.service.env, GDK_SCALE: String(scale),
      CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });
    running.app = app;
    const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
    const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
    assert.equal((await fetch(location)).status, 200);
    await waitUntil(() => app.lines.includes('CORVANTH_TEST_BRIDGE settings app_names {"ok":["SIGNED IN"]}'), "signed in", 30000);
    await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);
    const settings = await waitUntil(() => desktop.windowByLabel("settings"), "the settings window");
    desktop.run("wmctrl", ["-i", "-c", `0x${Number(settings.id).toString(16)}`]);
    await waitUntil(() => !desktop.windowByLabel("settings")?.mapped, "settings hidden");

    const words = "A short text to hear.";
    const window = startHelper(desktop, "gtk-text-window", ["Listen here", words, "0", String(words.length)]);
    await window.line("ready");
    await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Listen here", "text window active");
    desktop.run("xdotool", ["key", "ctrl+alt+s"]);
    const report = (kind, ms = 60000) => waitUntil(() => {
      const failed = probeReports(app).find((r) => r.kind === "failed");
      if (failed) throw new Error(`the card's driver failed: ${failed.error}`);
      return probeReports(app).find((r) => r.kind === kind);
    }, kind, ms);
    await report("playing");
    const player = desktop.windowByLabel("player");
    // The reading ends: the playing strip goes and the card, then the window, shrink.
    let tallest = 0;
    await waitUntil(() => {
      tallest = Math.max(tallest, geometry(desktop, player.id).height);
      return probeReports(app).some((r) => r.kind === "complete");
    }, "the reading's end", 60000, 50);
    await waitUntil(() => geometry(desktop, player.id).height < tallest, "the window shrank with its card", 15000);
    const ended = await settledGeometry(desktop, player.id);
    assert.deepEqual(blackRows(desktop, ended), [], `black under the card at ${JSON.stringify(ended)}, ${outline(desktop, player.id)}`);
    await assertCutToCard(desktop, app, player.id, "after the reading");

    // A question, answered in the card.
    desktop.run("xdotool", ["windowactivate", "--sync", player.id, "key", "F7"]);
    await report("answered");
    const answered = await settledGeometry(desktop, player.id);
    assert.ok(answered.height > ended.height, `the card grew with its answer (${ended.height} to ${answered.height})`);
    assert.deepEqual(blackRows(desktop, answered), [], `black under the card after the answer at ${JSON.stringify(answered)}, ${outline(desktop, player.id)}`);
    await assertCutToCard(desktop, app, player.id, "after the answer");
  });
}
