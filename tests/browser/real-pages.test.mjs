// The real page table (pages/), served over HTTP exactly as the shell answers it.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';
import { request } from 'node:http';
import { join } from 'node:path';
import {
  expectedPolicy, launchChromium, loadAndCollectViolations, pageFiles, repo, startServer,
} from './servers.mjs';

const files = pageFiles(join(repo, 'pages'));
const htmlPages = files.filter((f) => f.html).map((f) => f.path);

let server;
before(async () => {
  server = await startServer('pageserve');
});
after(async () => {
  await server?.stop();
});

test('every file of pages/ is served, HTML pages with the full policy', async () => {
  const policy = expectedPolicy(files);
  for (const { path, html } of files) {
    const response = await fetch(server.origin + path);
    assert.equal(response.status, 200, path);
    assert.equal(response.headers.get('cache-control'), 'no-cache', path);
    assert.equal(response.headers.get('content-security-policy'), html ? policy : null, path);
    await response.arrayBuffer();
  }
});

// fetch() would tidy "/a/../b" away before sending; node:http sends the path as it stands.
function rawGet(path) {
  return new Promise((resolve, reject) => {
    const req = request(server.origin + '/', { path }, (res) => {
      let body = '';
      res.setEncoding('utf8');
      res.on('data', (chunk) => (body += chunk));
      res.on('end', () => resolve({ status: res.statusCode, body }));
    });
    req.on('error', reject);
    req.end();
  });
}

test('unknown and climbing paths answer 404 "Not found"', async () => {
  for (const path of ['/no-such-page.html', '/brand/../index.html', '/..', '/../pages/index.html', 'index.html']) {
    assert.deepEqual(await rawGet(path), { status: 404, body: 'Not found' }, path);
  }
});

test('every real HTML page loads with no policy violation', async (t) => {
  if (htmlPages.length === 0) {
    t.skip('pages/ has no HTML page yet');
    return;
  }
  const browser = await launchChromium();
  try {
    const found = {};
    for (const path of htmlPages) {
      const { page, response, violations } = await loadAndCollectViolations(browser, server.origin + path);
      assert.equal(response.status(), 200, path);
      if (violations.length) found[path] = violations;
      await page.close();
    }
    assert.deepEqual(found, {});
  } finally {
    await browser.close();
  }
});
