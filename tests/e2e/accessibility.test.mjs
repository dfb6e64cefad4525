// The quiet reads on a desktop with the accessibility bus: a real GTK text
// view read through AT-SPI with the clipboard never touched and no copy key
// pressed, reads that follow the focus from one view to another, a password entry that stops the read, a terminal's selection read
// from a fresh PRIMARY, a real Chromium incognito window judged private by
// its accessible frame name, the focused page's address and privacy read
// from a real Chromium for the browser extension, a password manager without _NET_WM_PID known
// by its WM_CLASS, and the strict snapshot's second held inside a trickled
// transfer.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";
import { dump, showWindows } from "./window_list_tools.mjs";

const desktop = new Desktop({ accessibility: true });
let owner;
const contents = userContents();

before(async () => {
  await desktop.start();
  owner = await ownClipboard(desktop, contents);
});

after(async () => {
  await desktop.stop();
});

function activeTitle() {
  return desktop.tryRun("xdotool", ["getactivewindow", "getwindowname"]).trim();
}

async function textWindow(title, text, start, end, extra = []) {
  const window = startHelper(desktop, "gtk-text-window", [...extra, title, text, String(start), String(end)]);
  await window.line("ready");
  await waitUntil(() => activeTitle() === title, `${title} active`);
  return window;
}

// A read by shortcut (or gesture) from the probe; with `before`, the probe's
// services start first and `before` runs while it waits.
async function readSelection(kind, before, ms = 15000) {
  const probe = startHelper(desktop, "clipboard-probe", ["read-selection", kind, ...(before ? ["wait"] : [])], "pipe");
  if (before) {
    await probe.line("ready");
    await before();
    probe.child.stdin.write("go\n");
  }
  const result = JSON.parse(await probe.line("{", `the ${kind} read's answer`, ms));
  probe.child.stdin.end();
  await probe.ended;
  return result;
}

function clipboardUntouched(window) {
  assert.ok(!owner.lines.includes("lost"), "the user's owner kept CLIPBOARD");
  sameClipboard(assert, desktop, contents);
  assert.deepEqual(window.lines.filter((l) => l.startsWith("key ")), [], "no key reached the window");
}

test("a GTK text view's selection is read through AT-SPI, the clipboard never touched", async () => {
  const window = await textWindow("Quiet notes", "The quick brown fox jumps", 4, 15);
  const result = await readSelection("explicit");
  assert.equal(result.text, "quick brown");
  assert.equal(result.editable, 1, "a text view takes text (STATE_EDITABLE)");
  clipboardUntouched(window);
  window.child.kill();
});

test("reads in one window follow the focus: the same view twice, then the one it moved to", async () => {
  const window = startHelper(desktop, "gtk-text-window", ["--then", "lazy dog", "Two views", "The quick brown fox", "4", "9"], "pipe");
  await window.line("ready");
  await waitUntil(() => activeTitle() === "Two views", "Two views active");
  const probe = startHelper(desktop, "clipboard-probe", ["read-selection", "explicit", "wait"], "pipe");
  await probe.line("ready");
  const answers = () => probe.lines.filter((l) => l.startsWith("{"));
  const read = async () => {
    const seen = answers().length;
    probe.child.stdin.write("go\n");
    await waitUntil(() => answers().length > seen, "the probe's answer");
    return JSON.parse(answers()[seen]).text;
  };
  assert.equal(await read(), "quick");
  assert.equal(await read(), "quick");
  window.child.stdin.write("second\n");
  await window.line("second focused");
  assert.equal(await read(), "lazy dog");
  assert.equal(await read(), "lazy dog");
  probe.child.stdin.end();
  await probe.ended;
  clipboardUntouched(window);
  window.child.kill();
});

test("a password entry stops the read: no text, no copy", async () => {
  const window = await textWindow("Sign in", "hunter2secret", 0, 13, ["--password"]);
  const result = await readSelection("explicit");
  assert.equal(result.problem, 0);
  clipboardUntouched(window);
  window.child.kill();
});

