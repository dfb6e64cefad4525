// The local development service: stands in for the sign-in service and the
// Kelto API on loopback so that Corvanth runs end to end on a fresh machine,
// and lets tests script how those services misbehave.
//
// Usage: node tools/devservice/server.mjs [--port-file FILE] [--state-dir FOLDER [--fresh]]
// With --state-dir the sign-in sessions are kept in FOLDER across restarts
// (see keepSessions in oauth.mjs); --fresh forgets the ones kept there.
// It listens on 127.0.0.1, on CORVANTH_DEVSERVICE_PORT (default 8080) or, when
// that port is taken, on one the system picks. Once listening it prints one
// line with its address and, with --port-file, writes the port number (and a
// newline) to FILE through a rename, so a reader never sees half a number.
//
// Routes. Each file of ROUTE_MODULES that exists (and each absolute path listed,
// ":"-separated, in CORVANTH_DEVSERVICE_EXTRA_ROUTES, which tests use) is imported and exports
//   export const routes = [{ method, path, handler(request, response, context) }]
// (an exact method and path; two modules may not claim the same pair). The
// handler may be async; it answers through `response` or the context (an error
// it throws with a numeric `status` from 400 to 599 is answered with that status):
//   context.readBody(limitBytes) -> Promise<Buffer>: the request body; more than
//       the limit (declared or sent) is refused with 413 PAYLOAD_TOO_LARGE.
//   context.sendJson(status, body, headers?), context.sendProblem(status, code, message),
//   context.sendBytes(status, contentType, buffer, headers?)
//   context.sendSse(frames) -> Promise: frames [{ event?, data }] as a
//       text/event-stream, written in chunks as the control interface says.
//   context.problem(status, code, message) -> an Error to throw; the service
//       answers it as {code, message} with that status. Any other throw is a 500.
//   context.bearer() -> the request's bearer token or null;
//   context.requireToken() -> { token, email, expiresAt } of a live token, or throws 401 UNAUTHENTICATED.
//       Live tokens: those in state.tokens, and those that a module's own export
//       `userOf(request)` (answering {email, ...} or null) recognises.
//   context.state: the service's shared in-memory state. state.tokens is a Map
//       from access token to { email, expiresAt (ms since the epoch, or null), source }
//       (POST /control/tokens adds to it).
//   context.baseUrl: "http://127.0.0.1:<port>"; context.url: the request's URL;
//   context.signal: an AbortSignal that fires when the client leaves before the answer is complete.
// A module may also export `controls = [{ method, path, handler(readJson, url) }]`:
// its own requests under /control/ (updates.mjs: the requirements and the
// update offered), answered with what the handler returns, as JSON.
//
// Control interface for tests (JSON in and out; every POST carries Content-Type
// application/json, and a request with an Origin header is refused with 403, so
// no web page can drive it; bodies at most 64 KiB). Every control request
// carries the header X-Control-Secret with the value of the environment
// variable CORVANTH_DEVSERVICE_CONTROL_SECRET given at start (at least 16
// characters); anything else is refused with 403, and without the variable
// the interface is off. So a page the program shows, whose fetch reaches this
// service without an Origin, cannot drive it or read its log.
// A "path" below is a path outside /control, matched exactly (no query).
//   GET    /control                 everything set now, and the hit counters
//   POST   /control/reset           clears scripts, stalls (closing held requests),
//                                   chunk plans, hit counters, the request log and
//                                   what was received
//   POST   /control/script          {path, status, method?, code?, message?, headers?,
//                                   body? | text? (+ contentType?) | fillBytes? | events?, times?}
//       The next `times` requests (1 when absent; null: until cleared) to the path
//       (with that method, when given) are answered with this status, the extra
//       headers, and as body: `body` as JSON, `text` as it stands, `fillBytes` bytes
//       of "x", `events` [{event?, data}, {event?, raw} or {event?, fillText}] as a
//       text/event-stream (data as JSON, raw as the data line's text as it stands,
//       fillText as {"text": that many "x"}; cut as /control/chunks says), or else
//       the problem {code (default "HTTP_<status>"), message}.
//       Several scripts for one path answer in the order they were set.
//   DELETE /control/script[?path=P]
//   POST   /control/stall           {path, mode?, times?}: the next `times` requests
//       (null or absent: until cleared) get "silent": no answer at all; "headers":
//       the status line and headers, then nothing; "midstream": the route runs and
//       its answer stops after the first chunk (JSON: half the body). A held request
//       is closed unanswered when its stall is cleared, or after 120 s.
//   DELETE /control/stall[?path=P]
//   POST   /control/chunks          {path, bytes?, delayMs?, crlf?}: how sendSse writes
//       that path's stream: `bytes` null (default) writes one chunk per frame, a number
//       cuts the whole stream every that many bytes (splitting characters and line ends
//       too); `delayMs` (default 15) between chunks; `crlf` true ends lines with CR LF.
//   DELETE /control/chunks[?path=P]
//   GET    /control/hits[?path=P]   {hits: {path: n}} or {path, hits: n}: requests seen
//       per path (every method, scripted and stalled ones included)
//   DELETE /control/hits[?path=P]
//   GET    /control/requests        {requests: [{method, path, bearer, at}]}: the last
//       1000 requests outside /control; `bearer` tells whether one carried a bearer token
//   DELETE /control/requests
//   GET    /control/received        {received: {events: [...], clientErrors: [...], dictations: [...]}}:
//       what the service was sent on /v1/events and /v1/client-errors, and the length in
//       seconds ({seconds}) of each recording /v1/ai/dictate accepted (the last 1000 of each)
//   DELETE /control/received
//   POST   /control/tokens          {token?, email?, expiresIn?} -> {token, email}: makes a
//       bearer token the API routes accept (made up when absent) without a sign-in
//   DELETE /control/tokens[?token=T] forgets that token, or every one made here
import http from "node:http";
import { existsSync, renameSync, writeFileSync } from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { parseArgs } from "node:util";
import { Control, ControlRefusal, bearerOf, writeSse } from "./control.mjs";

