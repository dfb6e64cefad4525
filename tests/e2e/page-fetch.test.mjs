// The player window's HTTP client in the real program against the
// development service: the player's fetch streams an event stream back in
// pieces, an abort stops it (and frees its place: more aborted requests than
// may run at once never block the next one), a redirect is refused, and
// fetches from the settings window or to another origin (a second local
// server) are refused natively with nothing arriving there, and the
// development service's controls refuse the player page.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import http from "node:http";
import path from "node:path";
import { Desktop, echoed as echoedBy, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startDevService } from "./devservice.mjs";

const desktop = new Desktop();
let service;
let app;
let other;
const otherHits = [];

const control = async (method, route, body) => {
  const response = await service.control(method, route, body);
  assert.equal(response.status, 200, `${method} /control/${route}`);
  return response.json();
};

const script = (api, elsewhere) => `
const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
const API = ${JSON.stringify(api)};
const OTHER = ${JSON.stringify(elsewhere)};
const failure = (error) => ({ name: error && error.name, message: String(error && error.message) });
if (location.pathname === "/player.html") (async () => {
  const streamed = await corvanthBridge.fetch(API + "/e2e/stream", { headers: { Accept: "text/event-stream" } });
  const reader = streamed.body.getReader();
  const pieces = [];
  for (;;) {
    const { done, value } = await reader.read();
    if (done) break;
    pieces.push(new TextDecoder().decode(value));
  }
  echo("STREAM", { status: streamed.status, type: streamed.headers.get("content-type"), pieces });

  const stopper = new AbortController();
  const slow = await corvanthBridge.fetch(API + "/e2e/slow", { signal: stopper.signal });
  const slowReader = slow.body.getReader();
  const first = await slowReader.read();
  stopper.abort();
  let after = null;
  try { await slowReader.read(); } catch (error) { after = failure(error); }
  echo("ABORT", { first: new TextDecoder().decode(first.value), after });

  const held = [];
  for (let i = 0; i < 9; i++) {
    const waiting = new AbortController();
    const pending = corvanthBridge.fetch(API + "/e2e/silent", { signal: waiting.signal });
    setTimeout(() => waiting.abort(), 100);
    try { await pending; held.push("answered"); } catch (error) { held.push(error.name); }
  }
  const next = await corvanthBridge.fetch(API + "/v1/desktop/requirements");
  echo("HELD", { held, next: next.status });

  // The development service's controls are on the API's origin, and the
  // shell's client sends no Origin: only their secret keeps a page out.
  const controls = [];
  for (const [method, route, body] of [["POST", "/control/tokens", "{}"], ["GET", "/control/requests", undefined]]) {
    const answer = await corvanthBridge.fetch(API + route, { method, headers: body ? { "Content-Type": "application/json" } : {}, body });
    controls.push(answer.status);
  }
  echo("CONTROL", controls);

  for (const [tag, url] of [["OTHER", OTHER + "/steal"], ["REDIRECT", API + "/e2e/redirect"]]) {
    try {
      const answer = await corvanthBridge.fetch(url, { headers: { Authorization: "Bearer secret-e2e" } });
      echo(tag, { sent: answer.status });
    } catch (error) {
      echo(tag, failure(error));
    }
  }
})().catch((error) => echo("FAILED", String(error && error.stack || error)));
if (location.pathname === "/index.html") {
  corvanthBridge.fetch(API + "/e2e/settings").then(
    (answer) => echo("SETTINGS", { sent: answer.status }),
    (error) => echo("SETTINGS", failure(error)),
  );
}`;

// The values echoed from a window, by tag.
const echoed = (window, tag) => echoedBy(app, window, tag);

