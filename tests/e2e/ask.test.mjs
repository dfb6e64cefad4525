// Ask over the open windows in the real program, on a desktop with the
// accessibility bus: with a GTK text window in front of an xterm, Ctrl+Alt+A
// opens the player with both listed, the front one first and ticked; the
// player's page reads them with ask_content (the GTK window's text through
// AT-SPI; the xterm, which is not on the bus, as a picture); a second Ask
// makes the first card's ids stale; the settings page is refused; with the
// xterm in front it is listed first and ticked (a program off the bus has
// no focused element, so no password field to leave it out for); a window
// holding a password entry is pictured when behind (the entry's text is
// never read) and left out of the list when its entry has the focus; of
// a window's text views the largest is read, however deep it sits; the
// reads leave no descriptor open; and Quit while a read waits on a
// stopped program ends at once.
import { test, before } from "node:test";
import assert from "node:assert/strict";
import { mkdirSync, readdirSync, readlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";

const desktop = new Desktop({ accessibility: true });
let app;
const notes = "Questions for Friday.\nThe budget is 4,200 euros in all.";

// Each "player:ask" the player page hears: the payload, then what
// ask_content answers for every listed window and, for the card before
// it, the refusal of its stale ids. The settings page asks too, once Ask
// has opened, and is refused.
const script = `
const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
const settle = (promise) => promise.then((ok) => ({ ok }), (error) => ({ error: String(error && error.message || error) }));
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:ask", async (open) => {
    echo("ASK", open);
    const ids = open.windows.map((w) => w.id);
    echo("CONTENT", await settle(corvanthBridge.invoke("ask_content", { generation: open.generation, ids })));
    echo("PEEK", await settle(corvanthBridge.invoke("ask_peek", { generation: open.generation, id: ids[0] })));
    if (open.generation > 1)
      echo("STALE", await settle(corvanthBridge.invoke("ask_content", { generation: open.generation - 1, ids: ids.slice(0, 1) })));
    // With a window titled "Stalls" listed, its program is stopped meanwhile
    // and read again: a read that waits.
    if (open.windows.some((w) => w.title === "Stalls"))
      setTimeout(async () => {
        echo("LATE-START", open.generation);
        echo("LATE", await settle(corvanthBridge.invoke("ask_content", { generation: open.generation, ids })));
      }, 1500);
  });
  echo("LOADED", true);
}
if (location.pathname === "/index.html") {
  corvanthBridge.listen("activity", async (entry) => {
    if (entry.message === "Opened Ask with the shortcut.")
      echo("SETTINGS", await settle(corvanthBridge.invoke("ask_content", { generation: 1, ids: ["w1"] })));
  });
}`;

const echoed = (window, tag) =>
  app.lines
    .filter((line) => line.startsWith(`CORVANTH_TEST_BRIDGE ${window} app_names `))
    .map((line) => JSON.parse(line.slice(`CORVANTH_TEST_BRIDGE ${window} app_names `.length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));

const activeTitle = () => desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim();

// The width and height in a PNG's header.
function pngSize(base64) {
  const bytes = Buffer.from(base64, "base64");
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  return [bytes.readUInt32BE(16), bytes.readUInt32BE(20)];
}

let gtkWindow;

before(async () => {
  await desktop.start();
  const config = path.join(desktop.env.XDG_CONFIG_HOME, "app.corvanth.desktop");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "settings.json"), JSON.stringify({ askFrontTicked: true }));
  const file = path.join(desktop.home, "ask-script.js");
  writeFileSync(file, script);

  desktop.spawn("xterm", ["-geometry", "60x10+600+100", "-title", "Shell", "-e", "sh", "-c", "echo build finished; sleep 600"]);
  await waitUntil(() => activeTitle() === "Shell", "xterm active", 20000);
  const gtk = startHelper(desktop, "gtk-text-window", ["Trip notes", notes, "0", "0"]);
  await gtk.line("ready");
  gtkWindow = desktop.run("xdotool", ["search", "--name", "^Trip notes$"]).trim().split("\n")[0];

  app = desktop.startProgram({ CORVANTH_TEST_INJECT_SCRIPT: file });
  await waitUntil(() => app.out.some((l) => l.startsWith("Corvanth is running")), "the program", 30000);
  // An event sent before the page has loaded is not heard: wait for its listener.
  await waitUntil(() => echoed("player", "LOADED").length, "the player page", 30000);
});