const host = "127.0.0.1";
// The route files, in the order their routes are added; a missing one is skipped
// (the service grows file by file).
const ROUTE_MODULES = ["ai.mjs", "oauth.mjs", "account.mjs", "updates.mjs", "site.mjs"];

function fail(message) {
  console.error(`development service: ${message}`);
  process.exit(2);
}

let options;
try {
  options = parseArgs({
    options: { "port-file": { type: "string" }, "state-dir": { type: "string" }, fresh: { type: "boolean" } },
    strict: true,
  }).values;
} catch (error) {
  fail(error.message);
}

const requestedText = process.env.CORVANTH_DEVSERVICE_PORT || "8080";
if (!/^\d{1,5}$/.test(requestedText) || Number(requestedText) > 65535) {
  fail(`CORVANTH_DEVSERVICE_PORT must be a port number (0 to 65535), not "${requestedText}"`);
}
const requested = Number(requestedText);

const controlSecret = process.env.CORVANTH_DEVSERVICE_CONTROL_SECRET ?? "";
if (controlSecret !== "" && controlSecret.length < 16) fail("CORVANTH_DEVSERVICE_CONTROL_SECRET must be at least 16 characters");

const state = { tokens: new Map() };
const control = new Control(state, controlSecret);

// An answer the service gives on purpose, thrown from anywhere in a handler.
class Problem extends Error {
  constructor(status, code, message) {
    super(message);
    this.status = status;
    this.code = code;
  }
}

const routes = new Map(); // "METHOD /path" -> handler
const routePaths = new Set();
function addRoutes(list, origin) {
  if (!Array.isArray(list)) fail(`${origin} does not export a "routes" array`);
  for (const route of list) {
    const { method, path: routePath, handler } = route ?? {};
    if (typeof method !== "string" || !/^[A-Z]+$/.test(method) || typeof routePath !== "string" || !routePath.startsWith("/") || typeof handler !== "function") {
      fail(`${origin} has a route that is not {method, path, handler}`);
    }
    if (routePath === "/control" || routePath.startsWith("/control/")) fail(`${origin} claims ${routePath}, which belongs to the control interface`);
    const key = `${method} ${routePath}`;
    if (routes.has(key)) fail(`${origin} claims ${key} a second time`);
    routes.set(key, handler);
    routePaths.add(routePath);
  }
}