test("a hostile accessible never holds a read past its limits", async () => {
  // 50 MB of selected text: the read asks for 65,536 characters at most and
  // ends within its limits, whatever the toolkit makes of the request.
  const big = startHelper(desktop, "gtk-text-window", ["--big", "50", "Big", "a hostile line\n", "0", "0"]);
  await big.line("ready", "the 50 MB window", 60000);
  await waitUntil(() => activeTitle() === "Big", "Big active");
  const read = await readSelection("explicit", undefined, 8000);
  if (read.text !== undefined) assert.ok([...read.text].length <= 65536, `${[...read.text].length} characters`);
  big.child.kill();
  // An application that stops answering: every call gives up at its time-out,
  // and the read ends with nothing (bounded wait; it would hang for a minute).
  const stalled = await textWindow("Stalled", "never answers", 0, 5, ["--stall"]);
  await new Promise((resolve) => setTimeout(resolve, 800));
  const none = await readSelection("explicit", undefined, 8000);
  assert.equal(none.problem, 0);
  assert.ok(!owner.lines.includes("lost"), "the user's owner kept CLIPBOARD");
  stalled.child.kill();
});

test("a terminal's selection is read from a fresh PRIMARY, and a stale one is not", async () => {
  const xterm = desktop.spawn("xterm", ["-geometry", "60x8+40+40", "-title", "Shell", "-e", "sh", "-c", "echo PRIMARYWORD tail; sleep 600"]);
  assert.ok(xterm.pid);
  await waitUntil(() => activeTitle() === "Shell", "xterm active", 20000);
  const id = desktop.run("xdotool", ["getactivewindow"]).trim();
  // A double click selects a word (the default font's cells are 6 pixels wide).
  const selectWord = (word, column) => async () => {
    desktop.run("xdotool", ["mousemove", "--window", id, String(4 + column * 6 + 3), "10", "click", "--repeat", "2", "--delay", "80", "1"]);
    await waitUntil(() => desktop.tryRun("xclip", ["-o", "-selection", "primary"]) === word, `xterm owns PRIMARY with ${word}`);
  };
  const fresh = await readSelection("explicit", selectWord("PRIMARYWORD", 2));
  assert.equal(fresh.text, "PRIMARYWORD");
  assert.equal(fresh.console, true);
  const gesture = await readSelection("gesture", selectWord("tail", 13));
  assert.equal(gesture.text, "tail", "after the gesture's button press");
  // Selected before this read's watch began, and no press since: stale.
  const stale = await readSelection("explicit");
  assert.equal(stale.text, "");
  assert.ok(!owner.lines.includes("lost"), "the user's owner kept CLIPBOARD");
  xterm.kill();
});

test("a real Chromium incognito window is private; an ordinary one is not", async () => {
  const windows = {};
  const browsers = [];
  for (const [name, flags] of [["ordinary", []], ["incognito", ["--incognito"]]]) {
    const profile = mkdtempSync(path.join(desktop.home, `chromium-${name}-`));
    const title = `Page ${name}`;
    browsers.push(desktop.spawn("chromium", [
      "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
      "--password-store=basic", "--force-renderer-accessibility", `--user-data-dir=${profile}`, ...flags,
      `data:text/html,<title>${encodeURIComponent(title)}</title>`,
    ], { env: { ...desktop.env, ACCESSIBILITY_ENABLED: "1" } }));
    windows[name] = await waitUntil(() => {
      const found = desktop.tryRun("xdotool", ["search", "--name", `^${title} - Chromium$`]).split("\n").filter(Boolean);
      return found[0];
    }, `chromium ${name} window`, 60000);
  }
  // The frame's accessible name may come a moment after the window.
  await waitUntil(() => dump(desktop, "verdict", windows.ordinary) === "no", "the ordinary window judged ordinary", 30000);
  assert.equal(dump(desktop, "verdict", windows.incognito), "yes");
  const list = JSON.parse(dump(desktop, "list"));
  assert.ok(!list.find((e) => e.window === Number(windows.incognito)).title.includes("Incognito"), "the title carries no marker");
  // Gone before the desktop's folder is removed: a browser writes its profile to the end.
  await Promise.all(browsers.map((b) => new Promise((resolve) => (b.exitCode !== null ? resolve() : (b.on("exit", resolve), b.kill())))));
});

