// Sign-in timings against the local development service, the real program
// under Xvfb (as the e2e lane runs it):
//   - from the browser's callback request to the "signed in" account event
//     reaching the settings page (ROUNDS sign-ins, sign-out between them);
//   - api_access through the page bridge from the player window: 1,000 calls
//     one after another with a fresh token, median and 95th percentile.
// Usage: node bench/sign_in.mjs   (ROUNDS=5 by default; build/src/corvanth or CORVANTH_BINARY)
import { writeFileSync } from "node:fs";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";

const rounds = Number(process.env.ROUNDS || 5);
const calls = 1000;

const script = `
const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });
if (location.pathname === "/index.html") {
  let signIns = 1;
  corvanthBridge.listen("account", (status) => {
    echo("ACCOUNT", status);
    // The first session stays long enough for the player's api_access calls.
    if (status.signedIn && signIns < ${rounds}) setTimeout(() => corvanthBridge.invoke("sign_out"), signIns === 1 ? 10000 : 1500);
    if (status.message === "You're signed out.") { signIns += 1; corvanthBridge.invoke("sign_in"); }
  });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 500);
}
if (location.pathname === "/player.html") {
  let done = false;
  corvanthBridge.listen("player:preferences", async () => {
    if (done) return;
    const first = await corvanthBridge.invoke("api_access");
    if (!first.token) return;
    done = true;
    const times = [];
    const begun = performance.now();
    for (let i = 0; i < ${calls}; i++) {
      const start = performance.now();
      const access = await corvanthBridge.invoke("api_access");
      times.push(performance.now() - start);
      if (!access.token) throw new Error("no token");
    }
    const mean = (performance.now() - begun) / ${calls};  // the page's clock is coarse: the mean shows below a millisecond
    times.sort((a, b) => a - b);
    echo("API_ACCESS", { mean, median: times[${calls / 2}], p95: times[${Math.floor(calls * 0.95)}], max: times[${calls - 1}] });
  });
}`;

const desktop = await new Desktop().start();
const service = await startDevService(desktop.home);
const file = path.join(desktop.home, "bench-script.js");
writeFileSync(file, script);
const app = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: file });
const signedInAt = [];
app.child.stderr.on("data", (chunk) => {
  if (String(chunk).includes('ACCOUNT {\\"signedIn\\":true')) signedInAt.push(performance.now());
});

try {
  const timings = [];
  let linksSeen = 0;
  for (let round = 0; round < rounds; round++) {
    const line = await waitUntil(() => app.lines.filter((l) => l.startsWith("CORVANTH_SIGN_IN_LINK "))[linksSeen], "a sign-in link", 30000);
    linksSeen += 1;
    await waitUntil(() => app.lines.filter((l) => l.includes("Finish signing in")).length >= linksSeen, "the progress event", 15000);
    const { location } = await approveSignIn(line.slice("CORVANTH_SIGN_IN_LINK ".length));
    const before = signedInAt.length;
    const start = performance.now();
    await fetch(location);
    await waitUntil(() => signedInAt.length > before, "the signed-in event", 15000, 2);
    timings.push(signedInAt[before] - start);
  }
  timings.sort((a, b) => a - b);
  console.log(`callback to "signed in" event: median ${timings[Math.floor(rounds / 2)].toFixed(1)} ms over ${rounds} sign-ins (min ${timings[0].toFixed(1)}, max ${timings[rounds - 1].toFixed(1)})`);
  const stats = await waitUntil(() => {
    const found = app.lines.find((l) => l.includes("API_ACCESS "));
    return found && JSON.parse(JSON.parse(found.slice(found.indexOf("{"))).ok[0].slice("API_ACCESS ".length));
  }, "the api_access timings", 120000);
  console.log(`api_access through the bridge: mean ${stats.mean.toFixed(3)} ms, median ${stats.median.toFixed(3)} ms, p95 ${stats.p95.toFixed(3)} ms, max ${stats.max.toFixed(3)} ms over ${calls} calls`);
} finally {
  app.child.kill("SIGTERM");
  service.stop();
  await desktop.stop();
}
