// Reads a person can trust, against real applications on one desktop with
// the accessibility bus, a clipboard manager (copyq) and a user clipboard:
// the accessibility switch on while Corvanth runs and off after, a
// selection read twice in a row and not read once deselected (xterm, Emacs
// also after an arrow key or a click, Firefox through its tree), no copy
// key left pending in Emacs, a Chromium password never read, lines of emoji
// and paragraphs with a link read exactly (Firefox, Chromium with its page
// tree), keyboard selections in LibreOffice Writer and Evince read quietly,
// a password manager no list
// named by its process (GNOME Secrets) never read and no pill there, no
// copy key in a terminal known by its WM_CLASS instance alone (mlterm) and
// each of its selections read though it takes PRIMARY only once, no
// pill over a Swing password field's bullets, the read shortcut in the
// player reading aloud, and Ask reading a Firefox or Chromium page whole.
// Each program starts once; they are slow to start.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { createServer } from "node:http";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, gdbus, waitUntil } from "./desktop.mjs";
import { ownClipboard, sameClipboard, userContents } from "./clipboard-tools.mjs";
import { writePdf } from "./pdf.mjs";

const EMOJI_LINE = "Emoji \u{1F600}\u{1F44D}\u{1F3FD} family \u{1F468}\u200D\u{1F469}\u200D\u{1F467} flag \u{1F1EB}\u{1F1F7} cafe\u0301 end";
const EMOJI_END = "Then a smile \u{1F600}";
const LINKED = "We leave on Friday at nine, the station first.\nThen the coast road.";
const desktop = new Desktop({ accessibility: true });
const contents = userContents();
let app;
let owner;
let server;
let site;

const pages = {
  "/text.html": `<!doctype html><title>Words</title><p id="p">Alpha bravo charlie delta</p>
<script>getSelection().selectAllChildren(document.getElementById("p"));</script>`,
  "/password.html": `<!doctype html><title>Sign in</title>
<input type="password" value="hunter22secret" style="width: 90vw; height: 60vh; font-size: 30px">`,
  // A line of emoji (a skin tone, a ZWJ family, a flag) and a combining
  // mark; a second paragraph that ends in an emoji.
  "/emoji.html": `<!doctype html><meta charset="utf-8"><title>Emoji</title>
<p id="a">${EMOJI_LINE}</p><p id="b">${EMOJI_END}</p>
<script>const r = document.createRange(); r.setStart(document.getElementById("a"), 0);
r.setEnd(document.getElementById(location.search === "?both" ? "b" : "a"), 1);
getSelection().removeAllRanges(); getSelection().addRange(r);</script>`,
  // A page whose text is all in its blocks, a link inside one of them, a
  // password field with a value and one shown in the clear.
  // Two paragraphs selected, a link and a bold word inside them.
  "/linked.html": `<!doctype html><meta charset="utf-8"><title>Linked</title>
<p id="a">We leave on Friday at nine, <a href="#">the station</a> first.</p><p id="b">Then the <b>coast</b> road.</p>
<script>const r = document.createRange(); r.setStart(document.getElementById("a"), 0);
r.setEnd(document.getElementById("b"), document.getElementById("b").childNodes.length);
getSelection().removeAllRanges(); getSelection().addRange(r);</script>`,
  "/trip.html": `<!doctype html><meta charset="utf-8"><title>Trip plan</title>
<h1>Trip plan</h1><p>We leave on Friday at nine, <a href="#">the station</a> first.</p>
<ul><li>Tickets</li><li>Maps</li></ul>
<p>Password <input type="password" value="hunter22secret"></p>
<p><label>Password shown <input type="text" value="shown4secret"></label></p>`,
};

