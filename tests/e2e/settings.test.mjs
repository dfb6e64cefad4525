// The settings window as a person uses it, in the real program: the
// extension line from a profile tree on disk (a 33 MiB Preferences file
// refused without holding anything up), bad saves from the page refused with
// the files intact, Sign in clicked in the window and finished in a real
// Chromium on the development service's page, the card then signed in with
// its plan, Listen in the player on a selection, a new read shortcut recorded
// with real key presses, and a save that keeps numbers a page cannot hold.
// With CORVANTH_SCREENSHOTS set it also writes the README's pictures to docs/.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { chromium } from "playwright-core";
import { Desktop, root, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startDevService } from "./devservice.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { earlyScript, pageProbe, probeReports } from "./player-probe.mjs";

const desktop = new Desktop();
let service;
let app;
let browser;

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
});

stopAtEnd(desktop, () => app, () => {
  service?.stop();
  browser?.close().catch(() => {});
});

const EXTENSION_ID = "hkgmbfcldpajoeinbkdhlgmpacfejnoa";
const config = () => path.join(desktop.home, "config");
const dataFolder = () => path.join(config(), "app.corvanth.desktop");

// The settings page tells what it shows whenever that changes (with where
// the controls the test clicks stand), and sends the bad saves once ready.
const settingsProbe = `
if (location.pathname === "/index.html") {
  const send = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
  const byId = (id) => document.getElementById(id);
  const middle = (selector) => {
    const element = document.querySelector(selector);
    if (!element) return null;
    const r = element.getBoundingClientRect();
    return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
  };
  const targets = {
    signIn: "#signIn",
    change: '[data-shortcut="read"] [data-change]',
    shortcuts: '[data-nav="shortcuts"]',
    general: '[data-nav="general"]',
    account: '[data-nav="account"]',
    pause: 'label[for="paused"]',
    dark: 'label:has(> input[name="theme"][value="dark"])',
    system: 'label:has(> input[name="theme"][value="system"])',
  };
  corvanthBridge.listen("activity", (entry) => send("ACTIVITY", entry.message));
  let last = "";
  setInterval(() => {
    const at = {};
    for (const [name, selector] of Object.entries(targets)) {
      at[name] = middle(selector);
    }
    const state = {
      ready: document.documentElement.hasAttribute("data-ready"),
      section: location.hash,
      theme: document.documentElement.dataset.theme || "system",
      account: byId("accountText").textContent,
      message: byId("accountMessage").hidden ? null : byId("accountMessage").textContent,
      signIn: byId("signIn").hidden ? null : byId("signIn").textContent,
      plan: byId("accountPlan").hidden ? null : byId("accountPlan").textContent,
      extension: byId("extension-note").hidden ? null : byId("extension-note").textContent,
      readKeys: document.querySelector('[data-shortcut="read"] [data-keys]').textContent,
      readNote: document.querySelector('[data-shortcut="read"]').closest(".s-row").querySelector("[data-note]").textContent,
      status: byId("status").textContent,
      offBanner: !byId("off").hidden,
      problem: byId("problem").hidden ? null : byId("problem").textContent,
      welcome: !byId("welcome").hidden,
      activityLines: Array.from(byId("activity-list").children, (item) => item.lastChild.textContent),
      at,
    };
    const text = JSON.stringify(state);
    if (text !== last) { last = text; send("PAGE", state); }
  }, 150);
  const call = (name, args) => corvanthBridge.invoke(name, args).then((ok) => ({ ok }), (err) => ({ err }));
  const bad = async () => {
    if (!document.documentElement.hasAttribute("data-ready")) return setTimeout(bad, 100);
    const many = Array.from({ length: 5000 }, (_, i) => "program" + i);
    send("BAD", [
      await call("save_settings", { settings: "not a record" }),
      await call("save_settings", { settings: { delayMs: -1 } }),
      await call("save_settings", { settings: { excludedApps: many } }),
      await call("save_player_preferences", { preferences: { translateTarget: "x".repeat(300 * 1024) } }),
      await call("save_player_preferences", { preferences: [1, 2] }),
    ]);
  };
  bad();
}
`;

const tagged = (tag) =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings app_names "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE settings app_names ".length)).ok?.[0] ?? "")
    .filter((text) => typeof text === "string" && text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));
