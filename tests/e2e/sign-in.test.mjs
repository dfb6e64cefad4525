// The whole sign-in against the development service, the test playing the
// browser: the printed link, the service's S256 check and redirect, a forged
// callback and a trickling client that do not end the attempt, the account
// event with the e-mail, the refresh token in the Secret Service, a restart
// that stays signed in, api_access for the player window alone and never a
// token on standard error, and sign-out that empties the store and revokes.
import { test, before, after, afterEach } from "node:test";
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import net from "node:net";
import path from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { Desktop, waitUntil } from "./desktop.mjs";
import { approveSignIn, startDevService } from "./devservice.mjs";

const desktop = new Desktop();
let service;
let app;

// Echoes a value into the bridge log: app_names answers an unknown name unchanged.
const echo = `const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });`;

// First run: the settings page starts the sign-in and echoes every account
// event; both windows ask api_access after each account change.
const firstRun = `${echo}
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { echo("ACCOUNT", status); corvanthBridge.invoke("api_access").catch(() => {}); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 500);
}
if (location.pathname === "/player.html") {
  corvanthBridge.listen("player:preferences", () => corvanthBridge.invoke("api_access"));
}`;

// Second run: once the restored session shows, sign out.
const secondRun = `${echo}
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => echo("ACCOUNT", status));
  let tries = 0;
  const look = async () => {
    const status = await corvanthBridge.invoke("get_account");
    if (status.signedIn) { echo("RESTORED", status); corvanthBridge.invoke("sign_out"); return; }
    if (++tries < 60) setTimeout(look, 500);
  };
  setTimeout(look, 300);
}`;

const accountEvents = (tag = "ACCOUNT") =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings app_names "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE settings app_names ".length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));

function startWith(script) {
  const file = path.join(desktop.home, `script-${Date.now()}.js`);
  writeFileSync(file, script);
  return desktop.startProgram({ ...service.env, CORVANTH_TEST_INJECT_SCRIPT: file });
}

// A loopback port nothing listens on.
async function closedPort() {
  const server = net.createServer();
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address();
  await new Promise((resolve) => server.close(resolve));
  return port;
}

async function stopProgram() {
  app.child.kill("SIGTERM");
  await waitUntil(() => app.exit, "the program to end", 15000);
}

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
});

after(async () => {
  if (app && app.exit === null) app.child.kill("SIGKILL");
  service?.stop();
  await desktop.stop();
});

afterEach((t) => {
  if (t.passed === false || t.error) {
    const shot = desktop.screenshot(t.name);
    console.log(`screenshot: ${shot}\n--- program stderr ---\n${app?.lines.join("\n")}`);
  }
});

// Holds a connection to the listener open, sending a byte now and then but never a whole line.
function trickle(port, ms) {
  const socket = net.connect(port, "127.0.0.1");
  socket.on("error", () => {});
  const timer = setInterval(() => socket.write("G"), 250);
  return sleep(ms).then(() => {
    clearInterval(timer);
    socket.destroy();
  });
}

