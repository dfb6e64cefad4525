// The player card (pages/player/*.js, the real files) in Chromium over a stub
// host seam (tests/browser/fixture/player-card): the page comes from the
// fixture server with the real policy, the card's scripts from pages/player.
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

beforeEach(async () => {
  page = await browser.newPage({ viewport: { width: 400, height: 700 } });
  pageErrors = [];
  page.on('pageerror', (error) => pageErrors.push(error.message));
  await page.route(/\/player\/[a-z-]+\.js$/, (route) => {
    const name = new URL(route.request().url()).pathname.split('/').pop();
    route.fulfill({
      status: 200,
      contentType: 'text/javascript; charset=utf-8',
      body: readFileSync(join(repo, 'pages', 'player', name)),
    });
  });
  await page.goto(`${server.origin}/player-card/index.html`, { waitUntil: 'load' });
  // The settings answer has arrived.
  await page.waitForFunction(() => window.stub.shadow()?.querySelector('.root')?.dataset.theme === 'dark', null, WAIT);
});
afterEach(async () => {
  const violations = await page.evaluate(() => window.stub.violations);
  await page.close();
  assert.deepEqual(violations, [], 'no policy violation');
  assert.deepEqual(pageErrors, [], 'no uncaught error in the page');
});

const deliver = (message) => page.evaluate((m) => window.stub.deliver(m), message);
const sent = (type) => page.evaluate((t) => window.stub.ofType(t), type);
const frame = () => page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
const settle = () => page.evaluate(() => new Promise((r) => setTimeout(r, 30)));

async function open(text) {
  await deliver({ type: 'KELTO_SHOW_TEXT', text });
  await frame();
}

async function report(state, extra = {}) {
  await page.evaluate(
    ([s, e]) => window.stub.deliver({ type: 'KELTO_PLAYBACK_STATE', requestId: window.stub.lastStart().requestId, state: s, ...e }),
    [state, extra],
  );
}

function view() {
  return page.evaluate(() => {
    const q = window.stub.q;
    const host = document.getElementById('kelto-extension-player');
    return {
      open: !host.hidden,
      state: q('.card').dataset.state,
      status: q('.status-text').textContent,
      label: q('.primary-label').textContent,
      glyph: q('.glyph').textContent,
      spoken: q('.primary').getAttribute('aria-label'),
      stop: q('.stop').style.visibility === 'visible',
      message: q('.message').hidden ? '' : q('.message').textContent,
      setup: q('.setup').hidden ? '' : q('.setup-title').textContent,
    };
  });
}

async function centre(selector) {
  return page.evaluate((s) => {
    const r = window.stub.q(s).getBoundingClientRect();
    // Whole pixels, so the press point comes back exactly.
    return { x: Math.round(r.x + r.width / 2), y: Math.round(r.y + r.height / 2) };
  }, selector);
}

async function clickWord(text) {
  const point = await page.evaluate((t) => {
    const word = window.stub.all('.word').find((w) => w.textContent.trim() === t);
    const r = word.getBoundingClientRect();
    return { x: r.x + r.width / 2, y: r.y + r.height / 2 };
  }, text);
  await page.mouse.click(point.x, point.y);
}

const spokenWord = () => page.evaluate(() => window.stub.q('.word.spoken')?.textContent ?? null);
const lastSurface = () => page.evaluate(() => window.stub.surfaces.at(-1));

test('fresh text: cut to 5,000, blank ignored, markup shown as text, a closed root, loaded once', async () => {
  await open('   \n\t ');
  assert.equal((await view()).open, false, 'a blank text opens nothing');
  assert.equal(await page.evaluate(() => window.stub.shadowMode()), 'closed');

  const long = 'word '.repeat(1040); // 5,200 characters
  await open(long);
  const shown = await page.evaluate(() => window.stub.q('.text').textContent);
  assert.equal(shown, long.slice(0, 5000));
  assert.equal((await view()).open, true);
  assert.deepEqual((await sent('KELTO_TRACK')).at(-1), {
    type: 'KELTO_TRACK', event: 'player_opened', properties: { trigger: 'selection' },
  });

  const hostile = '<img src=x onerror="window.pwned=1"><b>bold</b>';
  await open(hostile);
  await settle();
  const result = await page.evaluate(() => ({
    text: window.stub.q('.text').textContent,
    elements: window.stub.q('.text').querySelectorAll('img,b').length,
    pwned: window.pwned === 1,
  }));
  assert.deepEqual(result, { text: hostile, elements: 0, pwned: false });

  // A second run of the card script does nothing.
  await page.addScriptTag({ url: '/player/player.js' });
  const counts = await page.evaluate(() => ({
    hosts: document.querySelectorAll('#kelto-extension-player').length,
    listeners: window.stub.listenerCount(),
  }));
  assert.deepEqual(counts, { hosts: 1, listeners: 1 });
});

