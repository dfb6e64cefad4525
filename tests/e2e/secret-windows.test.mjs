// Windows where a read must find nothing, or must not be refused, on a
// desktop with the accessibility bus and a user clipboard:
// - a password manager's entry dialog that names nothing of its own (a
//   toolkit's generic class, a title about a login, no _NET_WM_PID, no
//   tree) is the manager's by the window it is transient for, its client
//   leader, its window group, or the X client that made it: never read,
//   never copied, no pill, left out of Ask;
// - the real Password Gorilla, a Tcl/Tk script run by tclsh, whose windows
//   name it only at the start of the main window's title and in the folder
//   of the script the interpreter runs: the same in both its windows;
// - a password field revealed by its eye button, in a GTK 3 form (no name,
//   labelled through its mnemonic) and a Qt 5 form (named by its buddy):
//   refused by the shortcut, the pill and Ask alike;
// - a browser without its page's tree whose page retitles itself at every
//   key (its frame renamed a quarter of a second before its title): every
//   read goes through, none is called private; and Ask, whose list is
//   read before its probes, lists and reads it though it retitled itself
//   in between.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, collectLines, waitUntil } from "./desktop.mjs";
import { helpers, ownClipboard, sameClipboard, startHelper, userContents } from "./clipboard-tools.mjs";
import { dump, showWindows } from "./window_list_tools.mjs";

const SECRET = "hunter22secret";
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

afterEach((t) => {
  if (t.passed === false || t.error) console.log(`screenshot: ${desktop.screenshot(t.name)}`);
});

const activeWindow = () => desktop.tryRun("xdotool", ["getactivewindow"]).trim();
const primaryText = () => desktop.tryRun("xclip", ["-o", "-selection", "primary"]);

async function activate(id) {
  desktop.tryRun("xdotool", ["windowactivate", "--sync", String(id)]);
  await waitUntil(() => activeWindow() === String(id), `window ${id} active`);
}

// A read by shortcut ("explicit") or after a mouse gesture from the probe,
// its services started before `select` runs, so that PRIMARY's watch sees
// the selection made.
async function readSelection(kind, select) {
  const probe = startHelper(desktop, "clipboard-probe", ["read-selection", kind, "wait"], "pipe");
  await probe.line("ready");
  await select();
  probe.child.stdin.write("go\n");
  const result = JSON.parse(await probe.line("{", `the ${kind} read's answer`));
  probe.child.stdin.end();
  await probe.ended;
  return result;
}

const lostCount = () => owner.lines.filter((line) => line === "lost").length;

