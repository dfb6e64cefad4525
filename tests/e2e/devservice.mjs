// Starts the development service for an end-to-end test on a port the
// system picks, and stops it again.
import { spawn } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, readFileSync } from "node:fs";
import path from "node:path";
import { root, waitUntil } from "./desktop.mjs";

export async function startDevService(work, env = {}) {
  const portFile = path.join(work, "devservice.port");
  // The control interface answers only this test: the program never learns the secret.
  const secret = randomBytes(24).toString("hex");
  const child = spawn(process.execPath, [path.join(root, "tools/devservice/server.mjs"), "--port-file", portFile], {
    env: { ...process.env, CORVANTH_DEVSERVICE_PORT: "0", CORVANTH_DEVSERVICE_CONTROL_SECRET: secret, ...env },
    stdio: ["ignore", "ignore", "inherit"],
  });
  const port = await waitUntil(() => {
    if (child.exitCode !== null) throw new Error(`the development service ended (exit ${child.exitCode})`);
    return existsSync(portFile) && Number(readFileSync(portFile, "utf8"));
  }, "the development service");
  const base = `http://127.0.0.1:${port}`;
  return {
    base,
    child,
    env: { CORVANTH_API_URL: base, CORVANTH_OAUTH_ISSUER: base, CORVANTH_DASHBOARD_URL: base, CORVANTH_SITE_URL: base },
    record: async () => (await fetch(`${base}/oauth/dev/record`)).json(),
    // One request to the control interface ("hits?path=/x"); answers the
    // response, whatever its status.
    control: (method, route, body) =>
      fetch(`${base}/control/${route}`, {
        method,
        headers: { "X-Control-Secret": secret, ...(body ? { "Content-Type": "application/json" } : {}) },
        body: body ? JSON.stringify(body) : undefined,
      }),
    stop: () => child.kill("SIGTERM"),
  };
}

// Plays the browser on the development service's sign-in page: opens the
// link, presses "Sign in as …" (or Cancel) and answers the redirect it gets
// (the loopback callback), not yet followed.
export async function approveSignIn(link, choice = "allow") {
  const page = await fetch(link);
  const html = await page.text();
  if (page.status !== 200) throw new Error(`the sign-in page answered ${page.status}: ${html}`);
  const request = /name="request" value="([^"]+)"/.exec(html)?.[1];
  if (!request) throw new Error(`no sign-in request on the page: ${html}`);
  const answer = await fetch(new URL("/oauth/authorize", link), {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: new URLSearchParams({ request, choice }).toString(),
    redirect: "manual",
  });
  return { html, location: answer.headers.get("location") };
}

// A settings page script that signs in at load and says "SIGNED IN" through
// the bridge log (app_names echoes it) once the account is signed in.
export const signInScript = `
if (location.pathname === "/index.html") {
  corvanthBridge.listen("account", (status) => { if (status.signedIn) corvanthBridge.invoke("app_names", { programs: ["SIGNED IN"] }); });
  setTimeout(() => corvanthBridge.invoke("sign_in"), 300);
}
`;
