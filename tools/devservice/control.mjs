// The development service's control interface: what a test scripts about the
// other paths (answers, stalls, stream chunking), what it reads back (hit
// counters, the request log) and the bearer tokens it registers. server.mjs
// routes /control/... here and asks `Control` before every other request; the
// interface itself is described at the top of server.mjs.
//
// Everything here is in memory and runs on the one event-loop thread.
import { randomUUID, timingSafeEqual } from "node:crypto";

// A held (stalled) request is let go after this long at most, so that a test
// that forgets to clear a stall never keeps a socket for the rest of the run.
export const STALL_CEILING_MS = 120_000;
const CONTROL_BODY_LIMIT = 64 * 1024;
const REQUEST_LOG_LIMIT = 1000;
const FILL_LIMIT = 64 * 1024 * 1024;
const STALL_MODES = new Set(["silent", "headers", "midstream"]);

class ControlRefusal extends Error {
  constructor(status, message) {
    super(message);
    this.status = status;
  }
}

function refuse(message) {
  throw new ControlRefusal(400, message);
}

function checkPath(value) {
  if (typeof value !== "string" || !value.startsWith("/") || value.startsWith("/control") || value.length > 2048) {
    refuse('"path" must be a path starting with "/" outside /control');
  }
  return value;
}

// `times`: a whole number of requests (1 when absent) or null for "until cleared".
function checkTimes(value) {
  if (value === undefined) return 1;
  if (value === null) return Infinity;
  if (!Number.isInteger(value) || value < 1 || value > 1_000_000) refuse('"times" must be a whole number from 1, or null');
  return value;
}

function checkKeys(body, allowed) {
  if (body === null || typeof body !== "object" || Array.isArray(body)) refuse("the body must be a JSON object");
  for (const key of Object.keys(body)) if (!allowed.includes(key)) refuse(`unknown key "${key}"`);
}

// One scripted answer, checked once when it is set so that a request only replays it.
function scriptFrom(body) {
  checkKeys(body, ["path", "method", "status", "code", "message", "body", "text", "contentType", "headers", "fillBytes", "events", "times"]);
  const script = { path: checkPath(body.path), remaining: checkTimes(body.times) };
  if (body.method !== undefined) {
    if (typeof body.method !== "string" || !/^[A-Z]{1,10}$/.test(body.method)) refuse('"method" must be an upper-case HTTP method');
    script.method = body.method;
  }
  if (!Number.isInteger(body.status) || body.status < 100 || body.status > 599 || body.status === 101) {
    refuse('"status" must be an HTTP status from 100 to 599');
  }
  script.status = body.status;
  const shapes = ["body", "text", "fillBytes", "events"].filter((key) => body[key] !== undefined);
  if (shapes.length > 1) refuse(`give at most one of "body", "text", "fillBytes" and "events", not ${shapes.join(" and ")}`);
  for (const key of ["code", "message", "text", "contentType"]) {
    if (body[key] !== undefined && typeof body[key] !== "string") refuse(`"${key}" must be text`);
  }
  if (body.fillBytes !== undefined && (!Number.isInteger(body.fillBytes) || body.fillBytes < 0 || body.fillBytes > FILL_LIMIT)) {
    refuse(`"fillBytes" must be a whole number from 0 to ${FILL_LIMIT}`);
  }
  script.headers = {};
  if (body.headers !== undefined) {
    if (body.headers === null || typeof body.headers !== "object" || Array.isArray(body.headers)) refuse('"headers" must be an object of texts');
    for (const [name, value] of Object.entries(body.headers)) {
      if (!/^[A-Za-z0-9-]{1,64}$/.test(name) || typeof value !== "string" || /[\r\n]/.test(value)) {
        refuse(`header "${name}" must be a token name with a one-line text value`);
      }
      script.headers[name] = value;
    }
  }
  if (body.events !== undefined) {
    script.events = framesFrom(body.events);
  } else if (body.text !== undefined) {
    script.payload = Buffer.from(body.text, "utf8");
    script.contentType = body.contentType ?? "text/plain; charset=utf-8";
  } else if (body.fillBytes !== undefined) {
    script.payload = Buffer.alloc(body.fillBytes, "x");
    script.contentType = body.contentType ?? "application/octet-stream";
  } else if (body.body !== undefined) {
    try {
      script.payload = Buffer.from(JSON.stringify(body.body), "utf8");
    } catch {
      refuse('"body" nests too deeply');
    }
    script.contentType = body.contentType ?? "application/json";
  } else if (body.status === 204 || body.status === 304 || body.status < 200) {
    script.payload = Buffer.alloc(0);
  } else {
    const problem = { code: body.code ?? `HTTP_${body.status}`, message: body.message ?? "Scripted by the development service's control interface." };
    script.payload = Buffer.from(JSON.stringify(problem), "utf8");
    script.contentType = body.contentType ?? "application/json";
  }
  return script;
}

