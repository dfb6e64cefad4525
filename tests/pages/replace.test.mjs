// pages/host/replace.js with host/rules.js in a bare script context and a
// fake bridge: when Replace is offered, what it sends, and what the card is
// told for each answer.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const rules = readFileSync(new URL('../../pages/host/rules.js', import.meta.url), 'utf8');
const replace = readFileSync(new URL('../../pages/host/replace.js', import.meta.url), 'utf8');

// answer(args) is what the native side answers, or a thrown error for a rejected call.
function loadPage({ answer = () => 'pasted', format = null } = {}) {
  const invoked = [];
  const window = {
    corvanthBridge: {
      invoke(name, args) {
        invoked.push({ name, args: JSON.parse(JSON.stringify(args)) });
        try {
          return Promise.resolve(answer(args));
        } catch (error) {
          return Promise.reject(error);
        }
      },
    },
  };
  if (format) window.KeltoFormat = format;
  window.globalThis = window;
  const context = vm.createContext(window);
  vm.runInContext(rules, context, { filename: 'rules.js' });
  vm.runInContext(replace, context, { filename: 'replace.js' });
  const run = (text) => new Promise((resolve) => context.CorvanthReplace.replace.run(text, (result) => resolve(JSON.parse(JSON.stringify(result)))));
  return { context, invoked, run };
}

test('Replace is offered only while the last flag remembered is exactly true', () => {
  const page = loadPage();
  const { rememberReplaceable, replace } = page.context.CorvanthReplace;
  assert.equal(replace.available(), false);
  rememberReplaceable(true);
  assert.equal(replace.available(), true);
  for (const value of ['true', 1, null, undefined]) {
    rememberReplaceable(true);
    rememberReplaceable(value);
    assert.equal(replace.available(), false, String(value));
  }
});

test('each answer gives the card its result and notice', async () => {
  const cases = [
    ['pasted', { ok: true, notice: '' }],
    ['copied', { ok: false, notice: 'Copied. Press Ctrl+V where you want it.' }],
    ['failed', { ok: false, notice: "Couldn't put it back. Copy the answer instead." }],
    ['something else', { ok: false, notice: '' }],
  ];
  for (const [word, expected] of cases) {
    const page = loadPage({ answer: () => word });
    assert.deepEqual(await page.run('the answer'), expected, word);
  }
  const rejected = loadPage({ answer: () => { throw new Error('Command replace_selection not found'); } });
  assert.deepEqual(await rejected.run('the answer'), { ok: false, notice: "Couldn't put it back. Copy the answer instead." });
});

test('HTML goes along only when the formatter made formatting', async () => {
  const cases = [
    [null, 'plain words', null],
    [{ toHtml: (t) => `<p>${t}</p>` }, 'plain words', null],
    [{ toHtml: (t) => `<p><strong>${t}</strong></p>` }, 'bold', '<p><strong>bold</strong></p>'],
    [{ toHtml: () => '<p><abbr>x</abbr></p>' }, 'x', null],
    [{ toHtml: () => '<p><a href="https://example.com">x</a></p>' }, 'x', '<p><a href="https://example.com">x</a></p>'],
    [{ toHtml: () => { throw new Error('formatter fault'); } }, 'x', null],
  ];
  for (const [format, text, html] of cases) {
    const page = loadPage({ format });
    await page.run(text);
    assert.deepEqual(page.invoked, [{ name: 'replace_selection', args: { text, html } }], JSON.stringify(html));
  }
});
