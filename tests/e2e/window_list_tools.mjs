// The window-list helpers on a throwaway desktop: windows shown by the
// window_list_client helper run under a chosen program name (so a window can
// play Firefox or Chromium), and the window_list_dump driver.
import { spawn } from "node:child_process";
import { copyFileSync, mkdirSync } from "node:fs";
import path from "node:path";
import { root, waitUntil } from "./desktop.mjs";

export const helpers = path.join(root, "build/tests/e2e");

// Shows one window per description ("TITLE|CLASS|X,Y,W,H[|FLAGS]", see the helper)
// from a process named `program`; answers the window ids in the same order.
export async function showWindows(desktop, program, windows) {
  const bin = path.join(desktop.home, "bin");
  mkdirSync(bin, { recursive: true });
  const file = path.join(bin, program);
  copyFileSync(path.join(helpers, "window_list_client"), file);
  const child = spawn(file, windows, { env: desktop.env, stdio: ["pipe", "pipe", "inherit"] });
  desktop.children.push(child);
  let out = "";
  child.stdout.on("data", (chunk) => (out += chunk));
  const line = await waitUntil(() => out.split("\n").find((l) => l.startsWith("ready ")), `${program} windows`);
  const ids = line.split(" ").slice(1).map(Number);
  // What the windows said since (the secret's "selected" and "copied"), and
  // their end.
  ids.said = () => out.split("\n").slice(1).filter(Boolean);
  ids.child = child;
  return ids;
}

export function dump(desktop, ...args) {
  return desktop.run(path.join(helpers, "window_list_dump"), args).trim();
}