// The settings page passes activity lines on; the player page reports each
// shown text and each "player:listen", and closes itself a moment after
// each show.
const pageScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", (entry) => {
    corvanthBridge.invoke("app_names", { programs: ["activity: " + entry.message] });
  });
}
if (location.pathname === "/player.html") {
  let shown = null;
  KeltoHost.onMessage((message) => { if (message.type === "KELTO_SHOW_TEXT") shown = message.text; });
  corvanthBridge.listen("player:show", () => {
    setTimeout(() => {
      corvanthBridge.invoke("app_names", { programs: ["shown: " + shown] });
      // Closed as its close button would, but for the text the shortcut
      // test reads aloud.
      if (shown !== "bravo") setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 800);
    }, 0);
  });
  corvanthBridge.listen("player:listen", () => corvanthBridge.invoke("app_names", { programs: ["listen"] }));
  // Ask: what the trip page's window reads as, then closed.
  corvanthBridge.listen("player:ask", async (open) => {
    const trip = open.windows.find((w) => /^Trip plan/.test(w.title));
    const read = trip ? await corvanthBridge.invoke("ask_content", { generation: open.generation, ids: [trip.id] })
      .then(([content]) => ({ kind: content.kind, text: content.text }), (error) => ({ error: String(error) })) : null;
    corvanthBridge.invoke("app_names", { programs: ["asked: " + JSON.stringify(read)] });
    setTimeout(() => corvanthBridge.invoke("player_closed", { pressedElsewhere: false }), 300);
  });
}
`;

function bridgeLines(page, command) {
  const prefix = `CORVANTH_TEST_BRIDGE ${page} ${command} `;
  return app.lines.filter((line) => line.startsWith(prefix)).map((line) => JSON.parse(line.slice(prefix.length)));
}
// The pill's own line after a mouse selection is no read's.
const activity = () => bridgeLines("settings", "app_names").map((reply) => reply.ok[0])
  .filter((line) => line !== "activity: Shown after your selection.");
const pillsShown = () => bridgeLines("settings", "app_names").filter((reply) => reply.ok[0] === "activity: Shown after your selection.").length;
const playerLines = () => bridgeLines("player", "app_names").map((reply) => reply.ok[0]);
const shows = () => playerLines().filter((line) => line.startsWith("shown: "));
const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();
const copyqCount = () => Number(desktop.tryRun("copyq", ["count"]).trim());
const isEnabled = () => gdbus(desktop, "org.a11y.Bus", "/org/a11y/bus", "org.freedesktop.DBus.Properties.Get", "org.a11y.Status", "IsEnabled");

async function windowNamed(pattern, what, ms = 90000) {
  return waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", pattern]).split("\n").filter(Boolean)[0], what, ms, 300);
}

const primaryText = () => desktop.tryRun("xclip", ["-o", "-selection", "primary"]);
// The watcher's reads that ended (CORVANTH_TEST_WATCH_LOG).
const watchReadsDone = () => app.lines.filter((line) => line.startsWith("CORVANTH_TEST_WATCH read-done")).length;
const pillShown = () => desktop.windowByLabel("pill")?.mapped === true;

// Opens an address in the browser window and waits for its title.
async function openIn(window, address, title) {
  await activate(window);
  desktop.run("xdotool", ["key", "ctrl+l"]);
  desktop.run("xdotool", ["type", "--delay", "20", address]);
  desktop.run("xdotool", ["key", "Return"]);
  await windowNamed(title, `the page ${address}`, 30000);
  await sleep(1000);
}

// Clicks (count times) at x, y inside the window; xdotool's window geometry
// is off by the frame under openbox, so the position is the window's own.
function clickIn(id, x, y, count = 1) {
  desktop.run("xdotool", ["mousemove", "--window", id, String(x), String(y), "click", "--repeat", String(count), "--delay", "80", "1"]);
}

async function activate(id) {
  desktop.tryRun("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => activeWindow() === id, `window ${id} active`);
}

// Presses the read shortcut in the active window and waits for one more
// activity line; answers it, with the text shown if the player opened.
async function press() {
  const lines = activity().length;
  const shown = shows().length;
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => activity().length > lines, "the read's activity line", 20000);
  const line = activity().at(-1);
  if (line === OPENED) await waitUntil(() => shows().length > shown, "the shown text", 5000);
  return { line, shown: shows().length > shown ? shows().at(-1) : null };
}

// The player closes itself; the focus goes back to the application.
async function closePlayer(backTo) {
  await waitUntil(() => desktop.windowByLabel("player")?.mapped === false, "player hidden");
  await waitUntil(() => activeWindow() === backTo, "the focus back in the application");
  await sleep(500);  // a person's pause before the next press
}

// Where the user's clipboard and copyq's history stand before a read.
const mark = () => ({ copyq: copyqCount(), lost: owner.lines.filter((line) => line === "lost").length });

// Nothing reached the clipboard or copyq since `before`; `keptOwner`: the
// user's owner was not even set aside (no copy key pressed).
function nothingTaken(before, keptOwner = true) {
  if (keptOwner) assert.equal(mark().lost, before.lost, "the user's owner kept CLIPBOARD");
  sameClipboard(assert, desktop, contents);
  assert.equal(copyqCount(), before.copyq, "copyq's history unchanged");
}

// A fresh Firefox profile that opens no first-run pages.
function firefoxProfile(name) {
  const profile = path.join(desktop.home, name);
  mkdirSync(profile);
  writeFileSync(path.join(profile, "user.js"), [
    'user_pref("browser.shell.checkDefaultBrowser", false);',
    'user_pref("browser.aboutwelcome.enabled", false);',
    'user_pref("datareporting.policy.dataSubmissionEnabled", false);',
    'user_pref("toolkit.telemetry.reportingpolicy.firstRun", false);',
    'user_pref("browser.startup.homepage_override.mstone", "ignore");',
  ].join("\n"));
  return profile;
}

// In a private window the text page's selection is read twice, each time
// quietly or not at all: it never reaches the clipboard or copyq.
async function readTwiceNeverCopied(window, settle) {
  await activate(window);
  await sleep(settle);
  const before = mark();
  for (let round = 0; round < 2; round++) {
    const read = await press();
    if (read.line === OPENED) {
      assert.equal(read.shown, "shown: Alpha bravo charlie delta");
      await closePlayer(window);
    } else {
      assert.match(read.line, /private window/);
    }
  }
  nothingTaken(before);
}

// Asks over the trip page's window until it is read as text (while its
// page's tree is still building it is pictured): the whole page's text, its
// blocks on lines of their own, without the passwords.
async function askReadsTrip(window) {
  const asked = () => playerLines().filter((line) => line.startsWith("asked: ")).map((line) => JSON.parse(line.slice(7)));
  await waitUntil(async () => {
    const before = asked().length;
    desktop.run("xdotool", ["key", "ctrl+alt+a"]);
    await waitUntil(() => asked().length > before, "Ask's read", 20000);
    await closePlayer(window);
    const read = asked().at(-1);
    assert.ok(read && !read.error, JSON.stringify(read));
    if (read.kind !== "text") return false;
    assert.equal(read.text, "Trip plan\nWe leave on Friday at nine, the station first.\n\u2022 Tickets\n\u2022 Maps\nPassword \nPassword shown ");
    return true;
  }, "Ask reading the page as text", 40000, 500);
}

const NOTHING = "activity: Select some text first, then press Ctrl+Alt+S.";
const OPENED = "activity: Opened with the shortcut.";

before(async () => {
  await desktop.start();
  server = createServer((request, response) => {
    const body = pages[request.url.replace(/\?.*/, "")];
    response.writeHead(body ? 200 : 404, { "content-type": "text/html" });
    response.end(body ?? "");
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  site = `http://127.0.0.1:${server.address().port}`;
  desktop.spawn("copyq", ["--start-server"]);
  await waitUntil(() => /^\d+$/.test(desktop.tryRun("copyq", ["count"]).trim()), "copyq server");
  owner = await ownClipboard(desktop, contents);
  const script = path.join(desktop.home, "real-apps-script.js");
  writeFileSync(script, pageScript);
  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: script, CORVANTH_TEST_WATCH_LOG: "1" });
  await waitUntil(() => desktop.windowByLabel("player"), "player window made");
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  server?.close();
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}${app ? `\n--- program stderr ---\n${app.lines.join("\n")}` : ""}`);
  }
});

test("the accessibility switch is on while Corvanth runs", async () => {
  await waitUntil(() => isEnabled().includes("true"), "IsEnabled on", 15000);
});

test("xterm: a selection is read twice in a row from PRIMARY, and not once a click took it away", async () => {
  desktop.spawn("xterm", ["-title", "Term", "-geometry", "60x10+40+40", "-e", "sh", "-c", "echo alpha bravo charlie; sleep 600"]);
  const term = await windowNamed("^Term$", "xterm");
  await activate(term);
  await sleep(500);
  // "alpha" by a double click on the first line.
  clickIn(term, 12, 7, 2);
  await waitUntil(() => primaryText() === "alpha", "xterm owns PRIMARY");
  const before = mark();

  assert.deepEqual(await press(), { line: OPENED, shown: "shown: alpha" });
  await closePlayer(term);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: alpha" }, "the selection still stands");
  await closePlayer(term);

  // A click further down takes the highlight away; xterm keeps owning PRIMARY.
  clickIn(term, 200, 100);
  await sleep(300);
  assert.equal(primaryText(), "alpha", "PRIMARY outlives the selection");
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  nothingTaken(before);
});

test("Emacs: a press with nothing selected leaves no C-c pending; a region is read, a deselected one is not", async () => {
  const file = path.join(desktop.home, "notes.txt");
  writeFileSync(file, "");
  desktop.spawn("emacs", ["-Q", "--title", "Emacs notes", "--geometry", "80x20+60+60", file]);
  const emacs = await windowNamed("^Emacs notes$", "emacs window");
  await activate(emacs);
  await sleep(1000);
  const before = mark();

  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  // Were C-c pending, "x" would complete an undefined key and insert nothing.
  desktop.run("xdotool", ["type", "--delay", "60", "xyz"]);
  desktop.run("xdotool", ["key", "ctrl+x", "ctrl+s"]);
  // (text mode adds a final newline)
  await waitUntil(() => readFileSync(file, "utf8").trim() === "xyz", "the typed letters saved", 10000);

  // A keyboard region: Emacs puts it on PRIMARY, where it is read.
  desktop.run("xdotool", ["key", "Home", "shift+End"]);
  await waitUntil(() => primaryText() === "xyz", "Emacs owns PRIMARY");
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: xyz" });
  await closePlayer(emacs);
  // C-g deactivates the region; Emacs keeps PRIMARY.
  desktop.run("xdotool", ["key", "ctrl+g"]);
  await sleep(300);
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  nothingTaken(before);
});

// Emacs takes PRIMARY again, with the old text, at the very press that
// ends a region: neither an arrow key nor a click elsewhere may lead to a
// read of the old words; a drag and Shift+arrows still read.
test("Emacs: a region an arrow key or a click took away is not read; a drag and Shift+arrows are", async () => {
  const emacs = await windowNamed("^Emacs notes$", "emacs window");
  await activate(emacs);
  // A buffer with words on every line, so that any place in it has text.
  desktop.run("xdotool", ["key", "ctrl+x", "h", "BackSpace"]);
  desktop.run("xdotool", ["type", "--delay", "20", "alpha bravo charlie delta echo\n".repeat(8)]);
  await sleep(300);
  const before = mark();
  const drag = async (y) => {
    desktop.run("xdotool", ["mousemove", "--window", emacs, "12", String(y), "mousedown", "1"]);
    await sleep(150);
    desktop.run("xdotool", ["mousemove", "--window", emacs, "80", String(y)]);
    await sleep(150);
    desktop.run("xdotool", ["mousemove", "--window", emacs, "150", String(y), "mouseup", "1"]);
    return waitUntil(() => { const text = primaryText(); return text.length > 3 && !text.includes("\n") && text; }, "Emacs owns the dragged region");
  };

  // A mouse region, read; Left ends it.
  const dragged = await drag(150);
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${dragged}` });
  await closePlayer(emacs);
  desktop.run("xdotool", ["key", "Left"]);
  await sleep(300);
  assert.equal(primaryText(), dragged, "Emacs keeps the old text on PRIMARY");
  assert.deepEqual(await press(), { line: NOTHING, shown: null });

  // Shift+arrows make a region that is read.
  desktop.run("xdotool", ["key", "shift+Right", "shift+Right", "shift+Right"]);
  await waitUntil(() => primaryText().length === 3 && primaryText(), "Emacs owns the keyboard region");
  const keyed = primaryText();
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${keyed}` });
  await closePlayer(emacs);

  // A new mouse region, and a click elsewhere ends it.
  await drag(190);
  await sleep(600);  // past a double click
  clickIn(emacs, 100, 230);
  await sleep(300);
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  nothingTaken(before);
});

test("GNOME Secrets: a revealed password selected is never read, copied or offered with the pill", async () => {
  // A KeePass file with one entry, written by the library GNOME Secrets uses.
  const vault = path.join(desktop.home, "vault.kdbx");
  execFileSync("/usr/bin/python3", ["-c", `
