// A newcomer's desktop: openbox with no compositor and no tray host. The
// player's clear margins show what lies beneath and its card keeps its edge; while a browser sign-in waits it steps
// out of the browser's way and comes back with its text; `./run` says what is
// true, its update check asks the development service, a second `./run` only
// brings the first forward, and Ctrl+C in `./run` leaves the browser Corvanth
// opened running.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, collectLines, root, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop();
let app;
const runs = [];

const echo = `const echo = (value) => corvanthBridge.invoke("app_names", { programs: ["ECHO " + JSON.stringify(value)] });`;

// The player says when it is loaded and when it has drawn a show; once shown,
// it starts a sign-in (as its set-up card does). The settings page says when
// it has drawn, and ends the wait by signing out a few seconds later.
const pageScript = `${echo}
if (location.pathname === "/player.html") {
  window.addEventListener("load", () => echo("loaded"));
  let asked = false;
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => echo("shown"), 800);
    if (!asked) {
      asked = true;
      setTimeout(() => corvanthBridge.invoke("sign_in"), 6000);
    }
  });
}
if (location.pathname === "/index.html") {
  window.addEventListener("load", () => requestAnimationFrame(() => requestAnimationFrame(() => echo("drawn"))));
  corvanthBridge.listen("account", (status) => {
    if (status.busy) setTimeout(() => corvanthBridge.invoke("sign_out"), 6000);
  });
}`;

const echoed = (window) =>
  app.lines
    .filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${window} app_names `))
    .map((line) => JSON.parse(line.slice(`CORVANTH_TEST_BRIDGE ${window} app_names `.length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith("ECHO "))
    .map((text) => JSON.parse(text.slice(5)));

// A window's place on the screen and its size.
function geometry(id) {
  const info = desktop.run("xwininfo", ["-id", id]);
  const value = (key) => Number(new RegExp(`${key}:\\s+(-?\\d+)`).exec(info)[1]);
  return { x: value("Absolute upper-left X"), y: value("Absolute upper-left Y"), width: value("Width"), height: value("Height") };
}

// The colours ("#RRGGBB") of points of a picture of the screen.
function pixels(picture, points) {
  const format = points.map(([x, y]) => `%[hex:p{${x},${y}}]`).join(" ");
  return desktop.run("convert", [picture, "-depth", "8", "-format", format, "info:"]).trim().split(" ").map((hex) => `#${hex.toUpperCase()}`);
}