stopAtEnd(desktop, () => app);

async function askNow(generation) {
  desktop.run("xdotool", ["windowactivate", "--sync", gtkWindow]);
  await waitUntil(() => activeTitle() === "Trip notes", "the text window in front");
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  return waitUntil(() => echoed("player", "ASK").find((open) => open.generation === generation), `Ask ${generation}`, 20000);
}

test("Ctrl+Alt+A lists the open windows, the one in front first and ticked, and reads them for the player", async () => {
  const open = await askNow(1);
  assert.deepEqual(open.windows, [
    { id: "w1", app: "Gtk-text-window", title: "Trip notes" },
    { id: "w2", app: "Xterm", title: "Shell" },
  ]);
  assert.deepEqual(open.ticked, ["w1"]);
  await waitUntil(() => desktop.windowByLabel("player")?.mapped, "the player shown");
  assert.ok(app.lines.includes("CORVANTH_ASK Opened: 2 windows listed, 1 ticked."));

  const [content] = await waitUntil(() => echoed("player", "CONTENT").length && echoed("player", "CONTENT"), "the content");
  assert.equal(content.error, undefined, content.error);
  const [text, picture] = content.ok;
  assert.deepEqual(text, { id: "w1", app: "Gtk-text-window", title: "Trip notes", kind: "text", text: notes, image: null });
  assert.equal(picture.id, "w2");
  assert.equal(picture.kind, "picture", "xterm is not on the accessibility bus: its picture goes");
  assert.equal(picture.text, null);
  assert.equal(picture.image.mimeType, "image/png");
  const [width, height] = pngSize(picture.image.base64);
  assert.ok(width > 300 && width <= 2000 && height > 100 && height <= 2000, `${width}×${height}`);

  const [peek] = await waitUntil(() => echoed("player", "PEEK").length && echoed("player", "PEEK"), "the peek");
  assert.deepEqual(peek.ok, { kind: "text", words: 10 });

  const [settings] = await waitUntil(() => echoed("settings", "SETTINGS").length && echoed("settings", "SETTINGS"), "the settings page's call");
  assert.match(settings.error, /only the player window may read other windows/);
});

// The program's event descriptors (each reading thread's reply queue holds one).
const eventDescriptors = () =>
  readdirSync(`/proc/${app.child.pid}/fd`).filter((fd) => {
    try {
      return readlinkSync(`/proc/${app.child.pid}/fd/${fd}`) === "anon_inode:[eventfd]";
    } catch {
      return false;  // closed meanwhile
    }
  }).length;

test("a second Ask is a new list: the first card's ids are refused, and its reads leave nothing open", async () => {
  const before = eventDescriptors();
  await askNow(2);
  const [stale] = await waitUntil(() => echoed("player", "STALE").length && echoed("player", "STALE"), "the stale call");
  assert.equal(stale.error, "This Ask card was replaced by a newer one.");
  const contents = await waitUntil(() => echoed("player", "CONTENT").length === 2 && echoed("player", "CONTENT"), "the content");
  assert.equal(contents[1].ok[0].text, notes, "read again, the same text");
  assert.equal(eventDescriptors(), before, "the reading threads' descriptors are closed with them");
});

// xterm is not on the accessibility bus: it has no focused element to be a
// password field, so in front it is listed like any window behind it, and
// pictured.
test("a program off the accessibility bus in front is listed first and ticked, and pictured", async () => {
  const shell = desktop.run("xdotool", ["search", "--name", "^Shell$"]).trim().split("\n")[0];
  desktop.run("xdotool", ["windowactivate", "--sync", shell]);
  await waitUntil(() => activeTitle() === "Shell", "the xterm in front");
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  const open = await waitUntil(() => echoed("player", "ASK").find((o) => o.generation === 3), "Ask 3", 20000);
  assert.deepEqual(open.windows, [
    { id: "w1", app: "Xterm", title: "Shell" },
    { id: "w2", app: "Gtk-text-window", title: "Trip notes" },
  ]);
  assert.deepEqual(open.ticked, ["w1"]);
  const contents = await waitUntil(() => echoed("player", "CONTENT").length === 3 && echoed("player", "CONTENT"), "the content");
  assert.ok(contents[2].ok, contents[2].error);
  const [picture, text] = contents[2].ok;
  assert.equal(picture.kind, "picture");
  assert.equal(text.text, notes);
});