import sys
from pykeepass import create_database
kp = create_database(sys.argv[1], password="open sesame")
kp.add_entry(kp.root_group, "Bank", "alice", "hunter22secret")
kp.save()`, vault]);
  desktop.spawn("secrets", [vault]);
  // Its process is python3; both WM_CLASS values are "secrets".
  const secrets = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--onlyvisible", "--class", "^secrets$"])
    .split("\n").filter(Boolean)[0], "the Secrets window", 60000, 300);
  await activate(secrets);
  await sleep(1500);
  desktop.run("xdotool", ["type", "--delay", "40", "open sesame"]);
  desktop.run("xdotool", ["key", "Return"]);
  // Unlocking takes a while (the file's key derivation). A double click
  // where the list shows the entry opens it, and on the entry's page
  // selects its title ("Bank"), which GTK puts on PRIMARY (the window's own
  // coordinates, at its first size).
  await waitUntil(() => {
    clickIn(secrets, 266, 110, 2);
    return primaryText() === "Bank";
  }, "the entry's page", 30000, 1000);
  const verdicts = () => activity().filter((line) => line === "activity: Corvanth never appears in password managers.").length;
  await waitUntil(() => verdicts() > 0, "the pill's verdict on the title's selection", 10000);
  // The eye button shows the password.
  clickIn(secrets, 701, 291);
  // Each double click above had its verdict: all of them in before counting.
  await waitUntil(async () => {
    const said = verdicts();
    await sleep(800);
    return verdicts() === said;
  }, "the verdicts on the title settled");
  const before = mark();
  const seen = verdicts();
  // A double click on the shown password selects it; GTK puts it on PRIMARY.
  clickIn(secrets, 325, 298, 2);
  let primary;
  await waitUntil(() => (primary = primaryText()) === "hunter22secret", "the shown password on PRIMARY", 10000)
    .catch((error) => { throw new Error(`${error.message}; PRIMARY holds ${JSON.stringify(primary)}`); });
  await waitUntil(() => verdicts() > seen, "the pill's verdict on the password's selection", 10000);
  assert.equal(pillShown(), false, "no pill over a password manager");
  desktop.run("xdotool", ["key", "ctrl+a"]);
  await sleep(300);
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  nothingTaken(before);
});

test("mlterm: the shortcut with nothing selected sends no Ctrl+C; every mouse selection is read from PRIMARY", async () => {
  // mlterm's WM_CLASS is ("xterm", "mlterm"); sleep runs in it, its child.
  // --clip=false: mlterm would also put its selection on CLIPBOARD.
  const term = desktop.spawn("mlterm", ["-T", "Mlterm", "-g", "60x10+40+40", "--clip=false", "-e", "sh", "-c",
    "echo alpha bravo charlie; exec sleep 1000"]);
  const mlterm = await windowNamed("^Mlterm$", "mlterm");
  await activate(mlterm);
  await sleep(800);
  const sleeping = () => desktop.tryRun("pgrep", ["-x", "-P", String(term.pid), "sleep"]).trim() !== "";
  assert.ok(sleeping(), "sleep runs in mlterm");
  const before = mark();
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  await sleep(500);
  assert.ok(sleeping(), "sleep still runs: no Ctrl+C reached it");
  nothingTaken(before);

  // "alpha" by a double click on the first line, right of the scroll bar.
  clickIn(mlterm, 30, 10, 2);
  await waitUntil(() => primaryText() === "alpha", "mlterm owns PRIMARY");
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: alpha" });
  await closePlayer(mlterm);
  // mlterm takes PRIMARY once and keeps it across its later selections:
  // each new one is read all the same, and the pill shows after each.
  // ("bravo" is the word the player test reads aloud: the page keeps its card open.)
  for (const [x, word] of [[150, "charlie"], [30, "alpha"], [150, "charlie"]]) {
    const pills = pillsShown();
    await sleep(600);  // past a double click
    clickIn(mlterm, x, 10, 2);
    await waitUntil(() => primaryText() === word, `mlterm's selection of ${word}`);
    await waitUntil(() => pillsShown() > pills, `the pill after selecting ${word}`);
    assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${word}` });
    await closePlayer(mlterm);
  }
  // A click further down takes the selection away; mlterm keeps PRIMARY.
  clickIn(mlterm, 200, 60);
  await sleep(300);
  assert.equal(primaryText(), "charlie", "PRIMARY outlives the selection");
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
  assert.ok(sleeping(), "sleep still runs");
  nothingTaken(before);
});

test("Firefox: a selection read twice, one with a link, a line of emoji exactly, a password field never", async () => {
  const browser = desktop.spawn("firefox-esr", ["--no-remote", "--profile", firefoxProfile("firefox"), `${site}/text.html`]);
  const firefox = await windowNamed("^Words", "Firefox window", 120000);
  await activate(firefox);
  await sleep(1500);

  // Firefox builds its page's tree once asked, after the switch came on; a
  // press before that may answer nothing.
  let first;
  await waitUntil(async () => (first = await press()).line === OPENED, "Firefox's first read", 20000, 1000);
  assert.equal(first.shown, "shown: Alpha bravo charlie delta");
  await closePlayer(firefox);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie delta" });
  await closePlayer(firefox);
  // Not asserted: that both reads were quiet. Here Firefox's tree does not
  // always answer a read, and then the copy runs (see the module map).

  // Firefox pads each emoji's character with U+FEFF in its tree's text:
  // the line is read as it is written.
  await openIn(firefox, `${site}/linked.html`, "^Linked");
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${LINKED}` });
  await closePlayer(firefox);
  await openIn(firefox, `${site}/emoji.html`, "^Emoji");
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${EMOJI_LINE}` });
  await closePlayer(firefox);

  desktop.run("xdotool", ["key", "ctrl+l"]);
  desktop.run("xdotool", ["type", "--delay", "20", `${site}/password.html`]);
  desktop.run("xdotool", ["key", "Return"]);
  await windowNamed("^Sign in", "the password page", 30000);
  await sleep(1000);
  const beforePassword = mark();
  // Into the field and select all, as a person would.
  clickIn(firefox, 300, 350);
  desktop.run("xdotool", ["key", "ctrl+a"]);
  await sleep(300);
  const read = await press();
  assert.equal(read.shown, null);
  assert.match(read.line, /Select some text first|password/);
  nothingTaken(beforePassword);
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "Mozilla Firefox$"]).trim(), "Firefox gone", 20000, 300);
});

// Firefox's page is a tree of blocks, each an embedded object in its
// parent's text: Ask reads the whole page, never its passwords (one shown
// in the clear included).
test("Firefox: Ask reads a page's whole text from its blocks, never its passwords", async () => {
  const browser = desktop.spawn("firefox-esr", ["--no-remote", "--profile", firefoxProfile("firefox-ask"), `${site}/trip.html`]);
  const firefox = await windowNamed("^Trip plan", "Firefox window", 120000);
  await activate(firefox);
  await sleep(1500);
  await askReadsTrip(firefox);
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "^Trip plan"]).trim(), "Firefox gone", 20000, 300);
});

test("Firefox private window: a selection is read quietly or not at all, never copied", async () => {
  const browser = desktop.spawn("firefox-esr", ["--no-remote", "--profile", firefoxProfile("firefox-private"), "--private-window", `${site}/text.html`]);
  const firefox = await windowNamed("^Words.*Private", "Firefox private window", 120000);
  await readTwiceNeverCopied(firefox, 1500);
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "^Words.*Private"]).trim(), "Firefox gone", 20000, 300);
});

test("Chromium without its page tree: a password a person selected is on PRIMARY, and never read", async () => {
  const profile = path.join(desktop.home, "chromium");
  const browser = desktop.spawn("chromium", ["--no-sandbox", "--no-first-run", "--password-store=basic", "--disable-gpu",
    `--user-data-dir=${profile}`, `${site}/password.html`]);
  const chromium = await windowNamed("^Sign in - Chromium$", "Chromium window");
  await activate(chromium);
  await sleep(1000);
  // Into the field and select all, as a person would.
  clickIn(chromium, 300, 350);
  desktop.run("xdotool", ["key", "ctrl+a"]);
  let primary;
  await waitUntil(() => (primary = primaryText()) === "hunter22secret", "Chromium put the password on PRIMARY", 20000)
    .catch((error) => { throw new Error(`${error.message}; PRIMARY holds ${JSON.stringify(primary)}`); });
  const before = mark();
  // Its copy key copies nothing out of a password field; a window that cannot
  // be told from a private one is not even asked.
  const read = await press();
  assert.equal(read.shown, null);
  assert.match(read.line, /Select some text first|private window/);
  nothingTaken(before, false);  // its copy key may have been pressed, and copied nothing
  // Ended here, so that it is not still writing its profile when the desktop's folder goes.
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "^Sign in - Chromium$"]).trim(), "Chromium gone", 20000, 300);
});

test("Chromium incognito window: a selection is read quietly or not at all, never copied", async () => {
  const profile = path.join(desktop.home, "chromium-incognito");
  const browser = desktop.spawn("chromium", ["--no-sandbox", "--no-first-run", "--password-store=basic", "--disable-gpu",
    `--user-data-dir=${profile}`, "--incognito", `${site}/text.html`]);
  const chromium = await windowNamed("^Words - Chromium$", "Chromium incognito window");
  await readTwiceNeverCopied(chromium, 1000);
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "^Words - Chromium$"]).trim(), "Chromium gone", 20000, 300);
});

// Chromium counts its selection's offsets in other units than its text's
// (an offset past an emoji comes short, one inside an emoji's pair fails):
// read quietly all the same, a line and then a selection that ends in an
// emoji.
test("Chromium with its page tree: lines of emoji and ZWJ sequences, and paragraphs with a link, are read exactly and quietly; Ask reads a page whole", async () => {
  const profile = path.join(desktop.home, "chromium-tree");
  const browser = desktop.spawn("chromium", ["--no-sandbox", "--no-first-run", "--password-store=basic", "--disable-gpu",
    "--force-renderer-accessibility", `--user-data-dir=${profile}`, `${site}/emoji.html`]);
  const chromium = await windowNamed("^Emoji - Chromium$", "Chromium window");
  await activate(chromium);
  await sleep(1500);
  const before = mark();
  // Its page's tree may still be building at the first press.
  let first;
  await waitUntil(async () => (first = await press()).line === OPENED, "Chromium's first read", 20000, 1000);
  assert.equal(first.shown, `shown: ${EMOJI_LINE}`);
  await closePlayer(chromium);
  await openIn(chromium, `${site}/emoji.html?both`, "^Emoji - Chromium$");
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${EMOJI_LINE}\n${EMOJI_END}` });
  await closePlayer(chromium);
  await openIn(chromium, `${site}/linked.html`, "^Linked - Chromium$");
  assert.deepEqual(await press(), { line: OPENED, shown: `shown: ${LINKED}` });
  await closePlayer(chromium);
  nothingTaken(before);
  await openIn(chromium, `${site}/trip.html`, "^Trip plan - Chromium$");
  await askReadsTrip(chromium);
  browser.kill("SIGTERM");
  await waitUntil(() => !desktop.tryRun("xdotool", ["search", "--name", "^Trip plan - Chromium$"]).trim(), "Chromium gone", 20000, 300);
});

