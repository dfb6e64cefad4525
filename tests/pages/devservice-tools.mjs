// Starting tools/devservice/server.mjs for a test file and driving its control
// interface. Each `startDevService` is one process on a port the system picks,
// ended by `stop` (or when the test process ends).
import { spawn } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { setTimeout as sleep } from 'node:timers/promises';

export const serverFile = path.resolve(import.meta.dirname, '../../tools/devservice/server.mjs');

// `secret`: the control interface's secret (a fresh random one by default;
// null starts the service with the interface off).
export async function startDevService({ extraRoutes = [], args = [], secret = randomBytes(24).toString('hex') } = {}) {
  const work = mkdtempSync(path.join(tmpdir(), 'corvanth-devservice-'));
  const portFile = path.join(work, 'port');
  const env = { ...process.env, CORVANTH_DEVSERVICE_PORT: '0', CORVANTH_DEVSERVICE_EXTRA_ROUTES: extraRoutes.join(':') };
  delete env.CORVANTH_DEVSERVICE_CONTROL_SECRET;
  if (secret !== null) env.CORVANTH_DEVSERVICE_CONTROL_SECRET = secret;
  const child = spawn(process.execPath, [serverFile, '--port-file', portFile, ...args], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  let stderr = '';
  let ended = false;
  child.stderr.on('data', (chunk) => (stderr += chunk));
  child.stdout.resume();
  child.on('close', () => (ended = true));
  const end = Date.now() + 10_000;
  while (!existsSync(portFile)) {
    if (ended || Date.now() > end) {
      child.kill('SIGKILL');
      rmSync(work, { recursive: true, force: true });
      throw new Error(`the development service did not start: ${stderr}`);
    }
    await sleep(20);
  }
  const base = `http://127.0.0.1:${Number(readFileSync(portFile, 'utf8'))}`;
  const service = {
    base,
    get stderr() {
      return stderr;
    },
    secret,
    // One control request, with the secret; answers {status, body}.
    async control(method, controlPath, body) {
      const init = { method, headers: secret === null ? {} : { 'X-Control-Secret': secret } };
      if (method === 'POST') {
        init.headers['Content-Type'] = 'application/json';
        init.body = JSON.stringify(body ?? {});
      }
      const response = await fetch(base + controlPath, init);
      return { status: response.status, body: await response.json() };
    },
    async token(email = 'reader@corvanth.invalid') {
      const { status, body } = await service.control('POST', '/control/tokens', { email });
      if (status !== 200) throw new Error(`no token: ${JSON.stringify(body)}`);
      return body.token;
    },
    async stop() {
      if (!ended) {
        child.kill('SIGTERM');
        const deadline = Date.now() + 5_000;
        while (!ended && Date.now() < deadline) await sleep(20);
        if (!ended) child.kill('SIGKILL');
      }
      rmSync(work, { recursive: true, force: true });
    },
  };
  return service;
}

// Reads a streamed answer chunk by chunk as the client received them.
export async function readChunks(response) {
  const chunks = [];
  for await (const chunk of response.body) chunks.push(Buffer.from(chunk));
  return chunks;
}