before(async () => {
  await desktop.start();
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  for (const run of runs) if (run.exitCode === null) process.kill(-run.pid, "SIGKILL");
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}${app ? `\n--- program stderr ---\n${app.lines.join("\n")}` : ""}`);
  }
});

test("without a compositor the player's margins show what lies beneath and its card its edge; it steps aside while a sign-in waits", async () => {
  const script = path.join(desktop.home, "page-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script });
  await waitUntil(() => echoed("player").includes("loaded"), "the player page loaded", 30000);
  // The settings window lies under the player: the picture of what lay
  // beneath is taken once its page has drawn, not while it is still white.
  await waitUntil(() => echoed("settings").includes("drawn"), "the settings page drawn", 30000);
  assert.match(app.out.join("\n"), /no tray host found: use the settings window, Ctrl\+C to quit\./);

  const window = startHelper(desktop, "gtk-text-window", ["Read me", "The quick brown fox jumps", "4", "15"]);
  await window.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Read me", "text window active");
  // The screen as it was before the player showed.
  const earlier = path.join(desktop.home, "before-player.png");
  desktop.run("import", ["-silent", "-window", "root", earlier]);
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => echoed("player").includes("shown"), "the player drew its text");
  // The margins (corners and far edge) show what lay beneath, never the
  // black of a clear pixel nor a painted ground; the card has its edge, a
  // line neither white nor black, and its white ground inside.
  const shot = path.join(desktop.home, "player-shown.png");
  let seen = [];
  let place;
  await waitUntil(() => {
    const now = desktop.windowByLabel("player");
    if (!now?.mapped) return null;
    place = geometry(now.id);
    desktop.run("import", ["-silent", "-window", "root", shot]);
    const { x, y, width: w, height: h } = place;
    seen = pixels(shot, [[12, 60], [40, 60], [4, 4], [w - 5, 4], [4, h - 5], [w - 5, h - 5]].map(([dx, dy]) => [x + dx, y + dy]));
    return seen[1] === "#FFFFFF" && !["#FFFFFF", "#000000"].includes(seen[0]);
  }, "the player's card", 4500).catch(() => assert.fail(`the player's edge, ground and corners: ${seen.join(" ")}`));
  const { x, y, width: w, height: h } = place;
  const beneath = pixels(earlier, [[4, 4], [w - 5, 4], [4, h - 5], [w - 5, h - 5]].map(([dx, dy]) => [x + dx, y + dy]));
  // Within a step or two of each colour: the desktop beneath may have
  // finished a fade since.
  const near = (a, b) => [1, 3, 5].every((i) => Math.abs(parseInt(a.slice(i, i + 2), 16) - parseInt(b.slice(i, i + 2), 16)) <= 2);
  assert.ok(seen.slice(2).every((colour, i) => near(colour, beneath[i])), `the margins ${seen.slice(2)} show what lay beneath, ${beneath}`);
  // The sign-in: the link would open the browser (printed here); a window in
  // its place must not be under the player.
  await waitUntil(() => app.lines.some((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 15000);
  const browser = desktop.spawn("xterm", ["-T", "Sign-in page", "-e", "sleep", "60"]);
  await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^Sign-in page$"]).trim(), "the browser stand-in");
  await waitUntil(() => !desktop.windowByLabel("player").mapped, "the player out of the way", 5000);

  // Signing out ends the wait: the player is back, never closed, its text kept.
  await waitUntil(() => desktop.windowByLabel("player").mapped, "the player back", 20000);
  assert.ok(!app.lines.some((line) => line.startsWith("CORVANTH_TEST_BRIDGE player player_closed ")), "closed");
  browser.kill();
  window.child.kill();
  app.child.kill("SIGTERM");
  await waitUntil(() => app.exit, "the program to end");
});

// ./run in its own process group, as a terminal runs it.
function startRun(env) {
  const child = spawn(path.join(root, "run"), [], { env, detached: true, stdio: ["ignore", "pipe", "pipe"] });
  child.out = [];
  collectLines(child.stdout, child.out);
  collectLines(child.stderr, child.out);
  child.ended = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  runs.push(child);
  return child;
}

test("./run: a second start says so and ends 0 at once; Ctrl+C leaves the browser it opened running", async () => {
  // The desktop's browser: xmessage showing the address (it ends on SIGINT, as
  // a process in ./run's group would on Ctrl+C).
  const applications = path.join(desktop.home, "data", "applications");
  mkdirSync(applications, { recursive: true });
  writeFileSync(path.join(applications, "test-browser.desktop"),
    "[Desktop Entry]\nType=Application\nName=Test browser\nExec=xmessage -title test-browser %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
  mkdirSync(desktop.env.XDG_CONFIG_HOME, { recursive: true });
  writeFileSync(path.join(desktop.env.XDG_CONFIG_HOME, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\nx-scheme-handler/https=test-browser.desktop\n");
  const script = path.join(desktop.home, "run-script.js");
  // The settings page signs in, then out once the browser has had time to
  // open, so that no sign-in is left waiting when ./run ends.
  writeFileSync(script, `${echo}
if (location.pathname === "/index.html") {
  corvanthBridge.listen("updates", (status) => echo("update " + status.message));
  corvanthBridge.invoke("check_for_updates").then((status) => echo("update " + status.message));
  setTimeout(() => corvanthBridge.invoke("sign_in"), 1000);
  let asked = false;
  corvanthBridge.listen("account", (status) => {
    if (status.busy && !asked) {
      asked = true;
      setTimeout(() => corvanthBridge.invoke("sign_out").then(() => echo("signed out")), 3000);
    }
  });
}`);
  const env = { ...desktop.env, CORVANTH_TEST_BRIDGE_LOG: "1", XDG_DATA_HOME: path.join(desktop.home, "data"), CORVANTH_DEVSERVICE_PORT: "0", CORVANTH_TEST_INJECT_SCRIPT: script };

  const first = startRun(env);
  await waitUntil(() => first.out.some((line) => line.startsWith("Corvanth is running")), "the first ./run's start-up line", 120000)
    .catch((error) => assert.fail(`${error.message}; it printed:\n${first.out.join("\n")}`));
  assert.ok(!first.out.some((line) => /^\[\d+\/\d+\]/.test(line)), "build steps line by line");
  // ./run hands the program the service's update key: About's check asks the service.
  await waitUntil(() => first.out.some((line) => line.includes('ECHO \\"update You have the latest version.\\"')), "the update check's answer", 30000)
    .catch((error) => assert.fail(`${error.message}; it printed:\n${first.out.filter((line) => !line.includes("TEST_BRIDGE")).join("\n")}`));

  const started = Date.now();
  const second = startRun(env);
  assert.deepEqual(await second.ended, { code: 0, signal: null });
  const took = Date.now() - started;
  assert.deepEqual(second.out, ["Corvanth is already running; its settings window is in front."]);
  assert.ok(took < 2000, `the second ./run took ${took} ms`);

  const browser = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "^test-browser$"]).trim(), "the browser opened", 20000);
  await waitUntil(() => first.out.some((line) => line.includes('ECHO \\"signed out\\"')), "the sign-in ended", 20000);
  process.kill(-first.pid, "SIGINT");  // Ctrl+C reaches the terminal's whole foreground group
  await first.ended;
  await new Promise((resolve) => setTimeout(resolve, 500));
  assert.ok(desktop.tryRun("xdotool", ["search", "--name", "^test-browser$"]).trim(), "the browser ended with ./run");
  const pid = desktop.tryRun("xdotool", ["getwindowpid", browser.split("\n")[0]]).trim();
  if (pid) process.kill(Number(pid), "SIGTERM");
});