// The frames of a scripted stream: [{event?, data}], [{event?, raw}] or
// [{event?, fillText}]: the last is {"text": fillText times "x"} as JSON, so a
// test can send a frame larger than a control request may carry.
function framesFrom(events) {
  if (!Array.isArray(events) || events.length > 1000) refuse('"events" must be a list of at most 1000 frames');
  return events.map((frame) => {
    if (frame === null || typeof frame !== "object" || Array.isArray(frame)) refuse("each frame is {event?, data}, {event?, raw} or {event?, fillText}");
    for (const key of Object.keys(frame)) if (!["event", "data", "raw", "fillText"].includes(key)) refuse(`unknown frame key "${key}"`);
    if (frame.event !== undefined && (typeof frame.event !== "string" || /[\r\n]/.test(frame.event))) refuse('a frame\'s "event" must be one line of text');
    if ([frame.data, frame.raw, frame.fillText].filter((value) => value !== undefined).length !== 1) refuse('a frame has one of "data", "raw" and "fillText"');
    if (frame.raw !== undefined && (typeof frame.raw !== "string" || /[\r\n]/.test(frame.raw))) refuse('a frame\'s "raw" must be one line of text');
    if (frame.fillText !== undefined) {
      if (!Number.isInteger(frame.fillText) || frame.fillText < 0 || frame.fillText > FILL_LIMIT) refuse(`"fillText" must be a whole number from 0 to ${FILL_LIMIT}`);
      return { event: frame.event, raw: `{"text":"${"x".repeat(frame.fillText)}"}` };
    }
    return frame;
  });
}

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Writes frames [{event?, data} or {event?, raw}] as a text/event-stream in the
// chunks that `plan` says. With `holdAfterFirst`, the stream stops after its
// first chunk and that function takes the open response.
export async function writeSse(response, frames, plan, holdAfterFirst = null) {
  const end = plan.crlf ? "\r\n" : "\n";
  const texts = frames.map(({ event, data, raw }) => {
    const lines = event === undefined ? [] : [`event: ${event}`];
    if (raw !== undefined) lines.push(`data: ${raw}`);
    else for (const line of JSON.stringify(data).split("\n")) lines.push(`data: ${line}`);
    return Buffer.from(lines.join(end) + end + end, "utf8");
  });
  let chunks = texts;
  if (plan.bytes !== null) {
    const whole = Buffer.concat(texts);
    chunks = [];
    for (let at = 0; at < whole.length; at += plan.bytes) chunks.push(whole.subarray(at, at + plan.bytes));
  }
  if (!response.headersSent) {
    response.writeHead(200, { "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-store" });
  }
  // Sent at once so the client has the status before the first chunk's delay.
  response.flushHeaders();
  for (const [index, chunk] of chunks.entries()) {
    if (response.destroyed) return;
    if (index > 0 && plan.delayMs > 0) await sleep(plan.delayMs);
    if (response.destroyed) return;
    response.write(chunk);
    if (holdAfterFirst) return holdAfterFirst();
  }
  response.end();
}

function stallFrom(body) {
  checkKeys(body, ["path", "mode", "times"]);
  const mode = body.mode ?? "silent";
  if (!STALL_MODES.has(mode)) refuse(`"mode" must be one of ${[...STALL_MODES].join(", ")}`);
  return { path: checkPath(body.path), mode, remaining: checkTimes(body.times ?? null) };
}

function chunkPlanFrom(body) {
  checkKeys(body, ["path", "bytes", "delayMs", "crlf"]);
  const plan = { path: checkPath(body.path), bytes: null, delayMs: 15, crlf: false };
  if (body.bytes !== undefined && body.bytes !== null) {
    if (!Number.isInteger(body.bytes) || body.bytes < 1 || body.bytes > 1_048_576) refuse('"bytes" must be a whole number from 1 to 1048576, or null');
    plan.bytes = body.bytes;
  }
  if (body.delayMs !== undefined) {
    if (!Number.isInteger(body.delayMs) || body.delayMs < 0 || body.delayMs > 2000) refuse('"delayMs" must be a whole number from 0 to 2000');
    plan.delayMs = body.delayMs;
  }
  if (body.crlf !== undefined) {
    if (typeof body.crlf !== "boolean") refuse('"crlf" must be true or false');
    plan.crlf = body.crlf;
  }
  return plan;
}

// The bearer token of a request, or null.
export function bearerOf(request) {
  const header = request.headers.authorization;
  if (typeof header !== "string") return null;
  const match = /^Bearer ([\x21-\x7e]{1,4096})$/.exec(header);
  return match ? match[1] : null;
}

// The header that carries the control secret.
export const CONTROL_SECRET_HEADER = "x-control-secret";

