// Monitors and the foreground-app watcher against the real X server: two
// RandR monitors with a panel that openbox keeps windows off, GTK's window
// scale from GDK_SCALE and from a settings manager, and the watcher
// following a real GTK window to the front, handing the foreground back to
// it and forgetting it once it is destroyed.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import path from "node:path";
import { Desktop, waitUntil } from "./desktop.mjs";
import { startHelper } from "./clipboard-tools.mjs";
import { helpers, showWindows } from "./window_list_tools.mjs";

const desktop = new Desktop();

function monitors(x, y, window = 0, env = {}) {
  const args = ["monitors", String(x), String(y), ...(window ? [String(window)] : [])];
  const out = execFileSync(path.join(helpers, "focus_probe"), args, {
    env: { ...desktop.env, GDK_SCALE: "", ...env },
    encoding: "utf8",
    timeout: 10000,
  });
  return JSON.parse(out);
}

// The root's 32-bit list property as xprop prints it.
function rootNumbers(property) {
  return [...desktop.run("xprop", ["-root", property]).matchAll(/(?:0x[0-9a-f]+|\d+)/g)].map((m) => Number(m[0]));
}

function activeWindow() {
  return rootNumbers("_NET_ACTIVE_WINDOW")[0];
}

before(async () => {
  await desktop.start();
  const panel = startHelper(desktop, "focus_probe", ["desktop"], "pipe");
  await panel.line("ready");
  // openbox takes the panel's strut off the work area.
  await waitUntil(() => rootNumbers("_NET_WORKAREA")[3] === 960, "the work area without the panel");
});

after(async () => {
  await desktop.stop();
});

test("the monitor at a point is RandR's monitor there, cut to the window manager's work area", async () => {
  const workArea = rootNumbers("_NET_WORKAREA").slice(0, 4);
  assert.deepEqual(workArea, [0, 0, 1600, 960], "one work area for the whole screen");
  const left = { bounds: [0, 0, 800, 1000], workArea: [0, 0, 800, 960], scale: 1 };
  const right = { bounds: [800, 0, 800, 1000], workArea: [800, 0, 800, 960], scale: 1 };

  const cases = [
    [[100, 100], left],
    [[799, 999], left, "the last pixel of LEFT"],
    [[800, 0], right, "the first pixel of RIGHT"],
    [[1599, 959], right],
    [[1600, 500], null, "right of every monitor"],
    [[-1, 10], null, "left of every monitor"],
  ];
  for (const [[x, y], expected, why] of cases) {
    assert.deepEqual(monitors(x, y).at, expected, why ?? `${x},${y}`);
  }
  assert.deepEqual(monitors(0, 0).all, [left, right], "in RandR's order, the screen's own monitor replaced");

  // A window's monitor is the one it lies on, whatever the point.
  const [onRight, across] = await showWindows(desktop, "notes", [
    "Right|Notes|1000,100,300,200",
    "Across|Notes|700,400,300,200",
  ]);
  assert.deepEqual(monitors(5000, 5000, onRight).of, right);
  assert.deepEqual(monitors(5000, 5000, across).of, right, "the one it overlaps most");
  assert.equal(monitors(5000, 5000, 0x7fffff00).of, null, "no such window");
});

test("the scale is GTK's window scale: GDK_SCALE, else the settings manager's", async () => {
  assert.equal(monitors(100, 100, 0, { GDK_SCALE: "2" }).at.scale, 2);
  const manager = startHelper(desktop, "focus_probe", ["settings", "3"], "pipe");
  await manager.line("ready");
  for (const [forced, expected] of [["", 3], ["2", 2], ["0", 3], ["1.5", 3], ["x", 3]]) {
    const answer = monitors(1000, 100, 0, { GDK_SCALE: forced });
    assert.equal(answer.at.scale, expected, `GDK_SCALE "${forced}"`);
    assert.ok(answer.all.every((m) => m.scale === expected));
  }
  manager.child.stdin.end();
  await manager.ended;
  assert.equal(monitors(100, 100).at.scale, 1, "no settings manager any more");
});

test("the watcher remembers a real window, hands the foreground back to it and forgets it once destroyed", async () => {
  const probe = startHelper(desktop, "focus_probe", ["watch"], "pipe");
  const ask = async (command, prefix) => {
    const from = probe.lines.length;
    probe.child.stdin.write(`${command}\n`);
    const line = await waitUntil(() => probe.lines.slice(from).find((l) => l.startsWith(prefix)), command);
    return line.slice(prefix.length).trim();
  };
  const remembered = async () => Number(await ask("remembered", "remembered "));

  const title = "Notes to read";
  const text = startHelper(desktop, "gtk-text-window", [title, "Something worth reading.", "0", "9"]);
  await text.line("ready");
  const textWindow = Number(desktop.run("xdotool", ["search", "--name", `^${title}$`]).trim().split("\n")[0]);
  await waitUntil(() => activeWindow() === textWindow, "the text window in front");
  await waitUntil(async () => (await remembered()) === textWindow, "the text window remembered");

  // One of our own windows comes to the front: it is never remembered.
  const own = Number(await ask("own", "own "));
  desktop.run("xdotool", ["windowactivate", "--sync", String(own)]);
  await waitUntil(() => activeWindow() === own, "our window in front");
  assert.equal(await remembered(), textWindow);

  // Our window closes with its own button: the first try brings the application back.
  await ask(`give-back ${own} 0 0`, "given");
  await waitUntil(() => activeWindow() === textWindow, "the text window in front again");

  text.child.kill();
  await text.ended;
  await waitUntil(async () => (await remembered()) === 0, "the destroyed window forgotten");
  probe.child.stdin.end();
  await probe.ended;
});

test("monitors read while the watcher runs follow RandR's layout, the work area and the settings manager", async () => {
  const probe = startHelper(desktop, "focus_probe", ["watch"], "pipe");
  const all = async () => {
    const from = probe.lines.length;
    probe.child.stdin.write("monitors\n");
    const line = await waitUntil(() => probe.lines.slice(from).find((l) => l.startsWith("monitors ")), "monitors");
    return JSON.parse(line.slice("monitors ".length));
  };
  // Asked again and again until the kept answer moves: one that never does fails the wait.
  const until = (check, what) => waitUntil(async () => check(await all()), what);
  const original = rootNumbers("_NET_WORKAREA").slice(0, 4);
  try {
    await until((ms) => ms.length === 2 && ms[0].workArea[3] === 960 && ms[0].scale === 1, "the desktop's monitors");

    const manager = startHelper(desktop, "focus_probe", ["settings", "2"], "pipe");
    await manager.line("ready");
    await until((ms) => ms.every((m) => m.scale === 2), "the settings manager's scale");
    manager.child.stdin.end();
    await manager.ended;
    await until((ms) => ms.every((m) => m.scale === 1), "the scale once the manager is gone");

    desktop.run("xprop", ["-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", "0,0,1600,900"]);
    await until((ms) => ms[0].workArea[3] === 900 && ms[1].workArea[3] === 900, "the new work area");

    const layout = startHelper(desktop, "focus_probe", ["layout", "1000", "1000", "0", "0", "600", "1000", "1000", "0"],
                               "pipe");
    await layout.line("ready");
    await until((ms) => ms.some((m) => m.bounds[2] === 600), "RandR's new monitors");
    layout.child.stdin.end();
    await layout.ended;
  } finally {
    desktop.run("xprop", ["-root", "-f", "_NET_WORKAREA", "32c", "-set", "_NET_WORKAREA", original.join(",")]);
    probe.child.stdin.end();
    await probe.ended;
  }
});