test("the read shortcut with the player in front starts reading aloud, and copies nothing", async () => {
  const term = desktop.run("xdotool", ["search", "--name", "^Term$"]).trim();
  await activate(term);
  clickIn(term, 50, 7, 2);
  await waitUntil(() => primaryText() === "bravo", "xterm owns PRIMARY");
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: bravo" });
  const player = await waitUntil(() => desktop.windowByLabel("player")?.mapped && desktop.windowByLabel("player"), "player shown");
  await waitUntil(() => activeWindow() === player.id, "player focused");
  const lines = activity().length;
  const before = mark();
  desktop.run("xdotool", ["key", "ctrl+alt+s"]);
  await waitUntil(() => playerLines().includes("listen"), "the player heard the shortcut");
  await sleep(500);
  assert.equal(activity().length, lines, "no read, no activity line");
  nothingTaken(before);
  desktop.run("xdotool", ["key", "Escape"]);
  await closePlayer(term);
});

// Writer keeps a paragraph per element on the tree, its document where the
// tree walk does not go, and the focus in the paragraph the caret is in:
// keyboard selections are read quietly, within a paragraph and across two.
test("LibreOffice Writer: keyboard selections are read whole and quietly", async () => {
  const file = path.join(desktop.home, "words.txt");
  writeFileSync(file, "Alpha bravo charlie delta\nEcho foxtrot golf hotel\n");
  desktop.spawn("soffice", ["--writer", "--norestore", "--nologo", `-env:UserInstallation=file://${desktop.home}/libreoffice`, file]);
  const writer = await windowNamed("^words.txt - LibreOffice Writer$", "Writer window", 120000);
  await activate(writer);
  await sleep(1500);
  const before = mark();
  desktop.run("xdotool", ["key", "--delay", "30", "ctrl+Home", ...Array(19).fill("shift+Right")]);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie" });
  await closePlayer(writer);
  desktop.run("xdotool", ["key", "--delay", "30", "ctrl+Home", ...Array(3).fill("shift+ctrl+Right")]);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie " });
  await closePlayer(writer);
  desktop.run("xdotool", ["key", "--delay", "30", "ctrl+Home", "shift+Down", "shift+End"]);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie delta\nEcho foxtrot golf hotel" });
  await closePlayer(writer);
  nothingTaken(before);
});