test('a word clicked before any audio reads the text and seeks to that word once ready', async () => {
  const cases = [
    {
      name: 'tokens cut as the words',
      words: [{ text: 'Hello', start: 0 }, { text: ' ' }, { text: 'brave', start: 0.5 }, { text: ' ' },
        { text: 'new', start: 1 }, { text: ' ' }, { text: 'world', start: 1.5 }],
      seek: 1,
      lit: 'new',
    },
    {
      name: 'tokens cut differently: the nearest word by offset',
      words: [{ text: 'Hello ', start: 0 }, { text: 'brave new', start: 0.5 }, { text: ' ' }, { text: 'world', start: 1.5 }],
      seek: 1.5,
      lit: 'world',
    },
  ];
  for (const c of cases) {
    await open('Hello brave new world');
    await clickWord('new');
    const start = await page.evaluate(() => window.stub.lastStart());
    assert.equal(start.text, 'Hello brave new world', c.name);
    assert.equal((await view()).state, 'loading', c.name);
    await report('loading');
    await report('ready', { currentTime: 0, duration: 2, words: c.words });
    const seeks = (await sent('KELTO_CONTROL')).filter((m) => m.action === 'seek');
    assert.deepEqual(seeks.at(-1), { type: 'KELTO_CONTROL', requestId: start.requestId, action: 'seek', value: c.seek }, c.name);
    // Where the voice stands, then its first move: the word is lit once heard.
    await report('playing', { currentTime: c.seek + 0.1, duration: 2 });
    await report('playing', { currentTime: c.seek + 0.12, duration: 2 });
    assert.equal(await spokenWord(), c.lit, c.name);
  }

  // A timed word while paused seeks and resumes; a report of an older track changes nothing.
  await report('paused', { currentTime: 1.6, duration: 2 });
  const before = (await sent('KELTO_CONTROL')).length;
  await clickWord('Hello');
  const controls = (await sent('KELTO_CONTROL')).slice(before).map((m) => [m.action, m.value]);
  assert.deepEqual(controls, [['seek', 0], ['resume', undefined]]);
  assert.equal((await view()).state, 'playing');
  await deliver({ type: 'KELTO_PLAYBACK_STATE', requestId: 'an-earlier-track', state: 'error', error: { code: 'AI_BUSY' } });
  assert.equal((await view()).state, 'playing');
});