test("a password manager's dialog that names nothing is the manager's, by its owners or its X client", async () => {
  const main = (title, klass) => `${title}|${klass}|40,40,500,300|nopid`;
  const dialog = (flags) => `Edit Login|Toplevel|200,120,400,200|nopid,secret${flags}`;
  const cases = [
    { name: "transient for the manager", windows: [main("Password Gorilla", "Gorilla"), dialog(",transient")], manager: true },
    { name: "led by the manager", windows: [main("Password Gorilla", "Gorilla"), dialog(",leader")], manager: true },
    { name: "in the manager's group", windows: [main("vault.kdbx - KeePassXC", "Vault"), dialog(",group")], manager: true },
    { name: "made by the manager's client", windows: [main("Password Gorilla", "Gorilla"), dialog("")], manager: true },
    {
      name: "made by the client of a window its title names first",
      windows: [main("Password Gorilla - vault.psafe3", "Gorilla.tcl"), dialog("")],
      manager: true,
    },
    { name: "transient for a notes window", windows: [main("Notes", "Notes"), dialog(",transient")], manager: false },
  ];
  for (const c of cases) {
    // A process whose name says nothing, as an interpreter's would (its
    // arguments here are no script the manager's rule could read).
    const ids = await showWindows(desktop, "toolkit-app", c.windows);
    const [, edit] = ids;
    const lost = lostCount();
    await activate(edit);
    const select = async () => {
      desktop.run("xdotool", ["mousemove", "--window", String(edit), "60", "60", "click", "1"]);
      await waitUntil(() => primaryText() === SECRET, `${c.name}: the password selected`);
    };
    const shortcut = await readSelection("explicit", select);
    const asked = JSON.parse(dump(desktop, "ask"));
    if (c.manager) {
      assert.deepEqual(shortcut, { problem: 0 }, c.name);
      const gesture = await readSelection("gesture", select);
      assert.equal(gesture.text, "", c.name);
      assert.equal(gesture.password_manager, true, `${c.name}: no pill`);
      assert.ok(!asked.includes("Edit Login"), `${c.name}: Ask leaves the dialog out (${asked})`);
    } else {
      // Copied, as a program the tree does not know is: what a manager's
      // dialog gave before its owners were looked at.
      assert.equal(shortcut.text, SECRET, `${c.name}: the fixture gives its selection to any reader`);
      assert.ok(ids.said().includes("copied"), c.name);
      assert.ok(asked.includes("Edit Login"), `${c.name}: Ask lists the dialog (${asked})`);
      // The probe that put the user's clipboard back has ended, and the
      // clipboard with it: the user copies again.
      owner.child.kill();
      owner = await ownClipboard(desktop, contents);
    }
    if (c.manager) {
      assert.ok(!ids.said().includes("copied"), `${c.name}: no copy key reached the dialog`);
      assert.equal(lostCount(), lost, `${c.name}: the user's owner kept CLIPBOARD`);
    }
    ids.child.kill();
    await new Promise((resolve) => ids.child.on("exit", resolve));
  }
  sameClipboard(assert, desktop, contents);
});

// Clicks the window's own point (x, y) `count` times.
const clickIn = (id, x, y, count = 1) =>
  desktop.run("xdotool", ["mousemove", "--window", String(id), String(x), String(y), "click", "--repeat", String(count), "1"]);

const windowNamed = (pattern, what) =>
  waitUntil(() => desktop.tryRun("xdotool", ["search", "--onlyvisible", "--name", pattern]).split("\n").filter(Boolean)[0], what, 30000, 200);

test("Password Gorilla, named only first in its title and by its script's folder, is never read in either window", async () => {
  // /usr/bin/password-gorilla runs /usr/share/password-gorilla/gorilla.tcl,
  // which runs itself again under tclsh: the process is tclsh8.6, and no
  // window publishes _NET_WM_PID, an owner, a leader or a group. The main
  // window is ("gorilla.tcl", "Gorilla.tcl") "Password Gorilla - <New
  // Database>", the entry dialog ("nmLoginDialog0", "Toplevel") "Add/Edit/View
  // Login". Tk is on no accessibility tree.
  const gorilla = desktop.spawn("password-gorilla", []);
  const open = await windowNamed("^Open Password Database$", "Password Gorilla's first dialog");
  await activate(open);
  await sleep(300);
  // Its password field has the focus: past OK and Exit, New.
  desktop.run("xdotool", ["key", "Tab", "Tab", "Tab", "Return"]);
  const choose = await windowNamed("^New Database: Choose Master Password$", "the new database's master password");
  await activate(choose);
  await sleep(300);
  desktop.run("xdotool", ["type", "--delay", "20", "master1"]);
  desktop.run("xdotool", ["key", "Tab"]);
  desktop.run("xdotool", ["type", "--delay", "20", "master1"]);
  desktop.run("xdotool", ["key", "Return"]);
  const main = await windowNamed("^Password Gorilla - ", "the main window");
  await activate(main);
  desktop.run("xdotool", ["key", "ctrl+a"]);
  const edit = await windowNamed("^Add/Edit/View Login$", "the entry dialog");
  await activate(edit);
  await sleep(300);
  // The password field and its Show Password button, in the dialog's own
  // coordinates at its first size.
  clickIn(edit, 305, 141);
  desktop.run("xdotool", ["type", "--delay", "20", SECRET]);
  clickIn(edit, 600, 155);
  await sleep(300);
  const lost = lostCount();
  const selectPassword = async () => {
    clickIn(edit, 200, 141, 2);
    let primary;
    await waitUntil(() => (primary = primaryText()) === SECRET, "the shown password selected")
      .catch((error) => { throw new Error(`${error.message}; PRIMARY holds ${JSON.stringify(primary)}`); });
  };
  assert.deepEqual(await readSelection("explicit", selectPassword), { problem: 0 }, "the shortcut in the dialog");
  const inDialog = await readSelection("gesture", selectPassword);
  assert.equal(inDialog.text, "", "the dialog's selection");
  assert.equal(inDialog.password_manager, true, "no pill in the dialog");

  // The main window, with the dialog's password still on PRIMARY (the same
  // client): a click in its list.
  await activate(main);
  const clickList = async () => clickIn(main, 200, 150);
  assert.deepEqual(await readSelection("explicit", clickList), { problem: 0 }, "the shortcut in the main window");
  const inMain = await readSelection("gesture", clickList);
  assert.equal(inMain.text, "", "the main window's selection");
  assert.equal(inMain.password_manager, true, "no pill in the main window");
  assert.equal(lostCount(), lost, "no copy was made: the user's owner kept CLIPBOARD");

  const asked = JSON.parse(dump(desktop, "ask"));
  assert.ok(!asked.some((title) => title.startsWith("Password Gorilla") || title === "Add/Edit/View Login"),
    `Ask leaves both windows out (${asked})`);
  gorilla.kill();
  await new Promise((resolve) => (gorilla.exitCode !== null || gorilla.signalCode !== null ? resolve() : gorilla.on("exit", resolve)));
  sameClipboard(assert, desktop, contents);
});

