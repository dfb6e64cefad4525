// Nothing waits on anything else, in the real program against the
// development service: the read shortcut opens the player while a browser
// sign-in waits, SIGTERM ends the program while one waits, the real callback
// gets through with 500 idle and trickling local clients on the loopback
// port, and a player page that takes 3 s to load still gets the first
// "player:show". The figures (quit time, callback latency) are measured by
// bench/sign_in.mjs; the bounds here only tell a wait from none.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { Desktop, echoed as echoedBy, waitUntil, stopAtEnd } from "./desktop.mjs";
import { approveSignIn, startDevService } from "./devservice.mjs";
import { ownClipboard, startHelper, userContents } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let service;
let app;
let textWindow;
const title = "Waits";
const selected = "words to read aloud";

// The settings page passes account events on and, when asked, starts a
// sign-in; the player page tells when it has loaded and what each show drew.
const pageScript = (signIn) => `
const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => echo("ACCOUNT", status));
  corvanthBridge.listen("activity", (entry) => echo("ACTIVITY", entry.message));
  ${signIn ? 'corvanthBridge.invoke("sign_in");' : ""}
}
if (location.pathname === "/player.html") {
  echo("LOADED", true);
  let shown = null;
  KeltoHost.onMessage((message) => { if (message.type === "KELTO_SHOW_TEXT") shown = message.text; });
  corvanthBridge.listen("player:show", () => setTimeout(() => echo("SHOWN", shown), 0));
}`;

const echoed = (window, tag) => echoedBy(app, window, tag);
// Where in standard error a window first echoed a tag.
const lineOf = (window, tag) => app.lines.findIndex((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${window} app_names `) && line.includes(`"${tag} `));

function start(signIn, env = {}) {
  const file = path.join(desktop.home, `waits-${Date.now()}.js`);
  writeFileSync(file, pageScript(signIn));
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: file, ...env });
  return app;
}

async function stop() {
  if (!app || app.exit !== null) return;
  app.child.kill("SIGTERM");
  await waitUntil(() => app.exit, "the program to end", 15000);
}

async function readShortcut() {
  const textId = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title}$`]).trim(), "text window");
  desktop.tryRun("xdotool", ["windowactivate", "--sync", textId]);
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow"]).trim() === textId, "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
}

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  await ownClipboard(desktop, userContents());
  textWindow = startHelper(desktop, "gtk-text-window", [title, `Here are ${selected} now`, "9", String(9 + selected.length)]);
  await textWindow.line("ready");
});

stopAtEnd(desktop, () => app, () => service?.stop());

test("the read shortcut opens the player while a sign-in waits, and SIGTERM then ends the program at once", async () => {
  start(true);
  await waitUntil(() => echoed("settings", "ACCOUNT").some((e) => e.busy), "the sign-in waiting", 30000);
  await waitUntil(() => echoed("player", "LOADED").length, "the player page", 30000);
  await readShortcut();
  const [shown] = await waitUntil(() => echoed("player", "SHOWN").length && echoed("player", "SHOWN"), "the player showing the text", 15000);
  assert.equal(shown, selected);
  // The sign-in still waits: the read did not wait for it.
  assert.ok(!echoed("settings", "ACCOUNT").some((e) => !e.busy), "the sign-in ended before the read");

  const asked = Date.now();
  app.child.kill("SIGTERM");
  await waitUntil(() => app.exit, "the program to end", 15000);
  const took = Date.now() - asked;
  assert.deepEqual(app.exit, { code: 0, signal: null });
  // Before, the program waited for the sign-in's 300 s; bench/sign_in.mjs measures the time itself.
  assert.ok(took < 5000, `the program took ${took} ms to end`);
});

test("the real callback gets through while 500 idle and trickling local clients hold the loopback port", async () => {
  start(true);
  const link = (await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000))
    .slice("CORVANTH_SIGN_IN_LINK ".length);
  const { location } = await approveSignIn(link);
  const sockets = [];
  const connected = [];
  for (let i = 0; i < 500; i++) {
    const socket = net.connect(47219, "127.0.0.1");
    socket.on("error", () => {});
    connected.push(new Promise((resolve) => socket.on("connect", resolve)));
    sockets.push(socket);
  }
  await Promise.all(connected);
  const trickling = sockets.slice(0, 20);
  const drip = setInterval(() => trickling.forEach((socket) => socket.write("G")), 250);
  try {
    const asked = Date.now();
    const callback = await fetch(location, { signal: AbortSignal.timeout(10000) });
    const took = Date.now() - asked;
    assert.equal(callback.status, 200);
    assert.match(await callback.text(), /You&#39;re signed in to Corvanth/);
    // Before, each idle client held the listener for seconds in turn.
    assert.ok(took < 5000, `the callback took ${took} ms`);
  } finally {
    clearInterval(drip);
    sockets.forEach((socket) => socket.destroy());
  }
  const signedIn = await waitUntil(() => echoed("settings", "ACCOUNT").find((e) => e.signedIn), "the signed-in event");
  assert.equal(signedIn.email, "dev@corvanth.test");
  await stop();
});

test("a player page that takes 3 s to load still gets the first player:show", async () => {
  start(false, { CORVANTH_TEST_SLOW_PAGE: "/player.html:3000" });
  await waitUntil(() => app.out.some((line) => line.startsWith("Corvanth is running")), "the program running", 30000);
  await readShortcut();
  // The read was done (and the show sent) before the player page loaded.
  await waitUntil(() => echoed("settings", "ACTIVITY").includes("Opened with the shortcut."), "the read", 15000);
  const [shown] = await waitUntil(() => echoed("player", "SHOWN").length && echoed("player", "SHOWN"), "the player showing the text", 15000);
  assert.equal(shown, selected);
  assert.ok(lineOf("settings", "ACTIVITY") < lineOf("player", "LOADED"), "the player page loaded before the show was sent");
  assert.equal(echoed("player", "SHOWN").length, 1);
  await stop();
});
