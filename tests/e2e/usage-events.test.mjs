// Usage statistics end to end: the real program signed in to the development
// service, a selection in a real GTK text window and the read shortcut. With
// "Help improve Corvanth" on, closing the card sends the counted events to
// the service's /v1/events; turned off in the settings window (as a person
// would, in Privacy & history), the next card sends nothing.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, startDevService } from "./devservice.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { earlyScript, pageProbe, probeReports } from "./player-probe.mjs";

const desktop = new Desktop();
let service;
let app;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
});

stopAtEnd(desktop, () => app, () => service?.stop());

// The settings page signs in by itself and tells where the controls the
// test clicks stand.
const settingsProbe = `
if (location.pathname === "/index.html") {
  const send = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
  corvanthBridge.listen("account", (status) => { if (status.signedIn) send("SIGNED", true); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
  const middle = (selector) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
  };
  let last = "";
  setInterval(() => {
    const analytics = document.querySelector('input[data-category="product_analytics"]');
    // Scrolled to, as a person would, once the section shows it.
    if (analytics && location.hash === "#privacy" && !analytics.dataset.seen && analytics.getClientRects().length > 0) {
      analytics.dataset.seen = "";
      analytics.scrollIntoView({ block: "center" });
    }
    const state = {
      section: location.hash,
      analytics: analytics ? analytics.checked : null,
      at: { privacy: middle('[data-nav="privacy"]'), analytics: middle('input[data-category="product_analytics"]') },
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; send("PAGE", state); }
  }, 150);
}
`;

// The card closes itself a moment after it shows the text.
const closeProbe = `
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT") setTimeout(() => probe.press(".hbtn.close"), 500);
  });
}
`;

const tagged = (tag) =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings app_names "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE settings app_names ".length)).ok?.[0] ?? "")
    .filter((text) => typeof text === "string" && text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));
const page = () => tagged("PAGE").at(-1) ?? {};

async function received() {
  const response = await service.control("GET", "received");
  assert.equal(response.status, 200);
  return (await response.json()).received.events ?? [];
}

const closes = () => app.lines.filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE player player_closed ")).length;
const playerShown = () => desktop.corvanthWindows().some((w) => w.label === "player" && w.mapped);

async function readAndClose(text) {
  const before = closes();
  const window = desktop.run("xdotool", ["search", "--name", "^Counted$"]).split("\n")[0];
  desktop.run("xdotool", ["windowactivate", "--sync", window]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Counted", "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => closes() > before && !playerShown(), `the card for ${text} shown and closed`, 30000);
}

test("with the consent on a closed card sends its events to /v1/events; with it off nothing goes", async () => {
  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, `${settingsProbe}\n${pageProbe}\n${closeProbe}`);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });

  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const { location } = await approveSignIn(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  assert.equal((await fetch(location)).status, 200);
  await waitUntil(() => tagged("SIGNED").length > 0, "signed in", 30000);
  await waitUntil(() => probeReports(app).some((r) => r.kind === "loaded"), "player page loaded", 30000);

  const words = "Counting which features are used never counts the words themselves";
  const text = startHelper(desktop, "gtk-text-window", ["Counted", words, "0", String(words.length)]);
  await text.line("ready");

  // On: the card's own event arrives, with nothing of the text in it.
  await readAndClose("the first read");
  const events = await waitUntil(async () => {
    const list = await received();
    return list.length > 0 && list;
  }, "events at /v1/events", 15000);
  assert.ok(events.some((e) => e.event === "player_opened" && e.properties.trigger === "selection"), JSON.stringify(events));
  for (const event of events) assert.match(event.occurredAt, /^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
  assert.ok(!JSON.stringify(events).includes("Counting"), "no text in the events");

  // Off, in Privacy & history.
  const settings = desktop.corvanthWindows().find((w) => w.label === "settings" && w.mapped);
  desktop.run("xdotool", ["windowactivate", "--sync", settings.id]);
  const click = async (where, what) => {
    const point = await waitUntil(() => page().at?.[where], `${what} on screen`);
    desktop.run("xdotool", ["mousemove", "--window", settings.id, String(point.x), String(point.y), "click", "1"]);
  };
  await click("privacy", "the Privacy item");
  await waitUntil(() => page().section === "#privacy" && page().analytics === true, "Help improve Corvanth, on");
  await click("analytics", "Help improve Corvanth");
  await waitUntil(() => page().analytics === false, "Help improve Corvanth, off");
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings save_history_choices ")), "the choice saved");
  assert.equal((await service.control("DELETE", "received")).status, 200);

  const asked = () => app.lines.filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE player app_consents ") && line.includes('"analytics":false')).length;
  await readAndClose("the second read");
  await waitUntil(() => asked() > 0, "the consent asked again, off", 15000);
  // The close's flush has run by now; give a send the time it would take.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.deepEqual(await received(), []);
  text.child.kill();
});
