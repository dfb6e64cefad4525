// Small tools for the clipboard and selection tests: the helper programs
// built beside the tests, lines read from their output, and CLIPBOARD read
// through xclip (an X client of its own, independent of the code under test).
import { spawn, execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import path from "node:path";
import { collectLines, root, waitUntil } from "./desktop.mjs";

export const helpers = path.join(root, "build/tests/e2e");

// Starts a helper on the desktop; `lines` collects its standard output.
export function startHelper(desktop, name, args = [], stdin = "ignore", env = {}) {
  const child = spawn(path.join(helpers, name), args, { env: { ...desktop.env, ...env }, stdio: [stdin, "pipe", "pipe"] });
  desktop.children.push(child);
  const helper = { child, lines: [], errors: "" };
  collectLines(child.stdout, helper.lines);
  child.stderr.on("data", (chunk) => (helper.errors += chunk));
  helper.line = (match, what = `${name}: ${match}`, ms = 15000) =>
    waitUntil(() => helper.lines.find((l) => (typeof match === "string" ? l.startsWith(match) : match.test(l))), what, ms);
  helper.ended = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  return helper;
}

// The user's clipboard: a GTK client owning CLIPBOARD with these targets.
export async function ownClipboard(desktop, targets) {
  const args = Object.entries(targets).map(([target, bytes], i) => {
    const file = path.join(desktop.home, `target-${i}`);
    writeFileSync(file, bytes);
    return `${target}=${file}`;
  });
  const owner = startHelper(desktop, "gtk-clip-owner", args);
  await owner.line("owned");
  return owner;
}

// What CLIPBOARD offers now, read by xclip; null when nothing owns it.
export function clipboardTargets(desktop) {
  try {
    return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", "TARGETS"], { env: desktop.env, encoding: "utf8", timeout: 5000 })
      .split("\n")
      .filter(Boolean);
  } catch {
    return null;
  }
}

export function clipboardBytes(desktop, target) {
  return execFileSync("xclip", ["-o", "-selection", "clipboard", "-t", target], { env: desktop.env, timeout: 10000, maxBuffer: 64 << 20 });
}

// Asserts that every target serves exactly its bytes.
export function sameClipboard(assert, desktop, targets) {
  for (const [target, bytes] of Object.entries(targets)) {
    assert.ok(Buffer.from(bytes).equals(clipboardBytes(desktop, target)), `target ${target} serves its bytes`);
  }
}

// A varied clipboard: text, HTML, a picture and one target large enough
// that both sides of the transfer go incremental.
export function userContents() {
  const picture = Buffer.alloc(6000);
  for (let i = 0; i < picture.length; i++) picture[i] = (i * 131 + 7) & 0xff;
  Buffer.from("\x89PNG\r\n\x1a\n", "latin1").copy(picture);
  const large = Buffer.alloc(1 << 20);
  for (let i = 0; i < large.length; i++) large[i] = (i * 2654435761) >>> 24;
  return {
    UTF8_STRING: "the user's text, caf\u00e9 \u{1F600}",
    "text/html": "<meta charset=utf-8><b>bold</b> and <i>more</i>",
    "image/png": picture,
    "application/x-corvanth-large": large,
  };
}
