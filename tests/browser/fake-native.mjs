// Opens a real page of pages/ under the real host/bridge.js with the native
// side faked: every command is recorded in window.__commands (name and
// args) and answered from window.__answers[name] — a value, {err} for a
// refusal, or {hold: true} to keep it waiting until window.__release(name,
// value), whose value may be {err} too — and null when nothing is set.
// Commands named in native.names are answered instead by native.call(name,
// args) in the test, which several pages may share. Events go in through
// window.__corvanthEmit, as the shell sends them.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { scrubberMissing, STUB_SCRUBBER_SOURCE } from '../pages/scrubber-stub.mjs';
import { repo } from './servers.mjs';

const bridgeSource = readFileSync(join(repo, 'pages', 'host', 'bridge.js'), 'utf8');

const fakeNative = (answers, nativeNames) => `
  window.__commands = [];
  window.__nativeNames = ${JSON.stringify(nativeNames)};
  window.__answers = ${JSON.stringify(answers)};
  window.__held = {};
  window.__release = (name, value) => {
    const waiting = window.__held[name] || [];
    delete window.__held[name];
    const refused = value !== null && typeof value === 'object' && 'err' in value;
    for (const resolve of waiting) resolve(JSON.stringify(refused ? { err: value.err } : { ok: value }));
  };
  window.webkit = { messageHandlers: { corvanth: { postMessage(text) {
    const message = JSON.parse(text);
    window.__commands.push({ name: message.name, args: message.args });
    if (window.__nativeNames.includes(message.name)) {
      return window.__corvanthNative(message.name, message.args).then(
        (value) => JSON.stringify({ ok: value === undefined ? null : value }),
        (error) => JSON.stringify({ err: String(error && error.message ? error.message : error) }));
    }
    const answer = Object.prototype.hasOwnProperty.call(window.__answers, message.name)
      ? window.__answers[message.name] : null;
    if (answer && typeof answer === 'object' && answer.hold === true) {
      return new Promise((resolve) => (window.__held[message.name] ||= []).push(resolve));
    }
    if (answer && typeof answer === 'object' && 'err' in answer) return Promise.resolve(JSON.stringify({ err: answer.err }));
    return Promise.resolve(JSON.stringify({ ok: answer }));
  } } } };
`;

// Answers { page, errors, commands(name?) }; errors collects uncaught page errors.
// With clock, the page's timers run on Playwright's fake clock from the start.
// locale and timezoneId set the page's own (Intl's default and the clock's zone).
export async function openWithFakeNative(browser, origin, path, { answers = {}, viewport, colorScheme, reducedMotion, clock, locale, timezoneId, native } = {}) {
  const context = await browser.newContext({
    viewport: viewport ?? { width: 800, height: 600 },
    colorScheme: colorScheme ?? 'light',
    reducedMotion: reducedMotion ?? 'no-preference',
    ...(locale ? { locale } : {}),
    ...(timezoneId ? { timezoneId } : {}),
  });
  if (native) await context.exposeFunction('__corvanthNative', (name, args) => native.call(name, args));
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error.message));
  const stub = scrubberMissing ? STUB_SCRUBBER_SOURCE : '';
  await page.addInitScript({ content: fakeNative(answers, native ? native.names : []) + stub + bridgeSource });
  if (clock) await page.clock.install();
  const response = await page.goto(origin + path, { waitUntil: 'load' });
  assert.equal(response.status(), 200, path);
  const commands = (name) =>
    page.evaluate((n) => window.__commands.filter((c) => n === undefined || c.name === n), name);
  const close = () => context.close();
  return { page, errors, commands, close };
}

// Waits (bounded) until the page has sent `count` calls of a command.
export async function waitForCalls(page, name, count) {
  await page.waitForFunction(
    ([n, c]) => window.__commands.filter((call) => call.name === n).length >= c,
    [name, count],
    { timeout: 10000 },
  );
}

// Lets the page's pending promise callbacks and timers of 0 ms run.
export function settle(page) {
  return page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)));
}
