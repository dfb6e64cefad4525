// Opening addresses where GIO has no program for http (no MIME cache, as on
// many plain desktops): the real program, not in its printing test mode,
// opens the sign-in link with xdg-open, then with $BROWSER when xdg-open
// fails, and when neither can the account card says so and keeps the link to
// copy; "Plan & credits ↗" then says so too. xdg-open and the browser are
// small scripts of the test that note what they were given and end as told.
import { test, before, afterEach } from "node:test";
import assert from "node:assert/strict";
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import path from "node:path";
import { Desktop, waitUntil, stopAtEnd } from "./desktop.mjs";
import { startDevService } from "./devservice.mjs";

const desktop = new Desktop();
let service;
let app;
let bin;

const echo = `const echo = (tag, value) => corvanthBridge.invoke("app_names", { programs: [tag + " " + JSON.stringify(value)] });`;
const script = `${echo}
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => echo("ACCOUNT", status));
  corvanthBridge.listen("page_unopened", (event) => echo("UNOPENED", event));
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
  setTimeout(() => corvanthBridge.invoke("open_page", { page: "billing" }), 600);
}`;

// The settings the program starts its web views' processes with, which the
// programs it opens addresses with must not inherit.
const OWN_SETTINGS = ["WEBKIT_DISABLE_COMPOSITING_MODE", "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "JSC_useGenerationalGC"];

// A command that notes its arguments in <name>.log, which of the program's
// own settings it was given in <name>.env, and ends with the code in <name>.code.
function fakeCommand(name) {
  const file = path.join(bin, name);
  const given = OWN_SETTINGS.map((setting) => `\${${setting}+${setting}}`).join(" ");
  writeFileSync(file, `#!/bin/sh\nprintf '%s\\n' "$*" >> "${file}.log"\necho ${given} >> "${file}.env"\nexit $(cat "${file}.code")\n`);
  chmodSync(file, 0o755);
}

before(async () => {
  await desktop.start();
  service = await startDevService(desktop.home);
  bin = path.join(desktop.home, "bin");
  mkdirSync(bin);
  fakeCommand("xdg-open");
  fakeCommand("browser");
  // Whatever a MIME cache on this machine would say, GIO has no http program here.
  const config = path.join(desktop.home, "config");
  mkdirSync(config, { recursive: true });
  writeFileSync(path.join(config, "mimeapps.list"),
    "[Removed Associations]\nx-scheme-handler/http=firefox-esr.desktop;chromium.desktop;firefox.desktop;\n");
});

stopAtEnd(desktop, () => app, () => service?.stop());

afterEach(async () => {
  if (!app) return;
  app.child.kill("SIGTERM");
  await app.exited;
  app = null;
});

const noted = (name) => {
  const file = path.join(bin, `${name}.log`);
  return existsSync(file) ? readFileSync(file, "utf8").split("\n").filter(Boolean) : [];
};

const echoed = (tag) =>
  app.lines
    .filter((line) => line.startsWith("CORVANTH_TEST_BRIDGE settings app_names "))
    .map((line) => JSON.parse(line.slice("CORVANTH_TEST_BRIDGE settings app_names ".length)).ok?.[0] ?? "")
    .filter((text) => text.startsWith(tag + " "))
    .map((text) => JSON.parse(text.slice(tag.length + 1)));

function start(xdgOpen, browser) {
  writeFileSync(path.join(bin, "xdg-open.code"), String(xdgOpen));
  writeFileSync(path.join(bin, "browser.code"), String(browser));
  for (const name of ["xdg-open", "browser"]) {
    writeFileSync(path.join(bin, `${name}.log`), "");
    writeFileSync(path.join(bin, `${name}.env`), "");
  }
  const file = path.join(desktop.home, "open-links.js");
  writeFileSync(file, script);
  app = desktop.startProgram({
    ...service.env,
    CORVANTH_TEST_INJECT_SCRIPT: file,
    CORVANTH_TEST_PRINT_SIGN_IN_LINK: undefined,
    PATH: `${bin}:${process.env.PATH}`,
    BROWSER: `nothing-by-this-name:${path.join(bin, "browser")} --new-window %s`,
  });
}

const UNOPENED = "Your browser didn't open. Copy the link and open it in your browser to finish signing in.";
const signInLink = (line) => /\/oauth\/authorize\?/.test(line);

test("with no GIO program, xdg-open opens the sign-in link and the billing page", async () => {
  start(0, 0);
  await waitUntil(() => noted("xdg-open").length === 2, "xdg-open given both addresses", 30000);
  assert.ok(noted("xdg-open").some(signInLink), noted("xdg-open").join("\n"));
  assert.ok(noted("xdg-open").some((line) => line.endsWith("/dashboard/billing?from=desktop")));
  // The program's own settings for its web views stay with them.
  const given = readFileSync(path.join(bin, "xdg-open.env"), "utf8").trim();
  assert.equal(given, "", `xdg-open was given ${given}`);
  // xdg-open opened them: nothing more is tried, and the card waits for the browser.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  assert.deepEqual(noted("browser"), []);
  assert.ok(!echoed("ACCOUNT").some((status) => status.message === UNOPENED));
  assert.deepEqual(echoed("UNOPENED"), []);
});

test("when xdg-open fails, $BROWSER's first command that starts gets the address where %s stands", async () => {
  start(3, 0);
  await waitUntil(() => noted("browser").length === 2, "the browser given both addresses", 30000);
  for (const line of noted("browser")) assert.match(line, /^--new-window http:\/\/127\.0\.0\.1:\d+\//);
  assert.equal(noted("xdg-open").length, 2);
  assert.deepEqual(echoed("UNOPENED"), []);
});

test("when nothing opens the link, the account card says so and keeps the link to copy; Plan & credits says so", async () => {
  start(3, 1);
  const told = await waitUntil(() => echoed("ACCOUNT").find((status) => status.message === UNOPENED), "the card told", 30000);
  assert.equal(told.busy, true);
  assert.ok(signInLink(told.link), told.link);
  const page = await waitUntil(() => echoed("UNOPENED")[0], "Plan & credits told", 30000);
  assert.equal(page.page, "billing");
  assert.match(page.address, /\/dashboard\/billing\?from=desktop$/);
  assert.ok(app.lines.some((line) => line.startsWith("CORVANTH_OPEN the SIGN_IN_LINK could not be opened")));
});