test('the card states: status, primary button, stop button, message and set-up card', async () => {
  await open('Read this aloud.');
  const row = (status, label, glyph, spoken, stop) => ({ status, label, glyph, spoken, stop });
  const pick = async () => {
    const v = await view();
    return row(v.status, v.label, v.glyph, v.spoken, v.stop);
  };
  assert.deepEqual(await pick(), row('Ready to listen', 'Listen', '▶', 'Listen to selected text', false));

  await page.mouse.click(...Object.values(await centre('.primary')));
  assert.deepEqual(await pick(), row('Creating audio…', 'Cancel', '×', 'Cancel speech generation', false));
  const steps = [
    ['ready', {}, row('Audio ready', 'Play', '▶', 'Play speech', true)],
    ['playing', { currentTime: 0.4, duration: 3 }, row('Playing selection', 'Pause', 'Ⅱ', 'Pause speech', true)],
    ['paused', {}, row('Speech paused', 'Resume', '▶', 'Resume speech', true)],
    ['complete', {}, row('Finished', 'Replay', '↻', 'Replay speech', false)],
  ];
  for (const [state, extra, expected] of steps) {
    await report(state, extra);
    assert.deepEqual(await pick(), expected, state);
  }
  assert.equal(await page.evaluate(() => window.stub.q('.elapsed').textContent + '/' + window.stub.q('.total').textContent), '0:00/0:03');
  // The slider's filled share is the position over the length, drawn over the track.
  await report('playing', { currentTime: 1.5, duration: 3 });
  const fill = await page.evaluate(() => {
    const style = getComputedStyle(window.stub.q('.range'));
    return { size: style.backgroundSize.split(' ')[0], image: /gradient/.test(style.backgroundImage), track: style.backgroundColor };
  });
  assert.deepEqual([fill.size, fill.image], ['50%', true]);
  assert.notEqual(fill.track, 'rgba(0, 0, 0, 0)');

  // Pause shows at once; the stop button ends the track.
  await report('playing', { currentTime: 1 });
  await page.mouse.click(...Object.values(await centre('.primary')));
  assert.equal((await view()).state, 'paused');
  await page.mouse.click(...Object.values(await centre('.stop')));
  assert.deepEqual(await pick(), row('Stopped', 'Listen again', '▶', 'Listen to selected text again', false));
  assert.deepEqual((await sent('KELTO_CONTROL')).map((m) => m.action).slice(-2), ['pause', 'stop']);

  // Errors by code, each with its way out.
  const errors = [
    ['SIGN_IN_REQUIRED', 'Sign in needed', 'Sign in', 'KELTO_OPEN_SETUP', 'Sign in to Corvanth to use this.'],
    ['CONSENT_REQUIRED', 'One step left', 'Finish set-up', 'KELTO_OPEN_SETUP', 'Finish first.'],
    ['DISABLED', 'Settings need attention', 'Open settings', 'KELTO_OPEN_OPTIONS', 'Corvanth is turned off. Enable it to listen.'],
    ['OFFLINE', 'Could not play selection', 'Try again', 'KELTO_START', 'Couldn’t reach Corvanth. Check your connection.'],
  ];
  for (const [code, status, label, next, message] of errors) {
    await page.evaluate((error) => {
      window.stub.answers.KELTO_START = { ok: false, error };
    }, { code, message: code === 'SIGN_IN_REQUIRED' ? 'Sign in to Corvanth to use this.' : 'Finish first.', retryable: false });
    await open('Read this aloud.');
    await page.keyboard.press('l');
    await page.waitForFunction(() => window.stub.q('.card').dataset.state === 'error', null, WAIT);
    const v = await view();
    assert.deepEqual([v.status, v.label, v.message], [status, label, message], code);
    const count = (await sent(next)).length;
    await page.mouse.click(...Object.values(await centre('.primary')));
    assert.equal((await sent(next)).length, count + 1, `${code} → ${next}`);
  }
  await page.evaluate(() => delete window.stub.answers.KELTO_START);

  // Not set up: the set-up card takes the host's fresh step.
  await page.evaluate(() => {
    window.stub.answers.KELTO_SETUP_CHECK = { ok: true, step: 'sign-in' };
  });
  await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { configured: false, setupStep: 'finish' } });
  await open('Read this aloud.');
  await page.waitForFunction(() => window.stub.q('.setup-title').textContent === 'Sign in to use Corvanth', null, WAIT);
  const v = await view();
  assert.deepEqual([v.state, v.status, v.label, v.message], ['unconfigured', 'Corvanth isn’t set up yet', 'Finish set-up', '']);
  assert.equal((await sent('KELTO_SETUP_CHECK')).length, 1);
  await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { configured: true } });
  assert.equal((await view()).state, 'idle');
});

test('the read shortcut in front: reads a fresh text, replays a finished one, leaves the others as they are', async () => {
  await open('Read this aloud.');
  const shortcut = async () => {
    const before = { starts: (await sent('KELTO_START')).length, controls: (await sent('KELTO_CONTROL')).length };
    await deliver({ type: 'KELTO_LISTEN' });
    await settle();
    const starts = (await sent('KELTO_START')).length - before.starts;
    const controls = (await sent('KELTO_CONTROL')).slice(before.controls).map((m) => m.action);
    return { state: (await view()).state, starts, controls };
  };
  assert.deepEqual(await shortcut(), { state: 'loading', starts: 1, controls: [] }, 'a fresh text is read');
  const steps = [
    ['loading', {}, { state: 'loading', starts: 0, controls: [] }],
    ['ready', { currentTime: 0, duration: 3 }, { state: 'ready', starts: 0, controls: [] }],
    ['playing', { currentTime: 0.4, duration: 3 }, { state: 'playing', starts: 0, controls: [] }],
    ['paused', { currentTime: 0.5, duration: 3 }, { state: 'paused', starts: 0, controls: [] }],
    // As the primary button's Replay: the same track from its start, at once.
    ['complete', { currentTime: 3, duration: 3 }, { state: 'playing', starts: 0, controls: ['replay'] }],
    ['stopped', {}, { state: 'loading', starts: 1, controls: [] }],
  ];
  for (const [state, extra, expected] of steps) {
    await report(state, extra);
    assert.deepEqual(await shortcut(), expected, state);
  }
});

