// Sign-in timings against the local development service, the real program
// under Xvfb (as the e2e lane runs it):
//   - from the browser's callback request to its answer and to the "signed
//     in" account event reaching the settings page, with 0, 20 and 500 idle
//     local clients connected to the loopback port first (ROUNDS sign-ins
//     each, sign-out between them);
//   - api_access through the page bridge from the player window: 1,000 calls
//     one after another with a fresh token, median and 95th percentile;
//   - SIGTERM to the program's exit, with a browser sign-in waiting and
//     without one (QUITS starts each).
// Usage: node bench/sign_in.mjs   (ROUNDS=5, IDLE=0,20,500, QUITS=3 by default;
// build/src/corvanth or CORVANTH_BINARY). Binds 47219: run it in a network
// namespace of its own when other programs may use the port.
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { performance } from "node:perf_hooks";
import { Desktop, waitUntil } from "../tests/e2e/desktop.mjs";
import { approveSignIn, startDevService } from "../tests/e2e/devservice.mjs";

const perIdle = Number(process.env.ROUNDS || 5);
const idleCounts = (process.env.IDLE || "0,20,500").split(",").map(Number);
const rounds = perIdle * idleCounts.length;
const quits = Number(process.env.QUITS || 3);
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

// Opens `count` connections to the loopback port that send nothing.
async function idleClients(count) {
  const sockets = [];
  const connected = [];
  for (let i = 0; i < count; i++) {
    const socket = net.connect(47219, "127.0.0.1");
    socket.on("error", () => {});
    connected.push(new Promise((resolve) => socket.on("connect", resolve).on("error", resolve)));
    sockets.push(socket);
  }
  await Promise.all(connected);
  return sockets;
}

const median = (list) => [...list].sort((a, b) => a - b)[Math.floor(list.length / 2)];
const range = (list) => `min ${Math.min(...list).toFixed(1)}, max ${Math.max(...list).toFixed(1)}`;

// SIGTERM to exit of a fresh program, with a sign-in waiting or not.
async function quitTime(signIn) {
  const quitScript = path.join(desktop.home, `quit-${signIn}.js`);
  writeFileSync(quitScript, signIn ? 'if (location.pathname === "/index.html") corvanthBridge.invoke("sign_in");' : "");
  const program = desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: quitScript });
  try {
    if (signIn) await waitUntil(() => program.lines.some((l) => l.startsWith("CORVANTH_SIGN_IN_LINK ")), "a sign-in link", 30000);
    else await waitUntil(() => program.out.some((l) => l.startsWith("Corvanth is running")), "the program", 30000);
    await new Promise((resolve) => setTimeout(resolve, 1000));  // the pages loaded
    const start = performance.now();
    program.child.kill("SIGTERM");
    await waitUntil(() => program.exit, "the program to end", 600000, 2);
    return performance.now() - start;
  } finally {
    if (program.exit === null) program.child.kill("SIGKILL");
  }
}

try {
  let linksSeen = 0;
  for (const idle of idleCounts) {
    const answered = [];
    const signedIn = [];
    for (let round = 0; round < perIdle; round++) {
      const line = await waitUntil(() => app.lines.filter((l) => l.startsWith("CORVANTH_SIGN_IN_LINK "))[linksSeen], "a sign-in link", 30000);
      linksSeen += 1;
      await waitUntil(() => app.lines.filter((l) => l.includes("Finish signing in")).length >= linksSeen, "the progress event", 15000);
      const { location } = await approveSignIn(line.slice("CORVANTH_SIGN_IN_LINK ".length));
      const sockets = await idleClients(idle);
      try {
        const before = signedInAt.length;
        const start = performance.now();
        const answer = await fetch(location);
        await answer.text();
        answered.push(performance.now() - start);
        await waitUntil(() => signedInAt.length > before, "the signed-in event", 15000, 2);
        signedIn.push(signedInAt[before] - start);
      } finally {
        sockets.forEach((socket) => socket.destroy());
      }
    }
    console.log(`${idle} idle clients: callback answered in median ${median(answered).toFixed(1)} ms (${range(answered)}); "signed in" event median ${median(signedIn).toFixed(1)} ms (${range(signedIn)}) over ${perIdle} sign-ins`);
  }
  const stats = await waitUntil(() => {
    const found = app.lines.find((l) => l.includes("API_ACCESS "));
    return found && JSON.parse(JSON.parse(found.slice(found.indexOf("{"))).ok[0].slice("API_ACCESS ".length));
  }, "the api_access timings", 120000);
  console.log(`api_access through the bridge: mean ${stats.mean.toFixed(3)} ms, median ${stats.median.toFixed(3)} ms, p95 ${stats.p95.toFixed(3)} ms, max ${stats.max.toFixed(3)} ms over ${calls} calls`);
  app.child.kill("SIGTERM");
  await waitUntil(() => app.exit, "the program to end", 600000);
  for (const signIn of [false, true]) {
    const times = [];
    for (let i = 0; i < quits; i++) times.push(await quitTime(signIn));
    console.log(`SIGTERM to exit ${signIn ? "with a sign-in waiting" : "with nothing waiting"}: median ${median(times).toFixed(1)} ms (${range(times)}) over ${quits} runs`);
  }
} finally {
  if (app.exit === null) app.child.kill("SIGTERM");
  service.stop();
  await desktop.stop();
}
