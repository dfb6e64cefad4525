// The development service's sign-in routes (PKCE S256 with a loopback
// redirect, code exchange, refresh with rotation, userinfo, revocation) and
// the account routes the native side reads, which want a live token.
import assert from 'node:assert/strict';
import { createHash, randomBytes } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { after, before, describe, test } from 'node:test';
import { startDevService } from './devservice-tools.mjs';

let service;
before(async () => (service = await startDevService()));
after(() => service?.stop());

const CLIENT = 'corvanth-dev-cli';
const REDIRECT = 'http://127.0.0.1:47219/callback';
const form = (pairs) => ({
  method: 'POST',
  headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
  body: new URLSearchParams(pairs).toString(),
  redirect: 'manual',
});

function pkce() {
  const verifier = randomBytes(32).toString('base64url');
  return { verifier, challenge: createHash('sha256').update(verifier).digest('base64url') };
}

// Opens the authorize page and presses a button: answers the redirect's address.
async function authorize({ challenge, redirect = REDIRECT, state = 'st', choice = 'allow', method = 'S256' }) {
  const query = new URLSearchParams({ response_type: 'code', client_id: CLIENT, redirect_uri: redirect, scope: 'profile email offline_access', state, code_challenge: challenge, code_challenge_method: method });
  const page = await fetch(`${service.base}/oauth/authorize?${query}`);
  const html = await page.text();
  if (page.status !== 200) return { status: page.status, html };
  const request = /name="request" value="([^"]+)"/.exec(html)[1];
  const pressed = await fetch(`${service.base}/oauth/authorize`, form({ request, choice }));
  return { status: pressed.status, html, location: new URL(pressed.headers.get('location')) };
}

const token = (pairs) => fetch(`${service.base}/oauth/token`, form({ client_id: CLIENT, ...pairs }));

describe('sign-in', () => {
  test('the page names the user, and its button redirects to the loopback with code and state', async () => {
    const { verifier, challenge } = pkce();
    const { html, status, location } = await authorize({ challenge, state: 'a b&c' });
    assert.match(html, /Sign in as dev@corvanth\.test/);
    assert.equal(status, 302);
    assert.equal(location.origin + location.pathname, REDIRECT);
    assert.equal(location.searchParams.get('state'), 'a b&c');
    const code = location.searchParams.get('code');
    // A wrong verifier is refused, and the code is then spent.
    assert.equal((await token({ grant_type: 'authorization_code', code, redirect_uri: REDIRECT, code_verifier: pkce().verifier })).status, 400);
    assert.equal((await token({ grant_type: 'authorization_code', code, redirect_uri: REDIRECT, code_verifier: verifier })).status, 400);
  });

  test('a code is exchanged once with its verifier, and refresh tokens rotate', async () => {
    const { verifier, challenge } = pkce();
    const code = (await authorize({ challenge })).location.searchParams.get('code');
    assert.equal((await token({ grant_type: 'authorization_code', code, redirect_uri: 'http://127.0.0.1:1/callback', code_verifier: verifier })).status, 400);
    const code2 = (await authorize({ challenge })).location.searchParams.get('code');
    const first = await token({ grant_type: 'authorization_code', code: code2, redirect_uri: REDIRECT, code_verifier: verifier });
    assert.equal(first.status, 200);
    const tokens = await first.json();
    assert.deepEqual(Object.keys(tokens).sort(), ['access_token', 'expires_in', 'refresh_token', 'token_type']);
    assert.equal((await token({ grant_type: 'authorization_code', code: code2, redirect_uri: REDIRECT, code_verifier: verifier })).status, 400);

    const info = await fetch(`${service.base}/oauth/userinfo`, { headers: { Authorization: `Bearer ${tokens.access_token}` } });
    assert.deepEqual(await info.json(), { sub: 'dev-user-1', email: 'dev@corvanth.test' });

    const refreshed = await (await token({ grant_type: 'refresh_token', refresh_token: tokens.refresh_token })).json();
    assert.notEqual(refreshed.refresh_token, tokens.refresh_token);
    assert.equal((await token({ grant_type: 'refresh_token', refresh_token: tokens.refresh_token })).status, 400, 'a rotated token is spent');

    const before = (await (await fetch(`${service.base}/oauth/dev/record`)).json()).revokedKnown;
    assert.equal((await fetch(`${service.base}/oauth/token/revoke`, form({ token: refreshed.refresh_token, client_id: CLIENT }))).status, 200);
    assert.equal((await (await fetch(`${service.base}/oauth/dev/record`)).json()).revokedKnown, before + 1);
    assert.equal((await token({ grant_type: 'refresh_token', refresh_token: refreshed.refresh_token })).status, 400);
  });

  test('the authorize page refuses what a native app must not ask for', async () => {
    const { challenge } = pkce();
    for (const bad of [{ redirect: 'http://evil.example/callback' }, { redirect: 'https://127.0.0.1:47219/callback' },
      { redirect: 'http://127.0.0.1:47219/other' }, { method: 'plain' }, { challenge: 'short' }]) {
      assert.equal((await authorize({ challenge, ...bad })).status, 400, JSON.stringify(bad));
    }
    const denied = await authorize({ challenge, choice: 'deny' });
    assert.equal(denied.location.searchParams.get('error'), 'access_denied');
    assert.equal(denied.location.searchParams.get('code'), null);
  });
});