test("signing in through the browser stores the session and the refresh token", async () => {
  app = startWith(firstRun);
  const linkLine = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "the sign-in link", 30000);
  const link = linkLine.slice("CORVANTH_SIGN_IN_LINK ".length);
  const url = new URL(link);
  assert.equal(url.origin + url.pathname, `${service.base}/oauth/authorize`);
  assert.equal(url.searchParams.get("redirect_uri"), "http://127.0.0.1:47219/callback");
  assert.equal(url.searchParams.get("code_challenge_method"), "S256");
  await waitUntil(() => accountEvents().some((e) => e.busy && e.link === link), "the progress event");

  // Someone else on this machine pokes the listener: a client that trickles
  // and one with a forged state. Neither ends the attempt.
  const trickling = trickle(47219, 4000);
  const forged = await fetch("http://127.0.0.1:47219/callback?code=forged&state=guess");
  assert.equal(forged.status, 400);
  assert.match(await forged.text(), /The sign-in answer didn&#39;t match this attempt/);
  await trickling;
  assert.equal(accountEvents().filter((e) => !e.busy).length, 0, "the attempt ended early");

  const { html, location } = await approveSignIn(link);
  assert.match(html, /Sign in as dev@corvanth\.test/);
  assert.match(location, /^http:\/\/127\.0\.0\.1:47219\/callback\?code=/);
  const callback = await fetch(location);
  assert.equal(callback.status, 200);
  assert.match(await callback.text(), /You&#39;re signed in to Corvanth\. You can close this tab\./);

  const signedIn = await waitUntil(() => accountEvents().find((e) => e.signedIn), "the signed-in account event");
  assert.deepEqual(signedIn, { signedIn: true, busy: false, email: "dev@corvanth.test", message: null, link: null });
  const record = await service.record();
  assert.equal(record.codesExchanged, 1, "the service checked the verifier against the S256 challenge");

  const stored = desktop.secret("app.corvanth.desktop", "refresh-token");
  assert.match(stored, /^[A-Za-z0-9_-]{43}$/);

  // api_access answers the player window a token, and the settings window the same without one.
  const access = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_TEST_BRIDGE player api_access ") && line.includes("[token: ")), "api_access in the player window");
  assert.match(access, /"apiUrl":"http:\/\/127\.0\.0\.1:\d+","token":"\[token: 43 bytes\]","version":"1\.0\.7","platform":"windows"/);
  const bare = await waitUntil(() => app.lines.find((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings api_access ")), "api_access in the settings window");
  assert.match(bare, /"ok":\{"apiUrl":"http:\/\/127\.0\.0\.1:\d+","token":null,"version":"1\.0\.7","platform":"windows"\}/);

  // No token on standard error, the bridge log included.
  assert.ok(!app.lines.some((line) => line.includes(stored)), "the refresh token reached standard error");
  await stopProgram();
});

// A sign-in service address the client cannot read, or plain HTTP to
// another computer, sends nothing, and one where nothing answers sends but
// gets no answer: the service refused nothing, so the stored sign-in stays
// for the next start with the address mended (the test after this one). The
// settings window's card keeps saying why, long after its page loaded.
test("a restart with a refused or unreachable sign-in address keeps the stored sign-in, and the card says why", async () => {
  const stored = desktop.secret("app.corvanth.desktop", "refresh-token");
  assert.ok(stored, "the first test left a refresh token");
  const unreachable = `http://127.0.0.1:${await closedPort()}`;
  const why = "Corvanth couldn't reach the sign-in service. Check your connection and try again.";
  for (const issuer of ["https//id.example", "http://evil.test:8080", unreachable]) {
    const file = path.join(desktop.home, `script-${Date.now()}.js`);
    // The card as the page draws it (a listener of the script's own would
    // take the events sent while the page loaded from the page's).
    writeFileSync(file, `${echo}
if (location.pathname === "/index.html") {
  const message = document.getElementById("accountMessage");
  setInterval(() => echo("CARD", { text: document.getElementById("accountText").textContent, message: message.hidden ? null : message.textContent }), 250);
}`);
    const started = Date.now();
    app = desktop.startProgram({ ...service.env, CORVANTH_OAUTH_ISSUER: issuer, CORVANTH_TEST_INJECT_SCRIPT: file });
    try {
      const told = await waitUntil(() => accountEvents("CARD").find((card) => card.message), `the restore's message with ${issuer}`, 30000);
      assert.deepEqual(told, { text: "You're not signed in.", message: why });
      if (issuer !== unreachable) assert.ok(app.lines.some((line) => line.startsWith("CORVANTH_AUTH refused")), "the log says why");
      // The card as drawn 8 s after the start (its page's last word by then).
      await sleep(Math.max(0, started + 8000 - Date.now()));
      const lookedAt = accountEvents("CARD").length;
      const card = await waitUntil(() => accountEvents("CARD").length > lookedAt && accountEvents("CARD").at(-1), "the card 8 s after the start");
      assert.deepEqual(card, { text: "You're not signed in.", message: why }, `the card with ${issuer}`);
      assert.equal(desktop.secret("app.corvanth.desktop", "refresh-token"), stored, "the stored sign-in was kept");
    } finally {
      await stopProgram();
    }
  }
  assert.equal((await service.record()).refreshes, 0, "nothing reached the service");
});

test("a restart stays signed in, and signing out empties the store and revokes the token", async () => {
  const stored = desktop.secret("app.corvanth.desktop", "refresh-token");
  assert.ok(stored, "the first test left a refresh token");
  app = startWith(secondRun);
  const restored = await waitUntil(() => accountEvents("RESTORED")[0], "the restored session", 30000);
  assert.equal(restored.email, "dev@corvanth.test");
  const signedOut = await waitUntil(() => accountEvents().find((e) => e.message === "You're signed out."), "the signed-out event");
  assert.equal(signedOut.signedIn, false);
  await waitUntil(() => desktop.secret("app.corvanth.desktop", "refresh-token") === null, "the stored token to go");
  const record = await waitUntil(async () => {
    const r = await service.record();
    return r.revokedKnown >= 1 && r;
  }, "the revocation");
  assert.equal(record.refreshes, 1, "the restore refreshed once");
  assert.ok(!app.lines.some((line) => line.includes(stored)));
  await stopProgram();
});

test("a sign-in port another program holds is named as such", async () => {
  const holder = net.createServer((socket) => socket.end("HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbusy"));
  await new Promise((resolve) => holder.listen(47219, "127.0.0.1", resolve));
  try {
    app = startWith(firstRun);
    const ended = await waitUntil(() => accountEvents().find((e) => !e.busy && e.message), "the sign-in's end", 30000);
    assert.deepEqual(ended, {
      signedIn: false,
      busy: false,
      email: null,
      message: "Another program is using port 47219, which Corvanth signs in through. Close that program, then try again.",
      link: null,
    });
    assert.ok(!app.lines.some((line) => line.startsWith("CORVANTH_SIGN_IN_LINK ")), "no browser was opened");
    await stopProgram();
  } finally {
    holder.close();
  }
});
