// The card's answers in Chromium over the stub host: preset runs and their
// streamed pieces, Replace's notice, the focus view's keyboard, the "Use
// this" chip with Back, and formulas laid out as MathML.
import assert from 'node:assert/strict';
import { after, before, beforeEach, afterEach, test } from 'node:test';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { launchChromium, repo, startServer } from './servers.mjs';

const WAIT = { timeout: 5000 };
let server;
let browser;
let page;
let pageErrors;

before(async () => {
  server = await startServer('pageserve-fixture');
  browser = await launchChromium();
});
after(async () => {
  await browser?.close();
  await server?.stop();
});

async function load(query = '') {
  page = await browser.newPage({ viewport: { width: 400, height: 760 } });
  pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.route(/\/player\/[a-z-]+\.js$/, (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    route.fulfill({ status: 200, contentType: 'text/javascript; charset=utf-8', body: readFileSync(join(repo, 'pages', 'player', name)) });
  });
  await page.goto(`${server.origin}/player-card/index.html${query}`, { waitUntil: 'load' });
  await page.waitForFunction(() => window.stub.shadow()?.querySelector('.root')?.dataset.theme === 'dark', null, WAIT);
  // Runs and questions wait for the test to answer them.
  await page.evaluate(() => { window.stub.answers.KELTO_LLM_RUN = () => 'hold'; });
}

beforeEach(() => load());
afterEach(async () => {
  const violations = await page.evaluate(() => window.stub.violations);
  await page.close();
  assert.deepEqual(violations, [], 'no policy violation');
  assert.deepEqual(pageErrors, [], 'no uncaught error in the page');
});

const q = (selector, property = 'textContent') => page.evaluate(([s, p]) => window.stub.q(s)?.[p], [selector, property]);
const hidden = (selector) => page.evaluate((s) => { const n = window.stub.q(s); return !n || n.hidden || n.closest('[hidden]') !== null; }, selector);
const sent = (type) => page.evaluate((t) => window.stub.ofType(t), type);
const settle = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 20))));
const click = (selector) => page.evaluate((s) => window.stub.q(s).click(), selector);
const deliver = (message) => page.evaluate((m) => window.stub.deliver(m), message);
const answerRun = (reply) => page.evaluate((r) => window.stub.answer('KELTO_LLM_RUN', (m) => Object.assign({ requestId: m.requestId }, r)), reply);

async function open(text = 'Some words to work on here.') {
  await deliver({ type: 'KELTO_SHOW_TEXT', text });
  await settle();
}

async function runChip(label) {
  await page.evaluate((l) => window.stub.all('.ai-chip').find((c) => c.textContent === l).click(), label);
  await settle();
  return (await sent('KELTO_LLM_RUN')).at(-1);
}

test('streamed pieces, a newer run, the final text over the pieces, and × stopping a run', async () => {
  await open();
  const first = await runChip('Summarize');
  await deliver({ type: 'KELTO_LLM_DELTA', requestId: first.requestId, delta: 'First **pie' });
  await settle();
  assert.equal(await q('.ai-result .ai-output', 'innerHTML'), '<p>First **pie</p>');
  assert.equal(await q('.ai-chip[aria-pressed=true]'), 'Summarize');

  // A bound key starts a newer run; the older one is stopped at the host and ignored here.
  await page.keyboard.press('t');
  await settle();
  const second = (await sent('KELTO_LLM_RUN')).at(-1);
  assert.equal(second.action, 'translate');
  assert.deepEqual((await sent('KELTO_LLM_CANCEL')).map((m) => m.requestId), [first.requestId]);
  await deliver({ type: 'KELTO_LLM_DELTA', requestId: first.requestId, delta: ' stale' });
  await deliver({ type: 'KELTO_LLM_DELTA', requestId: second.requestId, delta: 'A lost piece ' });
  await settle();
  assert.equal((await q('.ai-result .ai-output')).trim(), 'A lost piece');
  await answerRun({ ok: true, action: { id: 'summarize', label: 'Summarize' }, text: 'Old answer' });
  await settle();
  assert.equal(await q('.ai-result-title'), 'Translate');
  await answerRun({ ok: true, action: { id: 'translate', label: 'Translate' }, text: 'The **whole** answer' });
  await settle();
  assert.equal(await q('.ai-result .ai-output', 'innerHTML'), '<p>The <strong>whole</strong> answer</p>');
  assert.equal(await hidden('.ai-copy'), false);

  const third = await runChip('Explain');
  await click('.ai-dismiss');
  await settle();
  assert.equal(await hidden('.ai-result'), true);
  assert.equal((await sent('KELTO_LLM_CANCEL')).at(-1).requestId, third.requestId);
  await answerRun({ ok: true, action: { id: 'explain', label: 'Explain' }, text: 'Too late' });
  await settle();
  assert.equal(await hidden('.ai-result'), true);
  assert.equal(await page.evaluate(() => window.stub.all('.ai-chip').every((c) => !c.disabled)), true);
});