test('the speed control: presets, a custom rate first, and the choice sent', async () => {
  await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { configured: true, playbackRate: 1.05 } });
  await open('Some words.');
  const labels = () => page.evaluate(() => window.stub.all('.speed option').map((o) => o.textContent));
  assert.deepEqual(await labels(), ['1.05×', '0.25×', '0.5×', '0.75×', '1×', '1.25×', '1.5×', '1.75×', '2×']);
  await page.evaluate(() => {
    const select = window.stub.q('.speed');
    select.value = '1';
    select.dispatchEvent(new Event('change', { bubbles: true }));
  });
  assert.deepEqual(await labels(), ['0.25×', '0.5×', '0.75×', '1×', '1.25×', '1.5×', '1.75×', '2×']);
  assert.deepEqual((await sent('KELTO_SET_PLAYBACK_RATE')).at(-1), { type: 'KELTO_SET_PLAYBACK_RATE', rate: 1 });
});

test('between reports the lit word moves on with the voice, and holds when paused', async () => {
  await open('One two three');
  await page.keyboard.press('l');
  // "two" begins far enough on that a report's round trip on a busy machine
  // does not reach it before the first word is checked.
  const words = [{ text: 'One', start: 0 }, { text: ' ' }, { text: 'two', start: 0.6 }, { text: ' ' }, { text: 'three', start: 5 }];
  await report('ready', { currentTime: 0, duration: 6, words });
  await report('playing', { currentTime: 0.04, duration: 6 });
  await report('playing', { currentTime: 0.05, duration: 6 });
  assert.equal(await spokenWord(), 'One');
  // No further report: the card reaches the next word on its own.
  await page.waitForFunction(() => window.stub.q('.word.spoken')?.textContent === 'two', { timeout: 2000 });
  // Paused at a report's time: the word holds there, however long.
  await report('paused', { currentTime: 0.1, duration: 6 });
  assert.equal(await spokenWord(), 'One');
  await settle();
  assert.equal(await spokenWord(), 'One');
});

test('a start lights no word before the first sound, then follows the voice', async () => {
  await open('One two three');
  await page.keyboard.press('l');
  // "two" begins far enough on that a report's round trip on a busy machine
  // does not reach it before the first word is checked.
  const words = [{ text: 'One', start: 0 }, { text: ' ' }, { text: 'two', start: 0.6 }, { text: ' ' }, { text: 'three', start: 5 }];
  await report('ready', { currentTime: 0, duration: 6, words });
  // "playing" with the element's clock still at the start: no sound yet.
  await report('playing', { currentTime: 0, duration: 6 });
  await page.evaluate(() => new Promise((r) => setTimeout(r, 400)));
  assert.equal(await spokenWord(), null, 'nothing lit, and the clock did not run on its own');
  await report('playing', { currentTime: 0.01, duration: 6 });
  assert.equal(await spokenWord(), 'One');
  await page.waitForFunction(() => window.stub.q('.word.spoken')?.textContent === 'two', { timeout: 2000 });
  // Replay after the end: the same, from the start.
  await report('complete', { currentTime: 6, duration: 6 });
  await page.mouse.click(...Object.values(await centre('.primary')));
  assert.equal((await view()).state, 'playing');
  assert.equal(await spokenWord(), null, 'replayed, not heard yet');
});

