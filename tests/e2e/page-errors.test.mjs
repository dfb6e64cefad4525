// Errors thrown in the real program's pages become scrubbed reports in the
// native store: each distinct error once, at most 10 a page, and the
// player window takes them.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";

const desktop = new Desktop();
let app;

// The settings page throws one error 100 times; the card page throws 11
// different ones, each naming a private-looking address the scrubber hides.
// This script is injected, and WebKit mutes what an injected script throws
// ("Script error."), so it hands the page's watcher each error as the page
// itself would: an uncaught error event carrying the error.
const pageScript = `
const throwLater = (message) => setTimeout(() => {
  const error = new Error(message);
  window.dispatchEvent(new ErrorEvent("error", { error, message }));
});
if (location.pathname === "/index.html") {
  for (let i = 0; i < 100; i++) throwLater("the same fault every time");
}
if (location.pathname === "/card.html") {
  for (let i = 0; i < 11; i++) throwLater("fault number " + "abcdefghijk"[i] + " for marta.example@mail.example.com");
}
if (location.pathname === "/player.html") {
  const take = () => corvanthBridge.invoke("take_error_reports").catch(() => {});
  corvanthBridge.listen("player:errors", take);
}
`;

before(async () => {
  await desktop.start();
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}\n--- program stderr ---\n${app.lines.join("\n")}`);
  }
});

const reportLines = (source) => app.lines.filter((line) => line.startsWith(`CORVANTH_ERROR js_error in ${source}`));

test("100 identical throws make one report, 11 distinct ones make 10, scrubbed", async () => {
  await waitUntil(() => reportLines("settings").length >= 1 && reportLines("card").length >= 10, "the page reports", 30000);
  // Give any report beyond the limits time to arrive, then count.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(reportLines("settings").length, 1, reportLines("settings").join("\n"));
  const card = reportLines("card");
  assert.equal(card.length, 10, card.join("\n"));
  for (const line of card) assert.ok(!line.includes("marta.example@mail.example.com"), line);
  const taken = app.lines.filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE player take_error_reports "));
  assert.ok(taken.some((line) => line.includes("js_error")), "the player window took the reports");
  assert.equal(app.exit, null);
});
