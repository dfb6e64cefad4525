// The pill page and the settings page in the real program's WebKitGTK: the
// hidden pill measures itself once its fonts are in (the window's width is
// made from that), and both pages draw with the theme's tokens. Each page
// tells the test what it sees through app_names, which answers unknown
// names unchanged into the bridge log.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";

const desktop = new Desktop();
let app;

const pageScript = `
const tell = (label, values) => corvanthBridge.invoke("app_names", { programs: [label, ...values.map(String)] }).catch(() => {});
if (location.pathname === "/pill.html") {
  document.fonts.ready.then(() => {
    const toolbar = document.getElementById("toolbar");
    const style = getComputedStyle(toolbar);
    tell("pill-look", [toolbar.getBoundingClientRect().right + 2, style.backgroundColor, style.borderTopColor, style.height,
      getComputedStyle(document.body).backgroundColor]);
  });
}
const loaded = new Promise((resolve) => document.readyState === "complete" ? resolve() : addEventListener("load", resolve));
if (location.pathname === "/index.html") {
  loaded.then(() => {
    const body = getComputedStyle(document.body);
    tell("settings-look", [body.backgroundColor, body.color, getComputedStyle(document.documentElement).getPropertyValue("--motion-fast").trim()]);
  });
}
`;

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
});

stopAtEnd(desktop, () => app);

// The app_names answers a window got whose first name is `label`.
const told = (window, label) =>
  app.lines
    .filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${window} app_names `))
    .map((line) => JSON.parse(line.slice(`CORVANTH_TEST_BRIDGE ${window} app_names `.length)).ok)
    .filter((names) => Array.isArray(names) && names[0] === label);

test("the hidden pill measures its toolbar and sends pill_measured once", async () => {
  const [look] = await waitUntil(() => told("pill", "pill-look").length && told("pill", "pill-look"), "the pill's look", 30000);
  const [, width, background, border, height, body] = look;
  assert.ok(Number(width) > 100 && Number(width) < 200, width);
  // The light theme (Xvfb asks for no dark scheme): elevated surface, default
  // border; the page's ground is clear, or (no compositor here) the surface.
  assert.deepEqual([background, border, height], ["rgb(255, 255, 255)", "rgb(220, 228, 240)", "30px"]);
  assert.ok(["rgba(0, 0, 0, 0)", "rgb(255, 255, 255)"].includes(body), body);
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE pill pill_measured ")), "pill_measured");
  assert.equal(app.lines.filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE pill pill_measured ")).length, 1);
});

test("the settings page draws on the theme's canvas", async () => {
  const [look] = await waitUntil(() => told("settings", "settings-look").length && told("settings", "settings-look"), "the settings page's look", 30000);
  assert.deepEqual(look.slice(1), ["rgb(247, 249, 252)", "rgb(3, 11, 59)", "140ms"]);
});