test('the lit word stays in sight: past the third line the text opens and scrolls, unless the person chose less', async () => {
  const text = Array.from({ length: 120 }, (_, i) => `word${i}`).join(' ');
  await open(text);
  await page.keyboard.press('l');
  const words = [];
  text.split(' ').forEach((w, i) => {
    if (i) words.push({ text: ' ' });
    words.push({ text: w, start: i * 0.5 });
  });
  await report('ready', { currentTime: 0, duration: 60, words });
  const sight = (name) => page.evaluate((n) => {
    const box = window.stub.q('.text');
    const word = window.stub.all('.word').find((w) => w.textContent === n);
    const a = box.getBoundingClientRect();
    const b = word.getBoundingClientRect();
    return { expanded: box.classList.contains('expanded'), inside: b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5, more: window.stub.q('.more-text').textContent };
  }, name);
  await report('playing', { currentTime: 0.6, duration: 60 });
  assert.deepEqual(await sight('word1'), { expanded: false, inside: true, more: 'Show more' }, 'the first lines stay as they are');
  await report('paused', { currentTime: 40.1, duration: 60 });
  assert.deepEqual(await sight('word80'), { expanded: true, inside: true, more: 'Show less' }, 'opened and scrolled to the word');
  await report('paused', { currentTime: 59.6, duration: 60 });
  assert.equal((await sight('word119')).inside, true, 'scrolled on');
  // "Show less": the person's choice holds for the rest of the reading.
  await page.evaluate(() => window.stub.q('.more-text').click());
  await report('paused', { currentTime: 30.1, duration: 60 });
  assert.equal((await sight('word60')).expanded, false);
  // Fresh text starts short, and opens again when the voice goes past.
  await open(text);
  await page.keyboard.press('l');
  await report('ready', { currentTime: 0, duration: 60, words });
  await report('paused', { currentTime: 50.1, duration: 60 });
  assert.deepEqual(await sight('word100'), { expanded: true, inside: true, more: 'Show less' });
});

test('a new text opens at its top after a reading scrolled far down and the card was closed', async () => {
  const timed = (text) => {
    const words = [];
    text.split(' ').forEach((w, i) => {
      if (i) words.push({ text: ' ' });
      words.push({ text: w, start: i * 0.5 });
    });
    return words;
  };
  const first = Array.from({ length: 120 }, (_, i) => `word${i}`).join(' ');
  await open(first);
  await page.keyboard.press('l');
  await report('ready', { currentTime: 0, duration: 60, words: timed(first) });
  await report('paused', { currentTime: 59.6, duration: 60 });
  assert.ok(await page.evaluate(() => window.stub.q('.text').scrollTop > 100), 'the first text scrolled to its end');
  await page.mouse.click(...Object.values(await centre('.close')));
  assert.equal((await view()).open, false);

  const second = Array.from({ length: 120 }, (_, i) => `next${i}`).join(' ');
  await open(second);
  await frame();
  const top = () => page.evaluate(() => {
    const box = window.stub.q('.text');
    const word = window.stub.all('.word')[0];
    const a = box.getBoundingClientRect();
    const b = word.getBoundingClientRect();
    return { scrolled: box.scrollTop, card: window.stub.q('.card').scrollTop, inside: b.top >= a.top - 0.5 && b.bottom <= a.bottom + 0.5 };
  });
  assert.deepEqual(await top(), { scrolled: 0, card: 0, inside: true }, 'shown at its top');
  await page.keyboard.press('l');
  await report('ready', { currentTime: 0, duration: 60, words: timed(second) });
  await report('playing', { currentTime: 0.01, duration: 60 });
  await report('playing', { currentTime: 0.02, duration: 60 });
  assert.equal(await spokenWord(), 'next0');
  assert.deepEqual(await top(), { scrolled: 0, card: 0, inside: true }, 'the first word lit in sight');
});

test('Esc: the menu first, then the card with its track; the edit box alone', async () => {
  await open('Escape order.');
  await page.keyboard.press('l');
  await report('playing', { currentTime: 0.2, duration: 2 });
  await page.mouse.click(...Object.values(await centre('.more')));
  const focused = () => page.evaluate(() => window.stub.shadow().activeElement?.textContent ?? null);
  assert.equal(await focused(), 'Minimize to a bubble');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Settings…');
  await page.keyboard.press('ArrowDown');
  assert.equal(await focused(), 'Minimize to a bubble');

  await page.keyboard.press('Escape');
  assert.equal(await page.evaluate(() => window.stub.q('.menu').hidden), true);
  assert.equal((await view()).open, true);
  assert.equal(await page.evaluate(() => window.stub.q('.more').getAttribute('aria-expanded')), 'false');
  await page.keyboard.press('Escape');
  assert.equal((await view()).open, false);
  assert.equal((await sent('KELTO_CONTROL')).at(-1).action, 'stop');
  assert.equal((await lastSurface()).visible, false);

  // Esc in the edit box closes only the edit box.
  await open('Edit me.');
  await page.mouse.click(...Object.values(await centre('.edit')));
  await frame();
  await page.keyboard.type('!');
  assert.equal(await page.evaluate(() => window.stub.q('.text').textContent), 'Edit me.!');
  await page.keyboard.press('Escape');
  const after = await page.evaluate(() => ({ editing: !window.stub.q('.editbox').hidden, open: !document.getElementById('kelto-extension-player').hidden }));
  assert.deepEqual(after, { editing: false, open: true });
});