// Evince's focused element is its document view, which has no text of its
// own; its page holds the selection.
test("Evince: a PDF's page selected with Ctrl+A is read quietly", async () => {
  const file = path.join(desktop.home, "words.pdf");
  writePdf(file, [["Alpha bravo charlie delta", "Echo foxtrot golf hotel"]]);
  desktop.spawn("evince", [file]);
  const evince = await windowNamed("^words.pdf$", "Evince window", 60000);
  await activate(evince);
  await sleep(1500);
  const before = mark();
  desktop.run("xdotool", ["key", "ctrl+a"]);
  await sleep(300);
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie delta\nEcho foxtrot golf hotel" });
  await closePlayer(evince);
  nothingTaken(before);
});

// The copy fallback runs below (Swing is not on the tree), so the user's
// clipboard owner is no longer checked after this point.

test("Swing: a selection is read, and once deselected is not", async () => {
  const source = path.join(desktop.home, "Notes.java");
  writeFileSync(source, `import javax.swing.*;
public class Notes {
  public static void main(String[] args) {
    SwingUtilities.invokeLater(() -> {
      JFrame frame = new JFrame("Swing notes");
      JTextArea area = new JTextArea("Alpha bravo charlie delta\\nsecond line\\n", 8, 40);
      frame.add(new JScrollPane(area));
      frame.setDefaultCloseOperation(JFrame.EXIT_ON_CLOSE);
      frame.pack();
      frame.setVisible(true);
      area.requestFocusInWindow();
      JFrame secret = new JFrame("Swing password");
      secret.add(new JPasswordField("hunter22secret", 20));
      secret.pack();
      secret.setLocation(60, 500);
      secret.setVisible(true);
      frame.toFront();
    });
  }
}
`);
  desktop.spawn("java", [source]);
  const swing = await windowNamed("^Swing notes$", "Swing window");
  await activate(swing);
  await sleep(800);
  desktop.run("xdotool", ["key", "ctrl+Home", "shift+End"]);
  await waitUntil(() => primaryText() === "Alpha bravo charlie delta", "Swing owns PRIMARY");
  assert.deepEqual(await press(), { line: OPENED, shown: "shown: Alpha bravo charlie delta" });
  await closePlayer(swing);
  // Ctrl+End takes the selection away; Swing keeps PRIMARY.
  desktop.run("xdotool", ["key", "ctrl+End"]);
  await sleep(300);
  assert.equal(primaryText(), "Alpha bravo charlie delta", "PRIMARY outlives the selection");
  assert.deepEqual(await press(), { line: NOTHING, shown: null });
});

test("Swing without its accessibility bridge: a password field's selection, bullets on PRIMARY, shows no pill", async () => {
  const field = await windowNamed("^Swing password$", "Swing password window");
  await activate(field);
  await sleep(500);
  const reads = watchReadsDone();
  const selected = () => app.lines.filter((line) => line.startsWith("CORVANTH_TEST_WATCH selected gesture=true")).length;
  const events = selected();
  // A double click selects the field's one word; Swing puts its echo
  // characters on PRIMARY, never the password.
  clickIn(field, 60, 12, 2);
  await waitUntil(() => /^\u2022+$/.test(primaryText()), "Swing's bullets on PRIMARY");
  await waitUntil(() => watchReadsDone() > reads, "the watcher's read");
  await sleep(500);
  assert.equal(selected(), events, "the read found no selection to offer");
  assert.equal(pillShown(), false, "no pill over a password field");
});

test("quitting turns the accessibility switch off again", async () => {
  app.child.kill("SIGTERM");
  await app.exited;
  assert.match(isEnabled(), /false/);
});