const hits = async (route) => (await control("GET", `hits?path=${route}`)).hits;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  other = http.createServer((request, response) => {
    otherHits.push(`${request.method} ${request.url}`);
    response.end("{}");
  });
  await new Promise((resolve) => other.listen(0, "127.0.0.1", resolve));
  const elsewhere = `http://127.0.0.1:${other.address().port}`;

  const frames = Array.from({ length: 6 }, (_, i) => ({ event: "delta", data: { n: i } }));
  await control("POST", "script", { path: "/e2e/stream", status: 200, events: frames, times: null });
  await control("POST", "chunks", { path: "/e2e/stream", bytes: 16, delayMs: 30 });
  const many = Array.from({ length: 200 }, (_, i) => ({ data: { n: i } }));
  await control("POST", "script", { path: "/e2e/slow", status: 200, events: many, times: null });
  await control("POST", "chunks", { path: "/e2e/slow", delayMs: 200 });
  await control("POST", "stall", { path: "/e2e/silent", mode: "silent" });
  await control("POST", "script", { path: "/e2e/redirect", status: 302, headers: { Location: `${elsewhere}/steal` }, body: {}, times: null });

  const file = path.join(desktop.home, "page-fetch-script.js");
  writeFileSync(file, script(service.base, elsewhere));
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: file });
});

stopAtEnd(desktop, () => app, () => {
  other?.close();
  service?.stop();
});

test("the player's fetch reads an event stream in pieces as they arrive", async () => {
  const [streamed] = await waitUntil(() => echoed("player", "STREAM").length && echoed("player", "STREAM"), "the streamed read", 30000);
  assert.deepEqual(echoed("player", "FAILED"), []);
  assert.equal(streamed.status, 200);
  assert.match(streamed.type, /^text\/event-stream/);
  assert.ok(streamed.pieces.length > 1, `one piece only: ${JSON.stringify(streamed.pieces)}`);
  const whole = streamed.pieces.join("");
  const expected = Array.from({ length: 6 }, (_, i) => `event: delta\ndata: {"n":${i}}\n\n`).join("");
  assert.equal(whole, expected);
});

test("an abort stops the stream, and aborted requests free their places", async () => {
  const [aborted] = await waitUntil(() => echoed("player", "ABORT").length && echoed("player", "ABORT"), "the aborted read", 30000);
  assert.match(aborted.first, /data: \{"n":0\}/);
  assert.equal(aborted.after.name, "AbortError");
  // Nine aborted requests to a path that never answers, more than may run at
  // once: each was cancelled natively, so the next request still goes out.
  const [held] = await waitUntil(() => echoed("player", "HELD").length && echoed("player", "HELD"), "the held requests", 30000);
  assert.deepEqual(held.held, Array(9).fill("AbortError"));
  assert.equal(held.next, 200);
  assert.equal(await hits("/e2e/silent"), 9);
});

test("the player page cannot drive the development service's controls", async () => {
  const [controls] = await waitUntil(() => echoed("player", "CONTROL").length && echoed("player", "CONTROL"), "the control requests", 30000);
  assert.deepEqual(controls, [403, 403]);
});

test("a fetch to another origin, a redirect and the settings window's fetch are refused natively", async () => {
  const [elsewhere] = await waitUntil(() => echoed("player", "OTHER").length && echoed("player", "OTHER"), "the other origin's refusal", 30000);
  assert.deepEqual(elsewhere, { name: "TypeError", message: "The address is outside the Kelto API." });
  const [redirect] = await waitUntil(() => echoed("player", "REDIRECT").length && echoed("player", "REDIRECT"), "the redirect's refusal");
  assert.equal(redirect.name, "TypeError");
  assert.match(redirect.message, /redirect \(302\)/);
  assert.deepEqual(otherHits, [], "a request reached the other server");

  const [settings] = await waitUntil(() => echoed("settings", "SETTINGS").length && echoed("settings", "SETTINGS"), "the settings window's refusal");
  assert.deepEqual(settings, { name: "TypeError", message: "Only the player window may use Corvanth's HTTP client." });
  assert.equal(await hits("/e2e/settings"), 0);
  assert.ok(!app.lines.some((line) => line.includes("secret-e2e")), "the page's token reached standard error");
});