test('a press elsewhere closes only a card that is not reading aloud, pinned or a bubble', async () => {
  // [name, how the card is set up, closes, stops its track]
  const rows = [
    ['idle', async () => {}, true, false],
    ['loading', async () => page.keyboard.press('l'), false, false],
    ['playing', async () => { await page.keyboard.press('l'); await report('playing'); }, false, false],
    ['paused', async () => { await page.keyboard.press('l'); await report('paused'); }, false, false],
    ['complete', async () => { await page.keyboard.press('l'); await report('complete'); }, true, true],
    ['error', async () => { await page.keyboard.press('l'); await report('error', { error: { code: 'AI_BUSY', message: 'Busy.' } }); }, true, true],
    ['stopped', async () => { await page.keyboard.press('l'); await report('stopped'); }, true, false],
    ['pinned', async () => page.mouse.click(...Object.values(await centre('.pin'))), false, false],
    ['bubble', async () => {
      await page.mouse.click(...Object.values(await centre('.more')));
      await page.mouse.click(...Object.values(await centre('[data-item=minimize]')));
    }, false, false],
  ];
  for (const source of ['message', 'press in the window']) {
    for (const [name, arrange, closes, stops] of rows) {
      await open('Outside press.');
      await arrange();
      const before = (await sent('KELTO_CONTROL')).length;
      if (source === 'message') await deliver({ type: 'KELTO_PRESSED_OUTSIDE' });
      else await page.mouse.click(395, 695); // the transparent room beside the card
      const actions = (await sent('KELTO_CONTROL')).slice(before).map((m) => m.action);
      assert.equal(!(await view()).open, closes, `${source}: ${name} closes`);
      assert.deepEqual(actions, stops ? ['stop'] : [], `${source}: ${name} stops`);
      await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { ...(await page.evaluate(() => window.stub.settings)) } });
      await page.evaluate(() => window.stub.q('.close').click());
    }
  }
});

test('drags: the header moves the window from 4 px, the bubble is a tap up to 6 px', async () => {
  await open('Drag me.');
  const label = await centre('.label');
  const drags = () => page.evaluate(() => window.stub.drags.slice());

  await page.mouse.move(label.x, label.y);
  await page.mouse.down();
  await page.mouse.move(label.x + 2, label.y + 1);
  await page.mouse.up();
  assert.deepEqual(await drags(), [], '3 px is no drag');

  await page.mouse.move(label.x, label.y);
  await page.mouse.down();
  await page.mouse.move(label.x + 2, label.y + 2);
  assert.deepEqual(await drags(), [{ x: label.x, y: label.y }], '4 px moves the window, from the press');
  await page.mouse.move(label.x + 20, label.y + 20);
  await page.mouse.up();
  assert.equal((await drags()).length, 1, 'once');

  const pin = await centre('.pin');
  await page.mouse.move(pin.x, pin.y);
  await page.mouse.down();
  await page.mouse.move(pin.x + 10, pin.y + 10);
  await page.mouse.up();
  assert.equal((await drags()).length, 1, 'a press on a header control is no drag');

  // Minimize: the bubble's box at the corner.
  await page.mouse.click(...Object.values(await centre('.more')));
  await page.mouse.click(...Object.values(await centre('[data-item=minimize]')));
  // (The press on the pin above pinned the card; the pin outlives the bubble.)
  const small = await lastSurface();
  assert.deepEqual(small, { visible: true, bubble: true, pinned: true, left: 12, top: 12, width: 56, height: 56 });

  const bubble = await centre('.bubble');
  await page.mouse.move(bubble.x, bubble.y);
  await page.mouse.down();
  await page.mouse.move(bubble.x + 3, bubble.y + 3);
  await page.mouse.up();
  await frame();
  assert.equal((await lastSurface()).bubble, false, 'a 6 px press is a tap');
  assert.equal((await drags()).length, 1);
  assert.equal(await page.evaluate(() => window.stub.q('.card').hidden), false);

  await page.mouse.click(...Object.values(await centre('.more')));
  await page.mouse.click(...Object.values(await centre('[data-item=minimize]')));
  await page.mouse.move(bubble.x, bubble.y);
  await page.mouse.down();
  await page.mouse.move(bubble.x + 4, bubble.y + 3);
  await page.mouse.up();
  assert.deepEqual((await drags()).at(-1), { x: bubble.x, y: bubble.y }, '7 px moves the window');
  assert.equal((await lastSurface()).bubble, true, 'and is no tap');
});