// True when the request carries the secret (compared in constant time).
function carriesSecret(request, secret) {
  const given = request.headers[CONTROL_SECRET_HEADER];
  if (typeof given !== "string") return false;
  const a = Buffer.from(given, "utf8");
  const b = Buffer.from(secret, "utf8");
  return a.length === b.length && timingSafeEqual(a, b);
}

export class Control {
  // `secret`: what every control request must carry in CONTROL_SECRET_HEADER;
  // without one the interface is off.
  constructor(state, secret = "") {
    this.state = state;
    this.secret = secret;
    this.scripts = new Map(); // path -> [script, ...], the first one answers
    this.stalls = new Map(); // path -> stall
    this.chunkPlans = new Map(); // path -> plan
    this.hits = new Map(); // path -> count
    this.requests = []; // newest last, at most REQUEST_LOG_LIMIT
    this.held = new Set(); // {response, timer} of stalled requests
    this.extra = new Map(); // "METHOD /control/..." -> a route module's own control
  }

  addControl(method, path, handler, origin) {
    const route = `${method} ${path}`;
    if (!path.startsWith("/control/") || this.extra.has(route) || typeof handler !== "function") {
      throw new Error(`${origin} cannot add the control ${route}`);
    }
    this.extra.set(route, handler);
  }

  // Every request outside /control is counted and logged before anything answers it.
  note(request, path) {
    this.hits.set(path, (this.hits.get(path) ?? 0) + 1);
    this.requests.push({ method: request.method, path, bearer: bearerOf(request) !== null, at: new Date().toISOString() });
    if (this.requests.length > REQUEST_LOG_LIMIT) this.requests.splice(0, this.requests.length - REQUEST_LOG_LIMIT);
  }

  // The stall mode that takes this request, or null; a stall counts down its `times`.
  takeStall(path) {
    const stall = this.stalls.get(path);
    if (!stall) return null;
    if (--stall.remaining <= 0) this.stalls.delete(path);
    return stall.mode;
  }

  // Keeps a stalled response open until its stall is cleared, the client goes
  // away or STALL_CEILING_MS pass; then the connection is closed unanswered.
  hold(response, path) {
    const entry = { response, path };
    const release = () => {
      clearTimeout(entry.timer);
      this.held.delete(entry);
    };
    entry.timer = setTimeout(() => {
      release();
      response.destroy();
    }, STALL_CEILING_MS);
    entry.timer.unref();
    response.on("close", release);
    this.held.add(entry);
  }

  releaseHeld(path) {
    for (const entry of [...this.held]) {
      if (path === undefined || entry.path === path) {
        clearTimeout(entry.timer);
        this.held.delete(entry);
        entry.response.destroy();
      }
    }
  }

  // Answers the request from a script when one is set for its path (and method); true when it did.
  answerScripted(request, response, path) {
    const queue = this.scripts.get(path);
    if (!queue) return false;
    const index = queue.findIndex((script) => script.method === undefined || script.method === request.method);
    if (index < 0) return false;
    const script = queue[index];
    if (--script.remaining <= 0) queue.splice(index, 1);
    if (queue.length === 0) this.scripts.delete(path);
    // The request's own body is not wanted; drop it rather than leave it in the socket.
    request.resume();
    if (script.events) {
      response.writeHead(script.status, { ...script.headers, "Content-Type": "text/event-stream; charset=utf-8", "Cache-Control": "no-store" });
      writeSse(response, script.events, this.chunkPlan(path)).catch(() => response.destroy());
      return true;
    }
    const headers = { ...script.headers };
    if (script.contentType) headers["Content-Type"] = script.contentType;
    headers["Content-Length"] = script.payload.length;
    response.writeHead(script.status, headers);
    response.end(script.payload);
    return true;
  }

  chunkPlan(path) {
    return this.chunkPlans.get(path) ?? { bytes: null, delayMs: 15, crlf: false };
  }

  reset() {
    this.scripts.clear();
    this.stalls.clear();
    this.releaseHeld();
    this.chunkPlans.clear();
    this.hits.clear();
    this.requests = [];
    this.state.received = {};
  }