addRoutes([{ method: "GET", path: "/health", handler: (_request, _response, context) => context.sendJson(200, { ok: true }) }], "server.mjs");
// Modules that issue tokens themselves answer for them through `userOf`.
const tokenOwners = [];
async function addModule(file, origin) {
  const module = await import(file);
  addRoutes(module.routes, origin);
  if (typeof module.userOf === "function") tokenOwners.push(module.userOf);
  if (options["state-dir"] && typeof module.keepSessions === "function") {
    module.keepSessions(path.resolve(options["state-dir"]), options.fresh === true);
  }
  // A module's own controls: [{method, path under /control/, handler(readJson, url)}].
  for (const entry of module.controls ?? []) control.addControl(entry.method, entry.path, entry.handler, origin);
}
for (const name of ROUTE_MODULES) {
  // From the module's address: Debian 12's node (18) has no import.meta.dirname.
  const file = fileURLToPath(new URL(name, import.meta.url));
  if (existsSync(file)) await addModule(file, name);
}
// Tests add their own fixture routes: a list of module files split by ":".
for (const file of (process.env.CORVANTH_DEVSERVICE_EXTRA_ROUTES ?? "").split(":").filter(Boolean)) {
  if (!path.isAbsolute(file) || !existsSync(file)) fail(`CORVANTH_DEVSERVICE_EXTRA_ROUTES names "${file}", which is not an existing absolute path`);
  await addModule(file, file);
}

function writeJson(response, status, body, headers = {}) {
  const text = JSON.stringify(body);
  response.writeHead(status, { ...headers, "Content-Type": "application/json", "Content-Length": Buffer.byteLength(text) });
  response.end(text);
}

// Reads the body up to `limit` bytes. A larger one is refused with 413 once it
// has been read and dropped (so that the client sees the answer rather than a
// reset while it still sends), unless it is past a hard ceiling: then the
// connection is cut.
const DRAIN_CEILING = 64 * 1024 * 1024;
function readBody(request, limit) {
  return new Promise((resolve, reject) => {
    const tooLarge = () => new Problem(413, "PAYLOAD_TOO_LARGE", `The request body is larger than ${limit} bytes.`);
    const declared = Number(request.headers["content-length"] ?? 0);
    const chunks = [];
    let size = 0;
    let over = declared > limit;
    if (declared > DRAIN_CEILING) {
      request.destroy();
      reject(tooLarge());
      return;
    }
    request.on("data", (chunk) => {
      size += chunk.length;
      if (size > limit) over = true;
      if (over) {
        chunks.length = 0;
        if (size > DRAIN_CEILING) {
          request.destroy();
          reject(tooLarge());
        }
        return;
      }
      chunks.push(chunk);
    });
    request.on("end", () => (over ? reject(tooLarge()) : resolve(Buffer.concat(chunks))));
    request.on("error", reject);
    request.on("aborted", () => reject(new Problem(400, "BAD_REQUEST", "The request body was cut off.")));
  });
}

