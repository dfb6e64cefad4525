// The development sign-in service: authorization code with PKCE (S256) for a
// loopback redirect, the code exchange, refresh with rotation, userinfo and
// revocation. One development user. Sessions (access and refresh tokens) live
// in memory and, once the service is given a state folder (keepSessions), in
// its sessions.json too, so that a restart keeps the user signed in; tokens
// are held only as their SHA-256, in memory and on disk.
//
//   GET  /oauth/authorize        the page with a "Sign in as …" button (and Cancel)
//   POST /oauth/authorize        the button: 302 to the loopback callback with code and state
//   POST /oauth/token            authorization_code (checks the S256 verifier) or refresh_token (rotates)
//   GET  /oauth/userinfo         {sub, email} for a bearer access token
//   POST /oauth/token/revoke     forgets a refresh token (always 200)
//   GET  /oauth/dev/record       what happened, for tests: counts and the challenges seen (no tokens)
import { createHash, randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, readFileSync, renameSync, rmSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { bearer, escapeHtml, sendHtml } from './http-helpers.mjs';

const FORM_LIMIT = 64 * 1024;
const readForm = async (context) => new URLSearchParams((await context.readBody(FORM_LIMIT)).toString('utf8'));

export const CLIENT_ID = process.env.CORVANTH_OAUTH_CLIENT_ID || 'corvanth-dev-cli';
export const USER = {
  sub: 'dev-user-1',
  email: process.env.CORVANTH_DEVSERVICE_EMAIL || 'dev@corvanth.test',
};
const CODE_LIFETIME_MS = 60_000;
const ACCESS_LIFETIME_S = Number(process.env.CORVANTH_DEVSERVICE_TOKEN_LIFETIME || 3600);

const pending = new Map(); // authorize request id -> {redirectUri, state, challenge}
const codes = new Map(); // code -> {redirectUri, challenge, clientId, expires}
const accessTokens = new Map(); // SHA-256 of the token -> {sub, expires}
const refreshTokens = new Map(); // SHA-256 of the token -> {sub}
const held = (value) => createHash('sha256').update(value, 'utf8').digest('base64url');
export const record = {
  authorizePages: 0,
  codesIssued: 0,
  codesExchanged: 0,
  refreshes: 0,
  refusedTokenRequests: 0,
  revocations: 0,
  revokedKnown: 0,
  challenges: [],
};

const token = () => randomBytes(32).toString('base64url');
// The maps and the record keep at most this many entries: the oldest go first.
const KEEP = 1000;
const bounded = (map, key, value) => {
  map.set(key, value);
  if (map.size > KEEP) map.delete(map.keys().next().value);
};
const s256 = (verifier) => createHash('sha256').update(verifier, 'ascii').digest('base64url');

// A loopback redirect of a native app (RFC 8252): http, 127.0.0.1, any port, the path /callback.
function loopbackRedirect(text) {
  try {
    const url = new URL(text);
    return url.protocol === 'http:' && url.hostname === '127.0.0.1' && url.pathname === '/callback' && !url.search && !url.hash
      && !url.username && !url.password;
  } catch {
    return false;
  }
}

// The user a bearer access token belongs to, or null.
export function userOf(request) {
  const value = bearer(request);
  const entry = value && accessTokens.get(held(value));
  if (!entry || entry.expires < Date.now()) return null;
  return USER;
}

function issueTokens() {
  const access = token();
  const refresh = token();
  bounded(accessTokens, held(access), { sub: USER.sub, expires: Date.now() + ACCESS_LIFETIME_S * 1000 });
  bounded(refreshTokens, held(refresh), { sub: USER.sub });
  saveSessions();
  return { access_token: access, token_type: 'Bearer', expires_in: ACCESS_LIFETIME_S, refresh_token: refresh };
}

function authorizePage(context, id) {
  record.authorizePages += 1;
  sendHtml(context, 200, `<!doctype html><meta charset=utf-8><title>Corvanth development sign-in</title>
<body style="font:16px system-ui;max-width:32em;margin:4em auto">
<h1>Corvanth development sign-in</h1>
<p>This is the local development service standing in for the sign-in service.</p>
<form method="post" action="/oauth/authorize">
<input type="hidden" name="request" value="${escapeHtml(id)}">
<button name="choice" value="allow">Sign in as ${escapeHtml(USER.email)}</button>
<button name="choice" value="deny">Cancel</button>
</form>`);
}

async function authorize(request, response, context) {
  const query = new URL(request.url, 'http://127.0.0.1').searchParams;
  const problem = (() => {
    if (query.get('response_type') !== 'code') return 'response_type must be code';
    if (query.get('client_id') !== CLIENT_ID) return 'unknown client_id';
    if (!loopbackRedirect(query.get('redirect_uri') || '')) return 'redirect_uri must be http://127.0.0.1:{port}/callback';
    if (query.get('code_challenge_method') !== 'S256') return 'code_challenge_method must be S256';
    if (!/^[A-Za-z0-9_-]{43}$/.test(query.get('code_challenge') || '')) return 'code_challenge must be 43 base64url characters';
    if (!query.get('state')) return 'state is missing';
    return null;
  })();
  if (problem) return sendHtml(context, 400, `<!doctype html><meta charset=utf-8><p>${escapeHtml(problem)}</p>`);
  const id = token();
  bounded(pending, id, {
    redirectUri: query.get('redirect_uri'),
    state: query.get('state'),
    challenge: query.get('code_challenge'),
  });
  record.challenges.push(query.get('code_challenge'));
  if (record.challenges.length > KEEP) record.challenges.shift();
  authorizePage(context, id);
}

async function approve(request, response, context) {
  const form = await readForm(context);
  const entry = pending.get(form.get('request') || '');
  if (!entry) return sendHtml(context, 400, '<!doctype html><meta charset=utf-8><p>This sign-in page has expired.</p>');
  pending.delete(form.get('request'));
  const target = new URL(entry.redirectUri);
  if (form.get('choice') === 'allow') {
    const code = token();
    bounded(codes, code, { redirectUri: entry.redirectUri, challenge: entry.challenge, expires: Date.now() + CODE_LIFETIME_MS });
    record.codesIssued += 1;
    target.searchParams.set('code', code);
  } else {
    target.searchParams.set('error', 'access_denied');
  }
  target.searchParams.set('state', entry.state);
  context.sendBytes(302, 'text/plain', Buffer.alloc(0), { Location: target.href, 'Cache-Control': 'no-store' });
}

function refuse(context, error) {
  record.refusedTokenRequests += 1;
  context.sendJson(400, { error });
}

async function tokenEndpoint(request, response, context) {
  const form = await readForm(context);
  if (form.get('client_id') !== CLIENT_ID) return refuse(context, 'invalid_client');
  if (form.get('grant_type') === 'authorization_code') {
    const entry = codes.get(form.get('code') || '');
    codes.delete(form.get('code') || ''); // a code is good once
    if (!entry || entry.expires < Date.now()) return refuse(context, 'invalid_grant');
    if (form.get('redirect_uri') !== entry.redirectUri) return refuse(context, 'invalid_grant');
    const verifier = form.get('code_verifier') || '';
    if (!/^[A-Za-z0-9._~-]{43,128}$/.test(verifier) || s256(verifier) !== entry.challenge) return refuse(context, 'invalid_grant');
    record.codesExchanged += 1;
    return context.sendJson(200, issueTokens());
  }
  if (form.get('grant_type') === 'refresh_token') {
    const old = form.get('refresh_token') || '';
    if (!refreshTokens.has(held(old))) return refuse(context, 'invalid_grant');
    refreshTokens.delete(held(old)); // rotation: the old one is spent
    record.refreshes += 1;
    return context.sendJson(200, issueTokens());
  }
  return refuse(context, 'unsupported_grant_type');
}

function userinfo(request, response, context) {
  const user = context.requireToken();
  context.sendJson(200, { sub: USER.sub, email: user.email });
}

async function revoke(request, response, context) {
  const form = await readForm(context);
  record.revocations += 1;
  const value = form.get('token') || '';
  if (refreshTokens.delete(held(value))) record.revokedKnown += 1;
  accessTokens.delete(held(value));
  saveSessions();
  context.sendJson(200, {});
}

// ---- sessions kept across restarts ------------------------------------------

const SESSIONS_LIMIT = 1024 * 1024;
let sessionsFile = null;

// Keeps the sessions in `folder`/sessions.json (folder 0700, file 0600): the
// ones there now are taken back, unless `fresh`, which starts clean. A file
// that cannot be read is set aside as sessions.json.bad and the service
// starts clean.
export function keepSessions(folder, fresh = false) {
  mkdirSync(folder, { recursive: true, mode: 0o700 });
  sessionsFile = path.join(folder, 'sessions.json');
  if (fresh) {
    rmSync(sessionsFile, { force: true });
    return;
  }
  let text;
  try {
    if (statSync(sessionsFile).size > SESSIONS_LIMIT) throw new Error('too large');
    text = readFileSync(sessionsFile, 'utf8');
  } catch (error) {
    if (error.code === 'ENOENT') return;
    text = null;
  }
  try {
    const kept = JSON.parse(text);
    const now = Date.now();
    for (const [key, entry] of kept.access) {
      if (typeof key === 'string' && entry?.sub === USER.sub && Number.isFinite(entry.expires) && entry.expires > now) {
        bounded(accessTokens, key, { sub: entry.sub, expires: entry.expires });
      }
    }
    for (const [key, entry] of kept.refresh) {
      if (typeof key === 'string' && entry?.sub === USER.sub) bounded(refreshTokens, key, { sub: entry.sub });
    }
  } catch {
    console.error(`development service: ${sessionsFile} could not be read; starting without sessions`);
    renameSync(sessionsFile, `${sessionsFile}.bad`);
  }
}

function saveSessions() {
  if (!sessionsFile) return;
  const now = Date.now();
  const access = [...accessTokens].filter(([, entry]) => entry.expires > now);
  const text = JSON.stringify({ access, refresh: [...refreshTokens] });
  const temporary = `${sessionsFile}.${process.pid}.tmp`;
  try {
    writeFileSync(temporary, text, { mode: 0o600 });
    chmodSync(temporary, 0o600);
    renameSync(temporary, sessionsFile);
  } catch (error) {
    console.error(`development service: the sessions could not be kept: ${error.message}`);
  }
}

// The route table the service's registry takes.
export const routes = [
  { method: 'GET', path: '/oauth/authorize', handler: authorize },
  { method: 'POST', path: '/oauth/authorize', handler: approve },
  { method: 'POST', path: '/oauth/token', handler: tokenEndpoint },
  { method: 'GET', path: '/oauth/userinfo', handler: userinfo },
  { method: 'POST', path: '/oauth/token/revoke', handler: revoke },
  { method: 'GET', path: '/oauth/dev/record', handler: (request, response, context) => context.sendJson(200, record) },
];
