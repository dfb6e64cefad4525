// Shared pieces of the browser lane: starting a page server, launching
// Chromium, and what the page table is expected to hold.
import { spawn } from 'node:child_process';
import { createHash } from 'node:crypto';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, relative, sep } from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const repo = fileURLToPath(new URL('../..', import.meta.url));
const binaries = process.env.CORVANTH_BROWSER_BIN ?? join(repo, 'build', 'tests', 'browser');

// The fixed policy every HTML page starts from (src/app/identity.h).
export const fixedPolicy =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; script-src 'self'; " +
  "img-src 'self' freeze: http://freeze.localhost; media-src 'self' blob:";

// Starts build/tests/browser/<name> on a free port; answers { origin, stop }.
export async function startServer(name) {
  const child = spawn(join(binaries, name), ['0'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const port = await new Promise((resolve, reject) => {
    let seen = '';
    child.on('error', reject);
    child.on('exit', (code) => reject(new Error(`${name} exited (${code}) before listening`)));
    child.stdout.on('data', (chunk) => {
      seen += chunk;
      const match = /listening on (\d+)/.exec(seen);
      if (match) resolve(Number(match[1]));
    });
  });
  return {
    origin: `http://127.0.0.1:${port}`,
    stop: () =>
      new Promise((resolve) => {
        if (child.exitCode !== null || child.signalCode !== null) return resolve();
        child.once('exit', resolve);
        child.kill('SIGTERM');
      }),
  };
}

export function launchChromium() {
  return chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--no-sandbox',
      '--disable-gpu',
      '--disable-quic',
      '--no-first-run',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
    ],
  });
}

// Every page file under a folder as the table holds it: "/"-rooted paths in
// byte order, hidden files left out, scripts with the CSP source of their bytes.
export function pageFiles(folder) {
  const files = [];
  const walk = (dir) => {
    for (const name of readdirSync(dir)) {
      if (name.startsWith('.')) continue;
      const full = join(dir, name);
      if (statSync(full).isDirectory()) walk(full);
      else files.push('/' + relative(folder, full).split(sep).join('/'));
    }
  };
  walk(folder);
  files.sort((a, b) => Buffer.compare(Buffer.from(a), Buffer.from(b)));
  return files.map((path) => {
    const bytes = readFileSync(join(folder, path));
    const script = path.endsWith('.js');
    return {
      path,
      html: path.endsWith('.html'),
      cspSource: script ? `'sha256-${createHash('sha256').update(bytes).digest('base64')}'` : '',
    };
  });
}

// The policy an HTML page of that folder must be sent with.
export function expectedPolicy(files) {
  const digests = files.filter((f) => f.cspSource).map((f) => ' ' + f.cspSource).join('');
  return fixedPolicy.replace("script-src 'self'", `script-src 'self'${digests}`);
}

// Opens a page and collects every policy violation it reports, by the
// securitypolicyviolation event and by the console, until it has loaded.
export async function loadAndCollectViolations(browser, url) {
  const page = await browser.newPage();
  const violations = [];
  page.on('console', (message) => {
    if (message.text().includes('Content Security Policy')) violations.push(message.text());
  });
  page.on('pageerror', (error) => {
    if (String(error.message).includes('Content Security Policy')) violations.push(error.message);
  });
  // Injected by the browser itself, so the page's own policy does not stop it.
  await page.addInitScript(() => {
    window.__violations = [];
    document.addEventListener('securitypolicyviolation', (e) => {
      window.__violations.push(`${e.violatedDirective} blocked ${e.blockedURI || 'inline'}`);
    });
  });
  const response = await page.goto(url, { waitUntil: 'load' });
  // One more turn of the event loop so violations raised during load are delivered.
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
  violations.push(...(await page.evaluate(() => window.__violations)));
  return { page, response, violations };
}