test('the single-key layer', async () => {
  // [name, settings change, arrange, key, starts reading]
  const rows = [
    ['l reads the text', null, null, 'l', true],
    ['Shift+L does not', null, null, 'Shift+L', false],
    ['Ctrl+L does not', null, null, 'Control+l', false],
    ['t: no AI action offered', null, null, 't', false],
    ['keys off', { hotkeysEnabled: false }, null, 'l', false],
    ['a key mapped anew', { actionHotkeys: { listen: 'k' } }, null, 'k', true],
    ['l typed into the edit box', null, 'edit', 'l', false],
    ['l on an Ask card without text', null, 'ask', 'l', false],
  ];
  const base = await page.evaluate(() => window.stub.settings);
  for (const [name, change, arrange, key, reads] of rows) {
    await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { ...base, ...(change ?? {}) } });
    if (arrange === 'ask') await deliver({ type: 'KELTO_ASK_OPEN', generation: 1, windows: [], ticked: [] });
    else await open('Keys here.');
    if (arrange === 'edit') {
      await page.mouse.click(...Object.values(await centre('.edit')));
      await frame();
    }
    const before = (await sent('KELTO_START')).length;
    await page.keyboard.press(key);
    assert.equal((await sent('KELTO_START')).length - before, reads ? 1 : 0, name);
    if (arrange === 'edit') assert.equal(await page.evaluate(() => window.stub.q('.editbox').value), 'Keys here.l', name);
    await page.evaluate(() => window.stub.q('.close').click());
  }
});

test('size reports: the card at the corner with its full height, the pin, the close', async () => {
  await open('Size.');
  const box = await lastSurface();
  const height = await page.evaluate(() => window.stub.q('.card').getBoundingClientRect().height);
  assert.deepEqual(box, { visible: true, bubble: false, pinned: false, left: 12, top: 12, width: 368, height });

  // A card taller than its window asks for all of its height.
  await page.setViewportSize({ width: 400, height: 200 });
  await page.evaluate(() => window.stub.q('.more-text').hidden || window.stub.q('.more-text').click());
  await open('long line of text '.repeat(60));
  await page.evaluate(() => window.stub.q('.more-text').click());
  await frame();
  const tall = await lastSurface();
  const full = await page.evaluate(() => window.stub.q('.card').scrollHeight);
  assert.ok(tall.height >= full && tall.height > 200 - 24, `reported ${tall.height}, content ${full}`);

  await page.mouse.click(...Object.values(await centre('.pin')));
  assert.equal((await lastSurface()).pinned, true);
  await page.mouse.click(...Object.values(await centre('.close')));
  assert.equal((await lastSurface()).visible, false);
});

test('without its rules or its palette the card does not start', async () => {
  for (const missing of ['content-helpers.js', 'ui-tokens.js']) {
    const bare = await browser.newPage();
    await bare.route(/\/player\/[a-z-]+\.js$/, (route) => {
      const name = new URL(route.request().url()).pathname.split('/').pop();
      if (name === missing) return route.fulfill({ status: 404, body: '' });
      return route.fulfill({
        status: 200,
        contentType: 'text/javascript; charset=utf-8',
        body: readFileSync(join(repo, 'pages', 'player', name)),
      });
    });
    await bare.goto(`${server.origin}/player-card/index.html`, { waitUntil: 'load' });
    const started = await bare.evaluate(() => ({
      host: document.getElementById('kelto-extension-player') !== null,
      listeners: window.stub.listenerCount(),
      asked: window.stub.sent.length,
    }));
    await bare.close();
    assert.deepEqual(started, { host: false, listeners: 0, asked: 0 }, missing);
  }
});