test('an answer read aloud: the status line names the answer, the card\'s own text names the selection', async () => {
  await open();
  const run = await runChip((await page.evaluate(() => window.stub.all('.ai-chip')[0].textContent)));
  await deliver({ type: 'KELTO_LLM_DONE', requestId: run.requestId });
  await page.evaluate((id) => window.stub.answer('KELTO_LLM_RUN', () => ({ ok: true, requestId: id, text: 'The answer, read aloud.' })), run.requestId);
  await settle();
  await click('.ai-read');
  await settle();
  const start = await page.evaluate(() => window.stub.lastStart());
  assert.equal(start.text, 'The answer, read aloud.');
  const status = async (state) => {
    await deliver({ type: 'KELTO_PLAYBACK_STATE', requestId: (await page.evaluate(() => window.stub.lastStart())).requestId, state, currentTime: 0.2, duration: 2 });
    return q('.status-text');
  };
  assert.equal(await status('playing'), 'Playing the answer');
  assert.equal(await status('error'), 'Could not play the answer');
  await page.keyboard.press('l');
  await settle();
  assert.equal((await page.evaluate(() => window.stub.lastStart())).text, 'Some words to work on here.');
  assert.equal(await status('playing'), 'Playing selection');
});

test('a failed run shows its error with "Try again", which runs the same action again', async () => {
  await open();
  await runChip('Explain');
  await answerRun({ ok: false, error: { code: 'AI_BUSY', message: 'The AI service is busy. Try again.', retryable: true } });
  await settle();
  assert.equal(await q('.ai-result .ai-output'), 'The AI service is busy. Try again.');
  assert.equal(await q('.ai-result .ai-output', 'className'), 'ai-output error');
  assert.equal(await q('.ai-redo'), 'Try again');
  await click('.ai-redo');
  await settle();
  const again = await sent('KELTO_LLM_RUN');
  assert.deepEqual(again.map((m) => m.action), ['explain', 'explain']);
  await answerRun({ ok: true, action: { id: 'explain', label: 'Explain' }, text: '   ' });
  await settle();
  assert.equal(await q('.ai-result .ai-output'), 'The AI returned an empty response. Try again.');
});

test('Replace: Fix writing leads the bar, and the host notice shows as a short note', async () => {
  await page.evaluate(() => {
    window.stub.replaceable = true;
    window.stub.replaceAnswer = { ok: false, notice: 'Copied. Press Ctrl+V where you want it.' };
  });
  await open('teh text');
  assert.deepEqual(await page.evaluate(() => window.stub.all('.ai-chip').map((c) => c.textContent)),
    ['Fix writing', 'Summarize', 'Translate', 'Explain']);
  await runChip('Fix writing');
  await answerRun({ ok: true, action: { id: 'correct', label: 'Fix writing' }, text: 'The text.' });
  await settle();
  await click('.ai-replace');
  await page.waitForFunction(() => window.stub.replaced.length === 1, null, WAIT);
  await page.waitForFunction(() => window.stub.allRoots().some((r) => r.querySelector('.note:not([hidden])')), null, WAIT);
  const note = await page.evaluate(() => window.stub.allRoots().map((r) => r.querySelector('.note')).find(Boolean).textContent);
  assert.equal(note, 'Copied. Press Ctrl+V where you want it.');
  await page.waitForFunction(() => window.stub.q('.live').textContent === "Couldn't replace the selection", null, WAIT);
  assert.deepEqual(await page.evaluate(() => window.stub.replaced), ['The text.']);
});

async function askAndAnswer(question, answer) {
  await click('.ask-entry');
  await settle();
  await page.evaluate((text) => { window.stub.q('.ask-input').value = text; }, question);
  await page.keyboard.press('Enter');
  await settle();
  await answerRun({ ok: true, action: { id: 'ask', label: 'Ask' }, text: answer });
  await settle();
}

function focusView() {
  return page.evaluate(() => {
    const host = document.querySelector('[data-kelto-focus-view]');
    const root = host && window.stub.allRoots().find((r) => r.host === host);
    return {
      open: !!host && !host.hidden,
      active: root?.activeElement?.className ?? null,
      turns: root ? root.querySelectorAll('.fv-turn').length : 0,
    };
  });
}