test("a password field's text is never read: its window is pictured behind, left out in front", async () => {
  const secret = "hunter2secret";
  const signIn = startHelper(desktop, "gtk-text-window", ["--password", "Sign in", secret, "0", "0"]);
  await signIn.line("ready");
  // Behind: an inactive window has no focused element, so it is listed; its
  // entry is no text to read, and the picture shows only the entry's dots.
  const open = await askNow(4);
  const listed = open.windows.find((w) => w.title === "Sign in");
  assert.ok(listed, JSON.stringify(open.windows));
  const contents = await waitUntil(() => echoed("player", "CONTENT").length === 4 && echoed("player", "CONTENT"), "the content");
  const read = contents[3].ok;
  assert.ok(read, contents[3].error);
  assert.ok(!JSON.stringify(read).includes(secret));
  assert.equal(read.find((c) => c.id === listed.id).kind, "picture");

  // In front, with the focus in the field: not even listed.
  const id = desktop.run("xdotool", ["search", "--name", "^Sign in$"]).trim().split("\n")[0];
  desktop.run("xdotool", ["windowactivate", "--sync", id]);
  await waitUntil(() => activeTitle() === "Sign in", "the sign-in window in front");
  desktop.run("xdotool", ["key", "ctrl+alt+a"]);
  const front = await waitUntil(() => echoed("player", "ASK").find((o) => o.generation === 5), "Ask 5", 20000);
  assert.ok(!front.windows.some((w) => w.title === "Sign in"), JSON.stringify(front.windows));
  signIn.child.kill();
});

test("the largest of a window's text views is read, though a small one sits nearer the top", async () => {
  const body = "Minutes of the meeting.\nEveryone agreed on the plan.";
  const field = startHelper(desktop, "gtk-text-window", ["--aside", "A side note", "Field notes", body, "0", "0"]);
  await field.line("ready");
  const open = await askNow(6);
  const listed = open.windows.find((w) => w.title === "Field notes");
  assert.ok(listed, JSON.stringify(open.windows));
  const contents = await waitUntil(() => echoed("player", "CONTENT").length === 6 && echoed("player", "CONTENT"), "the content");
  const read = contents[5].ok;
  assert.ok(read, contents[5].error);
  const entry = read.find((c) => c.id === listed.id);
  assert.equal(entry.kind, "text");
  assert.equal(entry.text, body);
  field.child.kill();
});

// Last: it ends the program. A window's program stops answering while Ask
// reads it; Quit (SIGTERM, as the tray's Quit) must not wait for the read's
// time-outs (about a second of them before reads ended at quit).
test("quitting while Ask reads a window whose program has stopped answering ends at once", async () => {
  const stalls = startHelper(desktop, "gtk-text-window", ["Stalls", "Some words to read.", "0", "0"]);
  await stalls.line("ready");
  const generation = Math.max(0, ...echoed("player", "ASK").map((o) => o.generation)) + 1;
  const contents = echoed("player", "CONTENT").length + 1;
  const open = await askNow(generation);
  assert.ok(open.windows.some((w) => w.title === "Stalls"), JSON.stringify(open.windows));
  await waitUntil(() => echoed("player", "CONTENT").length === contents, "the content");
  stalls.child.kill("SIGSTOP");
  try {
    await waitUntil(() => echoed("player", "LATE-START").includes(generation), "the read of the stopped window", 10000);
    await new Promise((resolve) => setTimeout(resolve, 100));
    assert.equal(echoed("player", "LATE").length, 0, "the read is still waiting on the stopped window");
    const started = Date.now();
    app.child.kill("SIGTERM");
    const exit = await app.exited;
    const took = Date.now() - started;
    assert.deepEqual(exit, { code: 0, signal: null });
    // The bound only tells a wait from none: the read's remaining calls
    // (400 ms each) held the quit 1.1 s before.
    assert.ok(took < 500, `quit took ${took} ms`);
  } finally {
    stalls.child.kill("SIGCONT");
    stalls.child.kill();
  }
});
