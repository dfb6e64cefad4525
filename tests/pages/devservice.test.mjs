// tools/devservice/server.mjs as ./run starts it: the port it picks, the port
// file it writes for its starter, and how it refuses a bad port setting.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, describe, test } from 'node:test';
import { setTimeout as sleep } from 'node:timers/promises';

const server = path.resolve(import.meta.dirname, '../../tools/devservice/server.mjs');
const work = mkdtempSync(path.join(tmpdir(), 'corvanth-devservice-'));
const children = [];
after(() => {
  for (const child of children) child.kill('SIGTERM');
  rmSync(work, { recursive: true, force: true });
});

// Starts the service on `port` (a CORVANTH_DEVSERVICE_PORT value); answers
// once it has written its port file or ended, within 10 s.
async function startService(port, name) {
  const portFile = path.join(work, name, 'port');
  const dir = path.dirname(portFile);
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir);
  const child = spawn(process.execPath, [server, '--port-file', portFile], {
    env: { ...process.env, CORVANTH_DEVSERVICE_PORT: port },
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  children.push(child);
  const service = { child, dir, stdout: '', stderr: '', exit: null };
  child.stdout.on('data', (chunk) => (service.stdout += chunk));
  child.stderr.on('data', (chunk) => (service.stderr += chunk));
  // 'close' rather than 'exit': by then everything it wrote has been read.
  child.on('close', (code) => (service.exit = code));
  const end = Date.now() + 10_000;
  while (!existsSync(portFile) && service.exit === null) {
    if (Date.now() > end) throw new Error(`the service "${name}" neither wrote its port nor ended`);
    await sleep(20);
  }
  if (existsSync(portFile)) {
    service.portText = readFileSync(portFile, 'utf8');
    service.port = Number(service.portText);
  }
  // Its one line comes right after the port file; wait for it, bounded.
  while (service.exit === null && !service.stdout.includes('\n') && Date.now() < end) await sleep(20);
  return service;
}

async function health(port) {
  const response = await fetch(`http://127.0.0.1:${port}/health`);
  return { status: response.status, body: await response.json() };
}

// A port nobody listens on right now (the system's pick, released again).
async function freePort() {
  const probe = net.createServer();
  await new Promise((resolve) => probe.listen(0, '127.0.0.1', resolve));
  const { port } = probe.address();
  await new Promise((resolve) => probe.close(resolve));
  return port;
}

describe('development service port', () => {
  test('takes the requested port when it is free', async () => {
    const port = await freePort();
    const service = await startService(String(port), 'free');
    assert.equal(service.port, port, service.stderr);
    assert.equal(service.stdout, `development service on http://127.0.0.1:${port}\n`);
    assert.deepEqual(await health(port), { status: 200, body: { ok: true } });
  });

  test('a second service on a taken port gets another one; both answer', async () => {
    const first = await startService('0', 'first');
    assert.ok(first.port > 0, first.stderr);
    const second = await startService(String(first.port), 'second');
    assert.equal(second.exit, null, `the second service ended: ${second.stderr}`);
    assert.ok(second.port > 0 && second.port !== first.port, `second port ${second.port}`);
    // The port file holds the number and a newline, and no temporary file is left beside it.
    assert.equal(second.portText, `${second.port}\n`);
    assert.deepEqual(readdirSync(second.dir), ['port']);
    assert.equal(second.stderr, '');
    assert.equal(second.stdout, `development service on http://127.0.0.1:${second.port} (port ${first.port} is not available)\n`);
    for (const service of [first, second]) {
      assert.deepEqual(await health(service.port), { status: 200, body: { ok: true } });
    }
    const missing = await fetch(`http://127.0.0.1:${second.port}/v1/nothing`);
    assert.equal(missing.status, 404);
    assert.equal((await missing.json()).code, 'not_found');
  });

  test('refuses a setting that is not a port, in one line and without a port file', async () => {
    for (const value of ['abc', '70000', '-1', '80.5']) {
      const service = await startService(value, `bad-${value}`);
      assert.equal(service.exit, 2, `${value}: exit ${service.exit}`);
      assert.equal(service.port, undefined, value);
      assert.match(service.stderr, /^development service: CORVANTH_DEVSERVICE_PORT must be a port number[^\n]*\n$/, value);
    }
  });
});