test('the focus view: Tab stays inside, Esc cancels a dictation first, then closes the view, then the card', async () => {
  await page.close();
  await load('?dictate');
  await page.evaluate(() => { window.stub.settings.voiceInputEnabled = true; });
  await open();
  await askAndAnswer('What is it?', 'It is **a test**.');
  assert.equal(await hidden('.ask-expand'), false);
  await click('.ask-expand');
  await settle();
  let view = await focusView();
  assert.deepEqual(view, { open: true, active: 'fv-box dict-field', turns: 2 });

  // Tab from the last stop wraps to the first, Shift+Tab back to the last.
  const stops = await page.evaluate(() => {
    const host = document.querySelector('[data-kelto-focus-view]');
    const root = window.stub.allRoots().find((r) => r.host === host);
    return Array.from(root.querySelectorAll('button, textarea')).filter((n) => !n.disabled && n.getClientRects().length).map((n) => n.className);
  });
  await page.evaluate(() => {
    const root = window.stub.allRoots().find((r) => r.host === document.querySelector('[data-kelto-focus-view]'));
    root.querySelector('.fv-send').focus();
  });
  assert.equal(stops.at(-1), 'fv-send');
  await page.keyboard.press('Tab');
  assert.equal((await focusView()).active, stops[0]);
  await page.keyboard.press('Shift+Tab');
  assert.equal((await focusView()).active, 'fv-send');

  // A dictation in the view's box: Esc cancels it and keeps the view.
  await page.evaluate(() => {
    const root = window.stub.allRoots().find((r) => r.host === document.querySelector('[data-kelto-focus-view]'));
    root.querySelector('.dict-mic').click();
  });
  await settle();
  const start = (await sent('KELTO_DICTATE_START')).at(-1);
  await deliver({ type: 'KELTO_DICTATE_STATE', requestId: start.requestId, state: 'recording' });
  await settle();
  await page.keyboard.press('Escape');
  await settle();
  assert.deepEqual((await sent('KELTO_DICTATE_CANCEL')).map((m) => m.requestId), [start.requestId]);
  assert.equal((await focusView()).open, true);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => document.querySelector('[data-kelto-focus-view]').hidden, null, WAIT);
  assert.equal(await page.evaluate(() => !document.getElementById('kelto-extension-player').hidden), true, 'the card stays');
  assert.equal(await page.evaluate(() => window.stub.shadow().activeElement?.className), 'ask-expand', 'the focus is back on the expand button');
  await page.keyboard.press('Escape');
  await settle();
  assert.equal(await page.evaluate(() => document.getElementById('kelto-extension-player').hidden), true);
});

async function selectIn(selector, from, to) {
  // A real drag over the words, so the card hears the pointer and the selection.
  const points = await page.evaluate(([s, a, b]) => {
    const node = window.stub.q(s);
    // The text node and offset of a character of the element's whole text.
    const at = (offset) => {
      const walker = document.createTreeWalker(node, NodeFilter.SHOW_TEXT);
      for (let text = walker.nextNode(), seen = 0; text; seen += text.length, text = walker.nextNode()) {
        if (offset < seen + text.length) return [text, offset - seen];
      }
      throw new Error('past the end');
    };
    const box = (offset) => {
      const range = document.createRange();
      const [text, inside] = at(offset);
      range.setStart(text, inside);
      range.setEnd(text, inside + 1);
      return range.getBoundingClientRect();
    };
    const first = box(a);
    const last = box(b - 1);
    return { x1: first.left + 1, y1: first.top + first.height / 2, x2: last.right - 1, y2: last.top + last.height / 2 };
  }, [selector, from, to]);
  await page.mouse.move(points.x1, points.y1);
  await page.mouse.down();
  await page.mouse.move(points.x2, points.y2, { steps: 4 });
  await page.mouse.up();
  await page.waitForTimeout(200);
}

test('"Use this" on part of an answer opens it as the card text; Back returns, the card\'s own text offers no chip', async () => {
  await open('The original selection text.');
  await runChip('Summarize');
  await answerRun({ ok: true, action: { id: 'summarize', label: 'Summarize' }, text: 'Alpha beta gamma delta.' });
  await settle();
  await selectIn('.text', 4, 12);
  assert.equal(await hidden('.dive'), true, 'no chip on the card text');

  await selectIn('.ai-result .ai-output p', 6, 16);
  assert.equal(await hidden('.dive'), false);
  assert.equal(await q('.dive-use'), '✦ Use this');
  assert.equal(await hidden('.dive-replace'), true, 'Replace is not offered for this text');
  const box = await page.evaluate(() => window.stub.q('.dive-use').getBoundingClientRect().toJSON());
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  await page.mouse.up();
  await settle();
  assert.equal(await q('.text'), 'beta gamma');
  assert.equal(await hidden('.back'), false);
  assert.equal(await q('.back', 'title'), 'Back to The original selection text.');
  assert.equal(await page.evaluate(() => window.stub.q('.back').disabled), false);
  assert.equal(await hidden('.ai-result'), true, 'a fresh session');

  await click('.back');
  await settle();
  assert.equal(await q('.text'), 'The original selection text.');
  assert.equal(await q('.ai-result .ai-output'), 'Alpha beta gamma delta.');
  assert.equal(await q('.forward', 'title'), 'Forward to beta gamma');
});