// What the page verdict reads from the focused document: a web page the
// extension reaches, a file it does not, and an incognito window's privacy
// by its frame name.
test("a real Chromium's focused page: reached on the web, not on a file; incognito is private", async () => {
  const html = (title) => `<!doctype html><title>${title}</title><p style="font: 40px sans-serif; margin: 80px">Words to select</p>`;
  const server = createServer((request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end(html(decodeURIComponent(request.url.slice(1))));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const file = path.join(desktop.home, "page.html");
  writeFileSync(file, html("On disk"));
  const cases = [
    ["On the web", `http://127.0.0.1:${server.address().port}/On%20the%20web`, [], "yes no"],
    ["On disk", `file://${file}`, [], "no no"],
    ["Hidden web", `http://127.0.0.1:${server.address().port}/Hidden%20web`, ["--incognito"], "yes yes"],
  ];
  try {
    for (const [title, url, flags, expected] of cases) {
      const profile = mkdtempSync(path.join(desktop.home, "chromium-page-"));
      const browser = desktop.spawn("chromium", [
        "--no-sandbox", "--no-first-run", "--no-default-browser-check", "--disable-gpu", "--disable-dev-shm-usage",
        "--password-store=basic", "--force-renderer-accessibility", `--user-data-dir=${profile}`,
        "--window-position=0,0", "--window-size=1000,700", ...flags, url,
      ], { env: { ...desktop.env, ACCESSIBILITY_ENABLED: "1" } });
      try {
        const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${title} - Chromium$`]).split("\n").filter(Boolean)[0], `${title} window`, 60000);
        // A click in the page gives its document the focus.
        let seen = null;
        await waitUntil(() => {
          desktop.run("xdotool", ["windowactivate", "--sync", id]);
          desktop.run("xdotool", ["mousemove", "--window", id, "300", "300", "click", "1"]);
          seen = dump(desktop, "page", desktop.run("xdotool", ["getwindowname", id]).trim());
          return seen === expected;
        }, `${title}: ${expected}`, 30000, 500).catch((error) => assert.fail(`${error.message}; last seen "${seen}"`));
      } finally {
        await new Promise((resolve) => (browser.exitCode !== null ? resolve() : (browser.on("exit", resolve), browser.kill())));
      }
    }
  } finally {
    server.close();
  }
});

test("a password manager without _NET_WM_PID on a runtime host is known by its WM_CLASS", async () => {
  const [id] = await showWindows(desktop, "mono-sgen", ["Vault - KeePass|KeePass2|200,200,400,300|nopid"]);
  assert.equal(desktop.tryRun("xprop", ["-id", String(id), "_NET_WM_PID"]).includes("not found"), true);
  const entry = JSON.parse(dump(desktop, "list")).find((e) => e.window === id);
  assert.equal(entry.app, "KeePass2", "the process is the runtime; WM_CLASS names the program");
  desktop.run("xdotool", ["windowactivate", "--sync", String(id)]);
  const result = await readSelection("explicit");
  assert.equal(result.problem, 0, "a password manager is never read");
  assert.ok(!owner.lines.includes("lost"), "no copy was made");
});

test("the strict snapshot ends within its second even while an owner trickles its transfer", async () => {
  const trickle = startHelper(desktop, "trickle-owner", []);
  await trickle.line("owned");
  const probe = startHelper(desktop, "clipboard-probe", ["strict-snapshot"]);
  const result = JSON.parse(await probe.line("{", "strict snapshot", 8000));
  assert.equal(result.problem, 2, "too slow, not a snapshot taken over ten seconds");
  await probe.ended;
  trickle.child.kill();
  owner.child.kill();
  owner = await ownClipboard(desktop, contents);
});
