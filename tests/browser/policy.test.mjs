// The fixture table (tests/browser/fixture) served with the real policy code:
// what the policy lets a page run in a real browser.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { join } from 'node:path';
import {
  expectedPolicy, launchChromium, loadAndCollectViolations, pageFiles, repo, startServer,
} from './servers.mjs';

let server;
let browser;
before(async () => {
  server = await startServer('pageserve-fixture');
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

test('only the page\'s own script files and digest-listed inline text run', async () => {
  const { page, response, violations } = await loadAndCollectViolations(browser, `${server.origin}/`);
  assert.equal(response.status(), 200);
  const markers = await page.evaluate(() => ({
    own: window.ownRan === true,
    inline: window.inlineRan === true,
    handler: window.handlerRan === true,
    evalRan: window.evalRan === true,
    evalRefused: window.evalRefused === true,
    digestTwin: window.digestRan === true,
  }));
  assert.deepEqual(markers, {
    own: true, // /scripts/own.js, from the page's origin
    inline: false, // inline script without a listed digest
    handler: false, // inline event handler
    evalRan: false, // text run as script
    evalRefused: true,
    digestTwin: true, // inline text whose digest is that of /scripts/digest-twin.js
  });
  // The refusals came from the policy, not from some other failure.
  assert.ok(violations.some((v) => /script-src/.test(v)), violations.join('\n'));
});

test('the fixture page is sent with the fixed policy plus its scripts\' digests', async () => {
  const files = pageFiles(join(repo, 'tests', 'browser', 'fixture'));
  const response = await fetch(`${server.origin}/index.html`);
  assert.equal(response.headers.get('content-security-policy'), expectedPolicy(files));
  const script = await fetch(`${server.origin}/scripts/own.js`);
  assert.equal(script.headers.get('content-type'), 'text/javascript; charset=utf-8');
  assert.equal(script.headers.get('content-security-policy'), null);
});