function contextFor(request, response, url, baseUrl, stallMode) {
  const stalled = stallMode === "midstream";
  // Aborted when the client goes away before the answer is complete, so that
  // work done for it (child processes) can stop.
  const gone = new AbortController();
  response.on("close", () => {
    if (!response.writableFinished) gone.abort();
  });
  const context = {
    request,
    response,
    url,
    state,
    baseUrl,
    signal: gone.signal,
    readBody: (limit) => readBody(request, limit),
    problem: (status, code, message) => new Problem(status, code, message),
    sendBytes(status, contentType, bytes, headers = {}) {
      response.writeHead(status, { ...headers, "Content-Type": contentType, "Content-Length": bytes.length });
      if (!stalled) return response.end(bytes);
      response.write(bytes.subarray(0, Math.floor(bytes.length / 2)));
      control.hold(response, url.pathname);
    },
    sendJson: (status, body, headers = {}) => context.sendBytes(status, "application/json", Buffer.from(JSON.stringify(body), "utf8"), headers),
    sendProblem: (status, code, message) => context.sendJson(status, { code, message }),
    sendSse: (frames) => writeSse(response, frames, control.chunkPlan(url.pathname), stalled ? () => control.hold(response, url.pathname) : null),
    bearer: () => bearerOf(request),
    requireToken() {
      const token = bearerOf(request);
      if (token !== null) {
        const record = state.tokens.get(token);
        if (record && (record.expiresAt === null || record.expiresAt > Date.now())) return { token, ...record };
        for (const userOf of tokenOwners) {
          const user = userOf(request);
          if (user) return { token, email: user.email ?? null, expiresAt: null, source: "sign-in" };
        }
      }
      throw new Problem(401, "UNAUTHENTICATED", "Sign in to use this.");
    },
  };
  return context;
}

let baseUrl = "";
async function serve(request, response) {
  let url;
  try {
    url = new URL(request.url, `http://${host}`);
  } catch {
    return writeJson(response, 400, { code: "BAD_REQUEST", message: "The request target is not a path." });
  }
  if (url.pathname === "/control" || url.pathname.startsWith("/control/")) {
    try {
      return writeJson(response, 200, await control.handle(request, url, (limit) => readBody(request, limit)));
    } catch (error) {
      if (error instanceof ControlRefusal) return writeJson(response, error.status, { code: "CONTROL_REFUSED", message: error.message });
      if (error instanceof Problem) return writeJson(response, error.status, { code: error.code, message: error.message });
      throw error;
    }
  }

  control.note(request, url.pathname);
  const stallMode = control.takeStall(url.pathname);
  if (stallMode === "silent" || stallMode === "headers") {
    request.resume();
    if (stallMode === "headers") {
      response.writeHead(200, { "Content-Type": "application/json" });
      response.flushHeaders();
    }
    return control.hold(response, url.pathname);
  }
  if (control.answerScripted(request, response, url.pathname)) return;

  const handler = routes.get(`${request.method} ${url.pathname}`);
  if (!handler) {
    request.resume();
    if (routePaths.has(url.pathname)) return writeJson(response, 405, { code: "METHOD_NOT_ALLOWED", message: `${url.pathname} does not take ${request.method}.` });
    return writeJson(response, 404, { code: "not_found", message: `The development service has no ${url.pathname}.` });
  }
  const context = contextFor(request, response, url, baseUrl, stallMode);
  try {
    await handler(request, response, context);
  } catch (error) {
    if (response.headersSent) {
      if (!(error instanceof Problem)) console.error(`development service: ${request.method} ${url.pathname}: ${error.stack ?? error}`);
      response.destroy();
      return;
    }
    // Whatever of the body is still coming is not wanted; a 413 already drained it.
    request.resume();
    if (error instanceof Problem) return writeJson(response, error.status, { code: error.code, message: error.message });
    // A route's own error that names its answer's status.
    if (Number.isInteger(error?.status) && error.status >= 400 && error.status <= 599) {
      return writeJson(response, error.status, { code: typeof error.code === "string" ? error.code : `HTTP_${error.status}`, message: String(error.message) });
    }
    console.error(`development service: ${request.method} ${url.pathname}: ${error.stack ?? error}`);
    writeJson(response, 500, { code: "INTERNAL", message: "The development service failed on this request." });
  }
}

const server = http.createServer((request, response) => {
  serve(request, response).catch((error) => {
    console.error(`development service: ${error.stack ?? error}`);
    response.destroy();
  });
});
// Loopback callers are ours, but a stuck one must not hold a socket for minutes.
server.headersTimeout = 10_000;
server.requestTimeout = 30_000;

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

baseUrl = `http://${host}:${port}`;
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
