// The error watcher in the real pages (pages/), served with their policy, in
// Chromium: a thrown error becomes one report_error call with a scrubbed
// message. The native side is faked under the real host/bridge.js, which the
// shell puts into every page before its scripts.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { scrubberMissing, STUB_SCRUBBER_SOURCE } from '../pages/scrubber-stub.mjs';
import { launchChromium, pageFiles, repo, startServer } from './servers.mjs';

const bridgeSource = readFileSync(join(repo, 'pages', 'host', 'bridge.js'), 'utf8');

// Records every command the page sends in window.__commands and answers null.
const fakeNative = `
  window.__commands = [];
  window.webkit = { messageHandlers: { corvanth: { postMessage(text) {
    window.__commands.push(JSON.parse(text));
    return Promise.resolve(JSON.stringify({ ok: null }));
  } } } };
`;

let server;
let browser;
before(async () => {
  server = await startServer('pageserve');
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function openPage(path) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  // See tests/pages/scrubber-stub.mjs: only while error-scrub.js has no scrubber.
  const stub = scrubberMissing ? STUB_SCRUBBER_SOURCE : '';
  await page.addInitScript({ content: fakeNative + stub + bridgeSource });
  const response = await page.goto(server.origin + path, { waitUntil: 'load' });
  assert.equal(response.status(), 200, path);
  return { page, errors };
}

const reportsOf = (page) =>
  page.evaluate(() => window.__commands.filter((c) => c.name === 'report_error').map((c) => c.args));

// Runs fn in the page and waits until it has sent `count` reports (bounded by
// the wait's timeout), then one more turn of the page's timers, so a report
// too many would be there too.
async function runAndWait(page, fn, count) {
  await page.evaluate(fn);
  await page.waitForFunction(
    (n) => window.__commands.filter((c) => c.name === 'report_error').length >= n,
    count,
    { timeout: 10000 },
  );
  await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}

describe('a real page reports its own uncaught errors', () => {
  test('five throws of one error give one report_error with {report} and a scrubbed message', async () => {
    const { page, errors } = await openPage('/index.html');
    try {
      await runAndWait(page, () => {
        for (let i = 0; i < 5; i++) {
          setTimeout(() => {
            throw new Error('could not open /home/alice/notes.txt for alice@example.com');
          });
        }
      }, 1);
      assert.equal(errors.length, 5, 'the errors stayed uncaught');
      const calls = await reportsOf(page);
      assert.equal(calls.length, 1);
      assert.deepEqual(Object.keys(calls[0]), ['report']);
      const { report } = calls[0];
      assert.deepEqual(Object.keys(report), ['kind', 'code', 'message', 'frames']);
      assert.equal(report.kind, 'js_error');
      assert.equal(report.code, null);
      const expected = await page.evaluate(() =>
        CorvanthErrorScrub.scrubMessage('Error: could not open /home/alice/notes.txt for alice@example.com'),
      );
      assert.equal(report.message, expected);
      for (const secret of ['alice', '/home', 'example.com']) assert.ok(!report.message.includes(secret), report.message);
    } finally {
      await page.close();
    }
  });

  test('an error inside a page script carries that script\'s frame', async () => {
    const { page } = await openPage('/index.html');
    try {
      // activity.js reads the entry's fields while it builds a line; a field
      // that throws fails inside activity.js, and bridge.js lets it go uncaught.
      await runAndWait(page, () => {
        window.__corvanthEmit('activity', {
          shown: true,
          get app() {
            throw new TypeError('bad entry');
          },
          message: 'm',
        });
      }, 1);
      const calls = await reportsOf(page);
      assert.equal(calls.length, 1);
      const { report } = calls[0];
      assert.equal(report.kind, 'js_error');
      assert.equal(report.frames[0]?.file, 'settings/activity.js', JSON.stringify(report.frames));
      assert.ok(report.frames[0].line > 0 && report.frames[0].column > 0, JSON.stringify(report.frames));
      for (const frame of report.frames) assert.ok(!frame.file.includes(':'), frame.file);
    } finally {
      await page.close();
    }
  });

  test('an unhandled rejection gives a js_rejection report; a handled one gives none', async () => {
    const { page } = await openPage('/player.html');
    try {
      await runAndWait(page, () => {
        Promise.reject(new Error('handled')).catch(() => {});
        Promise.reject(42);
      }, 1);
      const calls = await reportsOf(page);
      assert.deepEqual(
        calls.map((c) => c.report),
        [{ kind: 'js_rejection', code: null, message: '(no message)', frames: [] }],
      );
    } finally {
      await page.close();
    }
  });
});

test('every real HTML page has the watcher in place', async () => {
  // settings-slots/ holds pieces of index.html's markup that no page loads.
  const htmlPages = pageFiles(join(repo, 'pages')).filter((f) => f.html && !f.path.startsWith('/settings-slots/')).map((f) => f.path);
  for (const path of htmlPages) {
    const { page, errors } = await openPage(path);
    try {
      const state = await page.evaluate(() => ({
        scrub: typeof window.CorvanthErrorScrub?.reportOf,
        caught: typeof window.CorvanthErrors?.caught,
      }));
      assert.deepEqual(state, { scrub: 'function', caught: 'function' }, path);
      assert.deepEqual(errors, [], path);
      await page.evaluate(() => CorvanthErrors.caught('page_check', new Error('checked')));
      const calls = await reportsOf(page);
      assert.deepEqual(calls.map((c) => c.report.code), ['page_check'], path);
    } finally {
      await page.close();
    }
  }
});