describe('account routes', () => {
  test('answer a live token and refuse anyone else', async () => {
    const bearer = { Authorization: `Bearer ${await service.token('reader@corvanth.invalid')}` };
    const get = async (path, headers = bearer) => {
      const response = await fetch(service.base + path, { headers });
      return { status: response.status, body: await response.json() };
    };
    for (const path of ['/v1/me', '/v1/entitlements', '/v1/credits/balance', '/v1/ai/voices', '/v1/privacy/consents', '/v1/activity/limits', '/v1/privacy/notice']) {
      assert.equal((await get(path, {})).status, 401, path);
      assert.equal((await get(path)).status, 200, path);
    }
    assert.equal((await get('/v1/me')).body.email, 'reader@corvanth.invalid');
    assert.deepEqual((await get('/v1/desktop/requirements', {})).body, { minimumVersion: '1.0.0' });
    const saved = await fetch(`${service.base}/v1/privacy/consents`, {
      method: 'PUT',
      headers: { ...bearer, 'Content-Type': 'application/json; charset=utf-8', 'X-Kelto-Platform': 'windows' },
      body: JSON.stringify({ version: 2, choices: [{ category: 'screenshots', granted: true }], retentionDays: 7 }),
    });
    const consents = await saved.json();
    assert.equal(consents.version, 2);
    assert.equal(consents.retentionDays, 7);
    assert.equal(consents.categories.find((c) => c.category === 'screenshots').granted, true);
    assert.equal(consents.categories.length, 9);
    assert.deepEqual((await get('/v1/privacy/consents')).body, consents);
  });

  test('follow the control interface: a scripted status for a path', async () => {
    const bearer = { Authorization: `Bearer ${await service.token()}` };
    await service.control('POST', '/control/script', { path: '/v1/entitlements', status: 503, code: 'DOWN' });
    assert.equal((await fetch(`${service.base}/v1/entitlements`, { headers: bearer })).status, 503);
    assert.equal((await fetch(`${service.base}/v1/entitlements`, { headers: bearer })).status, 200);
  });
});

describe('the web pages the program opens', () => {
  // Every site or dashboard address src/endpoints gives a page, as it builds it.
  const addresses = [...readFileSync(path.resolve(import.meta.dirname, '../../src/endpoints/endpoints.cpp'), 'utf8')
    .matchAll(/return e\.(?:site|dashboard)_url \+ "([^"]+)";/g)].map((m) => m[1]);

  test('each is a small readable page, without a token', async () => {
    assert.deepEqual(addresses.map((a) => a.split('?')[0]).sort(), ['/contact', '/dashboard', '/dashboard/billing', '/download', '/privacy']);
    for (const address of addresses) {
      const response = await fetch(service.base + address);
      const html = await response.text();
      assert.equal(response.status, 200, address);
      assert.equal(response.headers.get('content-type'), 'text/html; charset=utf-8', address);
      assert.match(html, /<title>[^<]+<\/title>[\s\S]*<h1>[^<]+<\/h1>[\s\S]*<p>/, address);
      assert.ok(html.length < 4096, `${address}: ${html.length} bytes`);
    }
    const billing = await (await fetch(`${service.base}/dashboard/billing?from=desktop`)).text();
    assert.match(billing, /Development plan, with 1,240 credits/);
    // Anything else is still the service's plain refusal.
    assert.equal((await fetch(`${service.base}/dashboard/elsewhere`)).status, 404);
  });
});

describe('sessions kept in the state folder', () => {
  test('a restart keeps a sign-in, only as hashes in a private file, and --fresh starts clean', async () => {
    const shared = service;
    const folder = path.join(mkdtempSync(path.join(tmpdir(), 'corvanth-sessions-')), 'state');
    const started = [];
    const start = async (...more) => {
      service = await startDevService({ args: ['--state-dir', folder, ...more] });
      started.push(service);
    };
    const user = (access) => fetch(`${service.base}/oauth/userinfo`, { headers: { Authorization: `Bearer ${access}` } });
    try {
      await start();
      const { verifier, challenge } = pkce();
      const code = (await authorize({ challenge })).location.searchParams.get('code');
      const signedIn = await (await token({ grant_type: 'authorization_code', code, redirect_uri: REDIRECT, code_verifier: verifier })).json();
      await service.stop();

      await start();
      assert.equal((await user(signedIn.access_token)).status, 200, 'the access token after a restart');
      const refreshed = await token({ grant_type: 'refresh_token', refresh_token: signedIn.refresh_token });
      assert.equal(refreshed.status, 200, 'the refresh token after a restart');
      const { refresh_token: next } = await refreshed.json();
      const file = path.join(folder, 'sessions.json');
      const kept = readFileSync(file, 'utf8');
      for (const secret of [signedIn.access_token, next]) assert.ok(!kept.includes(secret), 'a token in the clear');
      assert.equal(statSync(file).mode & 0o777, 0o600);
      assert.equal(statSync(folder).mode & 0o777, 0o700);
      await service.stop();

      await start('--fresh');
      assert.equal((await user(signedIn.access_token)).status, 401, 'forgotten with --fresh');
      assert.equal((await token({ grant_type: 'refresh_token', refresh_token: next })).status, 400);
    } finally {
      for (const each of started) await each.stop();
      service = shared;
      rmSync(path.dirname(folder), { recursive: true, force: true });
    }
  });
});