test("a password field revealed by its eye is refused by the shortcut, the pill and Ask, in GTK and Qt", async () => {
  const forms = [
    { helper: "gtk-secret-form", title: "Sign in GTK", env: {} },
    // Qt joins the accessibility bus when the desktop's switch is on, as
    // Corvanth turns it on while it runs; the probe does not, so it is
    // asked for here.
    { helper: "qt-secret-form", title: "Sign in Qt", env: { QT_LINUX_ACCESSIBILITY_ALWAYS_ON: "1" } },
  ];
  for (const form of forms) {
    const window = startHelper(desktop, form.helper, [form.title, SECRET], "ignore", form.env);
    await window.line("ready", `${form.title} shown`);
    const [, x, y] = (await window.line("eye ")).split(" ");
    const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", `^${form.title}$`]).split("\n").filter(Boolean)[0], form.title);
    await activate(id);
    await sleep(500);
    desktop.run("xdotool", ["mousemove", "--window", id, x, y, "click", "1"]);
    await window.line("shown", `${form.title}: the eye pressed`);
    const lost = lostCount();
    const select = async () => {
      desktop.run("xdotool", ["key", "End", "ctrl+a"]);
      await waitUntil(() => primaryText() === SECRET, `${form.title}: the shown password selected`);
    };
    assert.deepEqual(await readSelection("explicit", select), { problem: 0 }, `${form.title}: the shortcut`);
    assert.deepEqual(await readSelection("gesture", select), { problem: 0 }, `${form.title}: the pill`);
    assert.equal(lostCount(), lost, `${form.title}: no copy was made`);
    assert.equal(dump(desktop, "password", id), "yes", `${form.title}: Ask sees a password field in front`);
    const text = JSON.parse(dump(desktop, "ask-text", id));
    assert.ok(!text?.includes(SECRET), `${form.title}: Ask's text ${JSON.stringify(text)}`);
    window.child.kill();
    await window.ended;
  }
  sameClipboard(assert, desktop, contents);
});

