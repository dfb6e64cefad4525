// Reads a helper's standard output line by line: the answer is a function
// that waits (10 s, or `ms`, at most) for the next line.
import { waitUntil } from "../tests/e2e/desktop.mjs";

export function lineReader(child, ms = 10000) {
  const lines = [];
  let rest = "";
  child.stdout.on("data", (chunk) => {
    const parts = (rest + chunk).split("\n");
    rest = parts.pop();
    lines.push(...parts);
  });
  return async (what) => waitUntil(() => lines.shift(), what, ms);
}
