// The local development service: stands in for the sign-in service and the
// Kelto API on loopback so that Corvanth runs end to end on a fresh machine.
// It grows with the program's use of those services; today it answers its
// health check and a JSON 404 for everything else.
//
// Usage: node tools/devservice/server.mjs [--port-file FILE]
// It listens on 127.0.0.1, on CORVANTH_DEVSERVICE_PORT (default 8080) or, when
// that port is taken, on one the system picks. Once listening it prints one
// line with its address and, with --port-file, writes the port number (and a
// newline) to FILE through a rename, so a reader never sees half a number.
import http from "node:http";
import { renameSync, writeFileSync } from "node:fs";
import { parseArgs } from "node:util";
import { routes as oauthRoutes } from "./oauth.mjs";
import { routes as accountRoutes } from "./account.mjs";

const routes = [...oauthRoutes, ...accountRoutes];

const host = "127.0.0.1";

function fail(message) {
  console.error(`development service: ${message}`);
  process.exit(2);
}

let options;
try {
  options = parseArgs({ options: { "port-file": { type: "string" } }, strict: true }).values;
} catch (error) {
  fail(error.message);
}

const requestedText = process.env.CORVANTH_DEVSERVICE_PORT || "8080";
if (!/^\d{1,5}$/.test(requestedText) || Number(requestedText) > 65535) {
  fail(`CORVANTH_DEVSERVICE_PORT must be a port number (0 to 65535), not "${requestedText}"`);
}
const requested = Number(requestedText);

function send(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
}

const server = http.createServer((request, response) => {
  const url = new URL(request.url, `http://${host}`);
  if (request.method === "GET" && url.pathname === "/health") return send(response, 200, { ok: true });
  const route = routes.find((r) => r.method === request.method && r.path === url.pathname);
  if (route) {
    Promise.resolve()
      .then(() => route.handler(request, response, {}))
      .catch((error) => {
        if (!response.headersSent) send(response, error.status || 500, { code: "error", message: error.message });
        else response.destroy();
      });
    return;
  }
  send(response, 404, { code: "not_found", message: `The development service has no ${url.pathname}.` });
});
// Loopback callers are ours, but a stuck one must not hold a socket for minutes.
server.headersTimeout = 10_000;
server.requestTimeout = 10_000;

function listen(port) {
  return new Promise((resolve, reject) => {
    const onError = (error) => {
      server.off("listening", onListening);
      reject(error);
    };
    const onListening = () => {
      server.off("error", onError);
      resolve(server.address().port);
    };
    server.once("error", onError);
    server.once("listening", onListening);
    server.listen(port, host);
  });
}

let port;
try {
  port = await listen(requested);
} catch (error) {
  // Taken (or closed to us): any free port will do, the starter reads which one.
  if (requested === 0 || (error.code !== "EADDRINUSE" && error.code !== "EACCES")) {
    fail(`cannot listen on ${host}:${requested}: ${error.message}`);
  }
  try {
    port = await listen(0);
  } catch (second) {
    fail(`cannot listen on ${host}: ${second.message}`);
  }
}

if (options["port-file"]) {
  const file = options["port-file"];
  const temporary = `${file}.${process.pid}.tmp`;
  try {
    writeFileSync(temporary, `${port}\n`);
    renameSync(temporary, file);
  } catch (error) {
    server.close();
    fail(`cannot write the port file: ${error.message}`);
  }
}

const note = port === requested || requested === 0 ? "" : ` (port ${requested} is not available)`;
console.log(`development service on http://${host}:${port}${note}`);
for (const signal of ["SIGINT", "SIGTERM"]) {
  process.on(signal, () => {
    server.close(() => process.exit(0));
    server.closeAllConnections();
  });
}