  // Handles a request under /control; `readJson` reads the body (limited) as JSON.
  async handle(request, url, readBody) {
    // Only a program on this machine drives the controls, never a web page: a
    // browser sends Origin on cross-site requests, and cannot send JSON without it.
    if (request.headers.origin !== undefined) throw new ControlRefusal(403, "the control interface does not answer web pages");
    // Not even a page without an Origin (the program's own HTTP client sends
    // none): only whoever started the service knows the secret.
    if (!this.secret) throw new ControlRefusal(403, "the control interface is off (no CORVANTH_DEVSERVICE_CONTROL_SECRET)");
    if (!carriesSecret(request, this.secret)) throw new ControlRefusal(403, "the control interface answers only its starter");
    const method = request.method;
    if (method === "POST" && !/^application\/json\b/.test(request.headers["content-type"] ?? "")) {
      throw new ControlRefusal(415, 'a control POST must be "application/json"');
    }
    const readJson = async () => {
      const text = (await readBody(CONTROL_BODY_LIMIT)).toString("utf8");
      try {
        return JSON.parse(text);
      } catch {
        throw new ControlRefusal(400, "the body is not JSON");
      }
    };
    const onlyPath = url.searchParams.has("path") ? checkPath(url.searchParams.get("path")) : undefined;
    const clear = (map) => {
      if (onlyPath === undefined) map.clear();
      else map.delete(onlyPath);
    };
    const route = `${method} ${url.pathname}`;
    switch (route) {
      case "GET /control":
        return {
          scripts: Object.fromEntries([...this.scripts].map(([path, queue]) => [path, queue.map((s) => ({ method: s.method ?? null, status: s.status, remaining: Number.isFinite(s.remaining) ? s.remaining : null }))])),
          stalls: Object.fromEntries([...this.stalls].map(([path, s]) => [path, { mode: s.mode, remaining: Number.isFinite(s.remaining) ? s.remaining : null }])),
          chunks: Object.fromEntries([...this.chunkPlans].map(([path, p]) => [path, { bytes: p.bytes, delayMs: p.delayMs, crlf: p.crlf }])),
          held: this.held.size,
          hits: Object.fromEntries(this.hits),
        };
      case "POST /control/reset":
        this.reset();
        return { reset: true };
      case "POST /control/script": {
        const script = scriptFrom(await readJson());
        const queue = this.scripts.get(script.path) ?? [];
        queue.push(script);
        this.scripts.set(script.path, queue);
        return { path: script.path, queued: queue.length };
      }
      case "DELETE /control/script":
        clear(this.scripts);
        return { cleared: true };
      case "POST /control/stall": {
        const stall = stallFrom(await readJson());
        this.stalls.set(stall.path, stall);
        return { path: stall.path, mode: stall.mode };
      }
      case "DELETE /control/stall":
        clear(this.stalls);
        this.releaseHeld(onlyPath);
        return { cleared: true };
      case "POST /control/chunks": {
        const plan = chunkPlanFrom(await readJson());
        this.chunkPlans.set(plan.path, plan);
        return { path: plan.path, bytes: plan.bytes, delayMs: plan.delayMs, crlf: plan.crlf };
      }
      case "DELETE /control/chunks":
        clear(this.chunkPlans);
        return { cleared: true };
      case "GET /control/hits":
        if (onlyPath !== undefined) return { path: onlyPath, hits: this.hits.get(onlyPath) ?? 0 };
        return { hits: Object.fromEntries(this.hits) };
      case "DELETE /control/hits":
        clear(this.hits);
        return { cleared: true };
      case "GET /control/requests":
        return { requests: this.requests };
      case "DELETE /control/requests":
        this.requests = [];
        return { cleared: true };
      case "GET /control/received":
        return { received: this.state.received ?? {} };
      case "DELETE /control/received":
        this.state.received = {};
        return { cleared: true };
      case "POST /control/tokens": {
        const body = await readJson();
        checkKeys(body, ["token", "email", "expiresIn"]);
        const token = body.token ?? `dev-${randomUUID()}`;
        if (typeof token !== "string" || !/^[\x21-\x7e]{8,4096}$/.test(token)) refuse('"token" must be 8 to 4096 visible ASCII characters');
        const email = body.email ?? "tester@corvanth.invalid";
        if (typeof email !== "string" || email.length > 320) refuse('"email" must be text');
        let expiresAt = null;
        if (body.expiresIn !== undefined && body.expiresIn !== null) {
          if (!Number.isInteger(body.expiresIn) || body.expiresIn < 0) refuse('"expiresIn" must be whole seconds, or null');
          expiresAt = Date.now() + body.expiresIn * 1000;
        }
        this.state.tokens.set(token, { email, expiresAt, source: "control" });
        return { token, email };
      }
      case "DELETE /control/tokens": {
        if (url.searchParams.has("token")) this.state.tokens.delete(url.searchParams.get("token"));
        else for (const [token, record] of this.state.tokens) if (record.source === "control") this.state.tokens.delete(token);
        return { cleared: true };
      }
      default: {
        const extra = this.extra.get(route);
        if (!extra) throw new ControlRefusal(404, `the control interface has no ${route}`);
        try {
          return await extra(readJson, url);
        } catch (error) {
          if (error instanceof ControlRefusal || !Number.isInteger(error?.status)) throw error;
          throw new ControlRefusal(error.status, error.message);
        }
      }
    }
  }
}

export { ControlRefusal };