// The retitling page, played under Chromium's name, shown and active: what
// it said, the number of the last key it "renamed" or "titled" for, and
// its end (its program's file is free again once it has exited).
async function showRetitlingPage() {
  const bin = path.join(desktop.home, "bin");
  mkdirSync(bin, { recursive: true });
  const file = path.join(bin, "chromium");
  copyFileSync(path.join(helpers, "gtk-retitling-page"), file);
  const child = spawn(file, ["Chat", "Words to read aloud"], { env: desktop.env, stdio: ["ignore", "pipe", "inherit"] });
  desktop.children.push(child);
  const said = [];
  collectLines(child.stdout, said);
  await waitUntil(() => said.includes("ready"), "the page shown");
  const id = await waitUntil(() => desktop.tryRun("xdotool", ["search", "--name", "Chat - Chromium$"]).split("\n").filter(Boolean)[0], "the page's window");
  await activate(id);
  await sleep(500);
  const last = (what) => Math.max(0, ...said.filter((l) => l.startsWith(`${what} `)).map((l) => Number(l.split(" ")[1])));
  const end = () => {
    child.kill();
    return new Promise((resolve) => (child.exitCode !== null || child.signalCode !== null ? resolve() : child.on("exit", resolve)));
  };
  return { said, last, end };
}

test("a browser page that retitles itself at every key is read every time, never called private", async () => {
  // Its page is not on the tree, so each read copies, and the copy waits on
  // the private judgement.
  const { said, last, end } = await showRetitlingPage();

  const probe = startHelper(desktop, "clipboard-probe", ["read-selection", "explicit", "wait"], "pipe");
  await probe.line("ready");
  const answers = () => probe.lines.filter((l) => l.startsWith("{"));
  for (let round = 1; round <= 8; round++) {
    // A key in the page: its frame is renamed at once, its title only a
    // quarter of a second later; the read comes in between.
    const before = last("renamed");
    desktop.run("xdotool", ["key", "shift"]);
    await waitUntil(() => last("renamed") > before, `round ${round}: the frame renamed`);
    const key = last("renamed");
    const seen = answers().length;
    probe.child.stdin.write("go\n");
    assert.ok(last("titled") < key, `round ${round}: the title was still the old one when the read began`);
    await waitUntil(() => answers().length > seen, `round ${round}: the read's answer`);
    assert.deepEqual(JSON.parse(answers()[seen]).text, "Words to read aloud", `round ${round}: ${answers()[seen]}`);
    // The copy's own Ctrl+C is a key in the page too: its names settle first.
    await waitUntil(() => said.filter((l) => l === "copied").length === round, `round ${round}: copied`);
    await sleep(400);
  }
  // Each copy put the user's clipboard back, served by the probe from then.
  sameClipboard(assert, desktop, contents);
  probe.child.stdin.end();
  await probe.ended;
  await end();
});

test("Ask lists and reads a browser page that retitled itself between its list and its probes", async () => {
  const { last, end } = await showRetitlingPage();
  const page = (n) => `(${n}) Chat - Chromium`;
  for (let round = 1; round <= 4; round++) {
    // Ask's list is read first; a key in the page comes before its probes.
    const ask = startHelper(desktop, "window_list_dump", ["ask-later"], "pipe");
    const listed = JSON.parse((await ask.line("listed ", `round ${round}: the list`)).slice("listed ".length));
    const before = last("titled");
    assert.ok(listed.includes(page(before)), `round ${round}: listed as ${page(before)} (${listed})`);
    desktop.run("xdotool", ["key", "shift"]);
    const key = before + 1;
    // Probed while only its frame has the new name, or once both have it.
    await waitUntil(() => last(round % 2 ? "renamed" : "titled") === key, `round ${round}: the page renamed`);
    ask.child.stdin.end("go\n");
    const items = JSON.parse(await ask.line("[", `round ${round}: Ask's items`));
    assert.deepEqual(
      items.filter((item) => item.title.endsWith("Chat - Chromium")),
      [{ title: page(key), read: "picture" }],
      `round ${round}: ${JSON.stringify(items)}`,
    );
    assert.equal(await ask.ended, 0);
    await waitUntil(() => last("titled") === key, `round ${round}: the page titled`);
  }
  await end();
});