test('the theme: light, dark, and the system\'s own, followed while it changes', async () => {
  const stamped = () => page.evaluate(() => [
    window.stub.q('.root').dataset.theme,
    document.getElementById('kelto-extension-player').style.getPropertyValue('color-scheme'),
  ]);
  await page.emulateMedia({ colorScheme: 'light' });
  const rows = [['light', 'light'], ['dark', 'dark'], ['system', 'light'], ['sepia', 'light']];
  for (const [theme, expected] of rows) {
    await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { configured: true, theme } });
    assert.deepEqual(await stamped(), [expected, expected], theme);
  }
  await page.emulateMedia({ colorScheme: 'dark' });
  await page.waitForFunction(() => window.stub.q('.root').dataset.theme === 'dark', null, WAIT);
  await deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { configured: true, theme: 'light' } });
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.deepEqual(await stamped(), ['light', 'light'], 'a chosen theme ignores the system');
});

test('settings arriving: turned off, not shown on selection, set up again, listen player off', async () => {
  const base = await page.evaluate(() => window.stub.settings);
  const update = (change) => deliver({ type: 'KELTO_SETTINGS_UPDATED', settings: { ...base, ...change } });
  const playing = async () => {
    await page.keyboard.press('l');
    await report('playing', { currentTime: 0.1, duration: 2 });
  };

  // Turned off: an open card closes with its track stopped.
  await open('Settings.');
  await playing();
  await update({ enabled: false });
  assert.equal((await view()).open, false);
  assert.equal((await sent('KELTO_CONTROL')).at(-1).action, 'stop');

  // Not shown on selection: a card reading aloud stays, a finished one closes.
  await update({});
  await open('Settings.');
  await playing();
  await update({ showOnSelection: false });
  assert.equal((await view()).open, true, 'playing stays');
  await report('complete');
  await update({ showOnSelection: false });
  assert.equal((await view()).open, false, 'complete closes');

  // A sign-in error turns idle once the account is ready.
  await update({});
  await page.evaluate(() => {
    window.stub.answers.KELTO_START = { ok: false, error: { code: 'SIGN_IN_REQUIRED', message: 'Sign in.' } };
  });
  await open('Settings.');
  await page.keyboard.press('l');
  await page.waitForFunction(() => window.stub.q('.card').dataset.state === 'error', null, WAIT);
  await update({});
  assert.equal((await view()).state, 'idle');
  await page.evaluate(() => delete window.stub.answers.KELTO_START);

  // With the listen player off the transport hides while idle; a failure still offers "Try again".
  const rows = () => page.evaluate(() => ['.status', '.progress', '.controls'].map((s) => !window.stub.q(s).hidden));
  await update({ listenPlayerEnabled: false });
  await open('Settings.');
  assert.deepEqual(await rows(), [false, false, false], 'idle');
  await page.keyboard.press('l');
  assert.deepEqual(await rows(), [true, true, true], 'loading');
  await report('error', { error: { code: 'AI_BUSY', message: 'The AI service is busy. Try again.' } });
  assert.deepEqual(await rows(), [true, false, true], 'error');
  assert.equal((await view()).label, 'Try again');
});

test('editing the text drops the old track and lays the words out anew', async () => {
  await open('Old words');
  await page.keyboard.press('l');
  await report('playing', { currentTime: 0.1, duration: 2, words: [{ text: 'Old', start: 0 }, { text: ' ' }, { text: 'words', start: 0.4 }] });
  await page.mouse.click(...Object.values(await centre('.edit')));
  await frame();
  await page.keyboard.press('End');
  await page.keyboard.type(' added');
  const state = await page.evaluate(() => ({
    state: window.stub.q('.card').dataset.state,
    words: window.stub.all('.word').map((w) => w.textContent),
  }));
  assert.deepEqual(state, { state: 'idle', words: ['Old', 'words', 'added'] });
  assert.equal((await sent('KELTO_CONTROL')).at(-1).action, 'stop');
  // The box keeps 5,000 characters at most.
  await page.evaluate(() => {
    const box = window.stub.q('.editbox');
    box.value = 'x'.repeat(5100);
    box.dispatchEvent(new Event('input', { bubbles: true }));
  });
  assert.equal(await page.evaluate(() => window.stub.q('.text').textContent.length), 5000);
});