test('formulas lay out as MathML: a fraction puts its numerator above its denominator', async () => {
  await open();
  await runChip('Explain');
  await answerRun({ ok: true, action: { id: 'explain', label: 'Explain' }, text: '- one\n- two\n\n$$\\frac{a+b}{c}$$' });
  await settle();
  const layout = await page.evaluate(() => {
    const output = window.stub.q('.ai-result .ai-output');
    const frac = output.querySelector('mfrac');
    const [top, bottom] = Array.from(frac.children).map((n) => n.getBoundingClientRect());
    return { items: output.querySelectorAll('li').length, namespace: frac.namespaceURI, stacked: top.bottom <= bottom.top + 1, height: frac.getBoundingClientRect().height };
  });
  assert.deepEqual({ ...layout, height: layout.height > 10 }, { items: 2, namespace: 'http://www.w3.org/1998/Math/MathML', stacked: true, height: true });
});

test('an Ask card: ticked windows are peeked, the list says what goes, and names from other programs stay text', async () => {
  await page.evaluate(() => {
    window.stub.answers.KELTO_ASK_PEEK = (m) => (m.id === 'w1' ? { ok: true, kind: 'text', words: 1 }
      : m.id === 'w2' ? { ok: false, error: { code: 'UNKNOWN_ERROR', message: 'x' } } : { ok: true, kind: 'unreadable', words: 0 });
  });
  const hostile = '<img src=x onerror="window.pwned=1">Inbox';
  await deliver({
    type: 'KELTO_ASK_OPEN', generation: 4, ticked: ['w1', 'w2', 'nope'],
    windows: [{ id: 'w1', app: 'Notes', title: hostile }, { id: 'w2', app: 'Mail', title: 'Today' }, { id: 'w3', app: 'Paint', title: 'Canvas' }, { id: 7 }],
  });
  await settle();
  assert.deepEqual((await sent('KELTO_ASK_PEEK')).map((m) => [m.generation, m.id]), [[4, 'w1'], [4, 'w2']]);
  assert.equal(await hidden('.ask-section'), true, 'nothing above the composer but the list before the first question');
  assert.equal(await q('.aa-summary'), 'Ask about: Notes and Mail');
  assert.equal(await q('.aa-sent'), "Goes with your question: Notes' text (1 word) and nothing from Mail (it was closed).");
  const titles = await page.evaluate(() => window.stub.all('.aa-title').map((n) => [n.textContent, n.children.length]));
  assert.deepEqual(titles[0], [hostile, 0]);
  assert.equal(await page.evaluate(() => window.pwned === 1), false);

  // Ticking a third window peeks it (it turned private: it can't be read);
  // the question carries the ticked ids in list order.
  await page.evaluate(() => window.stub.q('.aa-toggle').click());
  await page.evaluate(() => window.stub.all('.aa-row input')[2].click());
  await settle();
  assert.equal(await q('.aa-summary'), 'Ask about: 3 windows');
  assert.equal(await page.evaluate(() => window.stub.all('.aa-tag')[2].textContent), "Can't be read");
  assert.equal(await q('.aa-sent'), "Goes with your question: Notes' text (1 word), nothing from Mail (it was closed) and nothing from Paint (it couldn't be read).");
  await page.evaluate(() => { window.stub.q('.ask-input').value = 'What is open?'; window.stub.q('.ask-send').click(); });
  await settle();
  const question = (await sent('KELTO_LLM_RUN')).at(-1);
  assert.deepEqual({ text: question.text, prompt: question.prompt, askAbout: question.askAbout },
    { text: '', prompt: 'What is open?', askAbout: { generation: 4, ids: ['w1', 'w2', 'w3'] } });
  assert.equal(await page.evaluate(() => window.stub.all('.aa-row input').every((box) => box.disabled)), true, 'no ticking while it runs');
  await answerRun({ ok: true, action: { id: 'ask', label: 'Ask' }, text: 'Three windows.', notice: "Mail was closed, so it wasn't sent." });
  await settle();
  assert.equal(await hidden('.ask-section'), false);
  await page.waitForFunction(() => window.stub.allRoots().some((r) => r.querySelector('.note') && r.querySelector('.note').textContent === "Mail was closed, so it wasn't sent."), null, WAIT);
});