const page = () => tagged("PAGE").at(-1) ?? {};
const activity = () => tagged("ACTIVITY");

function settingsWindow() {
  return desktop.corvanthWindows().find((w) => w.label === "settings" && w.mapped);
}

// A person's click on the settings page, at an element's middle.
async function click(where, what) {
  const point = await waitUntil(() => page().at?.[where], `${what} on screen`);
  const window = settingsWindow();
  desktop.run("xdotool", ["mousemove", "--window", window.id, String(point.x), String(point.y), "click", "1"]);
}

function shot(name, id) {
  if (!process.env.CORVANTH_SCREENSHOTS) return;
  const file = path.join(root, "docs", `${name}.png`);
  desktop.run("import", ["-window", id, file]);
}

test("the settings window: extension line, refused saves, sign-in, Listen, a recorded shortcut", async () => {
  // Data: settings with numbers no page can hold, preferences, and browser
  // profiles: Chromium with the extension on, and a second profile whose
  // 33 MiB Preferences file is refused by its size.
  mkdirSync(dataFolder(), { recursive: true });
  writeFileSync(path.join(dataFolder(), "settings.json"),
    '{"delayMs": 18446744073709551615, "hideAfterMs": 9007199254740993, "minChars": 2}');
  writeFileSync(path.join(dataFolder(), "player.json"), JSON.stringify({ listenPlayerEnabled: true }));
  const chromiumProfiles = path.join(config(), "chromium");
  mkdirSync(path.join(chromiumProfiles, "Default"), { recursive: true });
  mkdirSync(path.join(chromiumProfiles, "Profile 2"), { recursive: true });
  writeFileSync(path.join(chromiumProfiles, "Local State"), '{"profile":{"info_cache":{"Default":{},"Profile 2":{}}}}');
  writeFileSync(path.join(chromiumProfiles, "Default", "Preferences"),
    JSON.stringify({ extensions: { settings: { [EXTENSION_ID]: { state: 1 } } } }));
  writeFileSync(path.join(chromiumProfiles, "Profile 2", "Preferences"), Buffer.alloc(33 * 1024 * 1024, 0x20));

  const early = path.join(desktop.home, "early.js");
  const late = path.join(desktop.home, "late.js");
  writeFileSync(early, earlyScript);
  writeFileSync(late, `${settingsProbe}\n${pageProbe}\n${listenProbe}`);
  const started = Date.now();
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_EARLY_SCRIPT: early, CORVANTH_TEST_INJECT_SCRIPT: late });

  await waitUntil(() => page().ready, "the settings page", 30000);
  const line = await waitUntil(() => page().extension, "the extension line", 15000);
  assert.equal(line, "In Chrome, the Corvanth extension shows its own button, so the app's button stays away there. Ctrl+Alt+S still works.");
  assert.ok(Date.now() - started < 30000);

  // Bad saves from the page: each refused as an invalid argument, the files as they were.
  const settingsBefore = readFileSync(path.join(dataFolder(), "settings.json"), "utf8");
  const playerBefore = readFileSync(path.join(dataFolder(), "player.json"), "utf8");
  const bad = await waitUntil(() => tagged("BAD").at(-1), "the bad saves' answers");
  assert.equal(bad.length, 5);
  for (const answer of bad.slice(0, 4)) assert.match(answer.err ?? "", /^invalid args `(settings|preferences)` for command `save_(settings|player_preferences)`/, JSON.stringify(answer));
  assert.ok(bad[4].err, JSON.stringify(bad[4]));
  assert.equal(readFileSync(path.join(dataFolder(), "settings.json"), "utf8"), settingsBefore);
  assert.equal(readFileSync(path.join(dataFolder(), "player.json"), "utf8"), playerBefore);

  // Sign in, clicked in the window; the browser is a real Chromium on the
  // service's page.
  await click("signIn", "Sign in");
  const linkLine = await waitUntil(() => app.lines.find((l) => l.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  await waitUntil(() => page().message === "Finish signing in in your browser." && page().signIn === "Waiting for your browser…", "the card waiting");
  browser = await chromium.launch({
    executablePath: "/usr/bin/chromium",
    headless: false,
    env: desktop.env,
    args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const tab = await browser.newPage();
  await tab.goto(linkLine.slice("CORVANTH_SIGN_IN_LINK ".length));
  await tab.getByRole("button", { name: "Sign in as dev@corvanth.test" }).click();
  await tab.waitForURL(/^http:\/\/127\.0\.0\.1:47219\/callback/);
  assert.match(await tab.textContent("body"), /You're signed in to Corvanth/);
  await browser.close();
  browser = null;
  // Grouped by the user's locale: a C locale has no grouping.
  await waitUntil(() => page().account === "dev@corvanth.test" && /^Development · 1,?240 of 1,?500 credits$/.test(page().plan ?? ""), "the signed-in card", 30000);
  assert.equal(page().signIn, null);
  desktop.run("xdotool", ["windowactivate", "--sync", settingsWindow().id]);
  shot("settings-light", settingsWindow().id);
  // The theme, chosen in General; the pictures show the Account section.
  await click("general", "the General item");
  await click("dark", "Dark");
  await waitUntil(() => page().theme === "dark", "the dark theme");
  await click("account", "the Account item");
  await waitUntil(() => page().section === "#account", "the Account section");
  await new Promise((resolve) => setTimeout(resolve, 300));
  shot("settings-dark", settingsWindow().id);
  await click("general", "the General item");
  await click("system", "System");
  await waitUntil(() => page().theme === "system", "the system's theme");

  // A selection in a GTK window, the read shortcut, Listen in the card.
  const spoken = "Corvanth reads the text you select aloud, and lights each word as the voice reaches it.";
  const text = startHelper(desktop, "gtk-text-window", ["Notes", spoken, "0", String(spoken.length)]);
  await text.line("ready");
  await waitUntil(() => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim() === "Notes", "text window active");
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  const playing = await waitUntil(() => probeReports(app).find((r) => r.kind === "playing"), "the player playing", 60000);
  assert.ok(playing);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  const player = desktop.corvanthWindows().find((w) => w.label === "player" && w.mapped);
  if (player && process.env.CORVANTH_SCREENSHOTS) {
    const g = desktop.run("xdotool", ["getwindowgeometry", "--shell", player.id]);
    const n = (k) => Number(new RegExp(`${k}=(\\d+)`).exec(g)[1]);
    // The card alone: without a compositor the window's clear margin shows black.
    desktop.run("import", ["-window", "root", "-crop", `${n("WIDTH") - 24}x${n("HEIGHT") - 24}+${n("X") + 12}+${n("Y") + 12}`, path.join(root, "docs", "player-reading.png")]);
  }
  await waitUntil(() => probeReports(app).some((r) => r.kind === "done"), "the reading done", 60000);
  // Closed, as a person would, so it covers nothing in the settings window.
  await waitUntil(() => !desktop.corvanthWindows().some((w) => w.label === "player" && w.mapped), "the player closed", 15000);

  // The player chose 1.5x; a theme chosen in the settings window afterwards
  // keeps it (the page holds 1x from before, and sends only the theme).
  const preferences = () => JSON.parse(readFileSync(path.join(dataFolder(), "player.json"), "utf8"));
  await waitUntil(() => preferences().playbackRate === 1.5, "1.5x saved by the player");
  desktop.run("xdotool", ["windowactivate", "--sync", settingsWindow().id]);
  await click("general", "the General item");
  await click("dark", "Dark");
  await waitUntil(() => preferences().theme === "dark", "the dark theme saved");
  assert.equal(preferences().playbackRate, 1.5);
  assert.equal(preferences().listenPlayerEnabled, true);
  await click("system", "System");
  await waitUntil(() => preferences().theme === "system", "the system's theme saved");

  // A new read shortcut, recorded through the page with real key presses.
  desktop.run("xdotool", ["windowactivate", "--sync", settingsWindow().id]);
  await click("shortcuts", "the Shortcuts item");
  await waitUntil(() => page().section === "#shortcuts", "the Shortcuts section");
  await click("change", "Change");
  await waitUntil(() => page().readNote === "Press the new keys. Esc cancels.", "listening");
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => page().readKeys === "Ctrl + Alt + R", "the new keys shown");
  const saved = JSON.parse(readFileSync(path.join(dataFolder(), "settings.json"), "utf8"));
  assert.equal(saved.shortcuts.read, "Ctrl+Alt+R");

  // The new keys read; the old ones do nothing.
  const reads = () => activity().filter((m) => m === "Opened with the shortcut.").length;
  const before = reads();
  desktop.run("xdotool", ["windowactivate", "--sync", desktop.run("xdotool", ["search", "--name", "^Notes$"]).split("\n")[0]]);
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  assert.equal(reads(), before, "the old keys read nothing");
  desktop.run("xdotool", ["key", "ctrl+alt+r"]);
  await waitUntil(() => reads() === before + 1, "a read with the new keys", 15000);

  // The page's own save, on the pause switch: numbers past 2^53 stay exactly as stored.
  desktop.run("xdotool", ["windowactivate", "--sync", settingsWindow().id]);
  await click("general", "the General item");
  await waitUntil(() => page().section === "#general" && page().at?.pause, "the General section");
  await new Promise((resolve) => setTimeout(resolve, 300));
  const pauseAt = page().at.pause;
  await click("pause", "the pause switch");
  await waitUntil(() => page().status === "Paused" && page().offBanner, "paused, with its banner");
  await new Promise((resolve) => setTimeout(resolve, 300));
  assert.deepEqual(page().at.pause, pauseAt, "the pause switch stayed under the pointer");
  await waitUntil(() => readFileSync(path.join(dataFolder(), "settings.json"), "utf8").includes('"paused": true'), "paused saved");
  const stored = readFileSync(path.join(dataFolder(), "settings.json"), "utf8");
  assert.match(stored, /"delayMs": 18446744073709551615/);
  assert.match(stored, /"hideAfterMs": 9007199254740993/);
  await click("pause", "the pause switch");
  await waitUntil(() => page().status === "On", "on again");
  text.child.kill();
});

// A settings.json with one value of the wrong type: the program starts with
// every default and no welcome, keeps the file whole beside it, and says so
// in the window's problem banner and its activity list.
test("a settings.json that cannot be read is kept beside it and told", async () => {
  if (app && !app.exit) {
    app.child.kill("SIGTERM");
    await app.exited;
  }
  const original = '{\n  "paused": true,\n  "delayMs": "fast",\n  "excludedApps": ["winword"]\n}';
  writeFileSync(path.join(dataFolder(), "settings.json"), original);
  app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: path.join(desktop.home, "late.js") });
  await waitUntil(() => page().ready, "the settings page", 30000);
  const kept = readdirSync(dataFolder()).filter((name) => name.startsWith("settings.json.unreadable-"));
  assert.equal(kept.length, 1, kept.join(", "));
  assert.match(kept[0], /^settings\.json\.unreadable-\d{4}-\d{2}-\d{2}$/);
  assert.equal(readFileSync(path.join(dataFolder(), kept[0]), "utf8"), original, "kept byte for byte");
  assert.equal(readFileSync(path.join(dataFolder(), "settings.json"), "utf8"), original, "nothing written at the start");
  const told = `Corvanth couldn't read settings.json, so it kept it as ${kept[0]} and uses its default settings: ` +
    'invalid type: string "fast", expected u64 at line 3 column 19';
  await waitUntil(() => page().problem === told, "the problem banner");
  await waitUntil(() => page().activityLines?.includes(told), "the activity line");
  assert.equal(page().welcome, false);
  assert.equal(page().status, "On", "every default: not paused");
});

// The player page: once the card shows the text, press Listen, and say when
// it plays and when it is done.
const listenProbe = `
if (location.pathname === "/player.html") {
  const probe = window.__corvanthProbe;
  const send = (value) => corvanthBridge.invoke("app_names", { programs: ["PROBE " + JSON.stringify(value)] });
  let told = false;
  KeltoHost.onMessage((message) => {
    if (message.type === "KELTO_SHOW_TEXT" && !probe.listened) { probe.listened = true; setTimeout(() => probe.press(".primary"), 300); }
    if (message.type !== "KELTO_PLAYBACK_STATE") return;
    if (message.state === "playing" && !told) { told = true; send({ kind: "playing" }); }
    if (message.state === "complete" || message.state === "error") {
      send({ kind: "done", state: message.state, error: message.error ?? null });
      // 1.5x, chosen in the card, then closed.
      probe.choose(".speed", "1.5");
      setTimeout(() => probe.press(".hbtn.close"), 400);
    }
  });
}
`;

