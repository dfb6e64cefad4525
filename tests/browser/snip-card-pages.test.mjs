// The snip overlay page (pages/snip.html) and the card page (pages/card.html)
// in Chromium against a faked native side: the boxes an overlay sends (signs
// kept), what it never sends, when it says it has drawn itself for a snip,
// and the card's three views with the ways it closes.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openWithFakeNative, settle, waitForCalls } from './fake-native.mjs';
import { launchChromium, startServer } from './servers.mjs';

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

// Three animation frames: past the two a page waits before it says it drew.
const frames = (page) => page.evaluate(() => new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(() => requestAnimationFrame(resolve)))));
const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__corvanthEmit(e, p), [event, payload]);

describe('the snip overlay page', () => {
  const openSnip = (query = '?m=0', current = 5) =>
    openWithFakeNative(browser, server.origin, `/snip.html${query}`, { answers: { snip_current: current } });

  test('drags send the box with signed sizes; a click sends 0 x 0; the box is drawn from its left edge', async () => {
    const snip = await openSnip();
    try {
      const { page } = snip;
      await waitForCalls(page, 'snip_ready', 1);
      await page.mouse.move(300, 200);
      await page.mouse.down();
      await page.mouse.move(120, 90, { steps: 3 });
      const box = await page.evaluate(() => {
        const b = document.getElementById('box');
        return { hidden: b.hidden, scrim: document.getElementById('scrim').hidden, left: b.style.left, top: b.style.top, width: b.style.width };
      });
      assert.deepEqual(box, { hidden: false, scrim: true, left: '120px', top: '90px', width: '180px' });
      await page.mouse.up();
      await emit(page, 'snip:open', 6);
      await page.mouse.click(40, 50);
      await waitForCalls(page, 'snip_done', 2);
      const done = (await snip.commands('snip_done')).map((c) => c.args);
      assert.deepEqual(done, [
        { monitor: 0, x: 300, y: 200, width: -180, height: -110 },
        { monitor: 0, x: 40, y: 50, width: 0, height: 0 },
      ]);
      assert.equal(await page.evaluate(() => document.getElementById('box').hidden), true);
    } finally {
      await snip.close();
    }
  });

  test('other buttons draw nothing and send nothing; Esc mid-drag cancels without the box', async () => {
    const snip = await openSnip('?m=1', null);
    try {
      const { page } = snip;
      await waitForCalls(page, 'snip_current', 1);
      await frames(page);
      assert.deepEqual(await snip.commands('snip_ready'), [], 'no snip open: nothing to show');
      await emit(page, 'snip:open', 12);
      await waitForCalls(page, 'snip_ready', 1);
      for (const button of ['right', 'middle']) {
        await page.mouse.move(100, 100);
        await page.mouse.down({ button });
        await page.mouse.move(300, 300, { steps: 3 });
        await page.mouse.up({ button });
      }
      assert.equal(await page.evaluate(() => document.getElementById('box').hidden), true);
      await page.mouse.move(10, 10);
      await page.mouse.down();
      await page.mouse.move(200, 200, { steps: 2 });
      await page.keyboard.press('Escape');
      await page.mouse.up();
      await waitForCalls(page, 'snip_cancel', 1);
      await settle(page);
      assert.deepEqual(await snip.commands('snip_done'), []);
      // A drag on monitor 1 names it.
      await emit(page, 'snip:open', 13);
      await page.mouse.move(10, 10);
      await page.mouse.down();
      await page.mouse.move(30, 40);
      await page.mouse.up();
      await waitForCalls(page, 'snip_done', 1);
      assert.deepEqual((await snip.commands('snip_done'))[0].args, { monitor: 1, x: 10, y: 10, width: 20, height: 30 });
    } finally {
      await snip.close();
    }
  });

  test('a page drawn afresh tells snip_ready with its own snip, never for one replaced or closed before it drew', async () => {
    const snip = await openSnip('?m=0', 5);
    try {
      const { page } = snip;
      await waitForCalls(page, 'snip_ready', 1);
      // A box left drawn (its Esc taken by the native side) is gone at the next snip.
      await page.mouse.move(10, 10);
      await page.mouse.down();
      await page.mouse.move(200, 200, { steps: 2 });
      // Snip 6 is replaced by 7 before the page drew: only 7 is told.
      await page.evaluate(() => {
        window.__corvanthEmit('snip:open', 6);
        window.__corvanthEmit('snip:open', 7);
      });
      await waitForCalls(page, 'snip_ready', 2);
      assert.deepEqual(await page.evaluate(() => [document.getElementById('box').hidden, document.getElementById('scrim').hidden]), [true, false]);
      // Closed with Esc before it drew: nothing is told.
      await page.evaluate(() => {
        window.__corvanthEmit('snip:open', 8);
        document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape' }));
      });
      await waitForCalls(page, 'snip_cancel', 1);
      await frames(page);
      assert.deepEqual((await snip.commands('snip_ready')).map((c) => c.args), [{ generation: 5 }, { generation: 7 }]);
    } finally {
      await snip.close();
    }
  });
});

describe('the card page', () => {
  const openCard = () => openWithFakeNative(browser, server.origin, '/card.html', { viewport: { width: 380, height: 250 } });
  const view = (page) =>
    page.evaluate(() => {
      const shown = (id) => getComputedStyle(document.getElementById(id)).display !== 'none';
      return {
        picture: shown('picture') ? document.getElementById('picture').getAttribute('src') : null,
        status: shown('status') ? document.getElementById('statusText').textContent : null,
        error: document.getElementById('status').classList.contains('error'),
        notice: shown('notice')
          ? [document.getElementById('noticeTitle').textContent, document.getElementById('noticeText').textContent,
            document.getElementById('noticeButton').textContent, document.getElementById('noticeButton').disabled]
          : null,
        focused: document.activeElement?.id || null,
      };
    });

  test('the picture, its error and the notice are its three views; the last event decides', async () => {
    const card = await openCard();
    try {
      const { page } = card;
      await emit(page, 'card:picture', 4);
      assert.deepEqual(await view(page), {
        picture: 'freeze://localhost/picture/4', status: 'Reading the text…', error: false, notice: null, focused: null,
      });
      await emit(page, 'card:error', "Couldn't read the text in that picture.");
      assert.deepEqual(await view(page), {
        picture: 'freeze://localhost/picture/4', status: "Couldn't read the text in that picture.", error: true,
        notice: null, focused: null,
      });
      await emit(page, 'card:notice', { title: 'Corvanth needs an update', text: 'Install it to go on.', button: 'Update now', busy: true });
      assert.deepEqual(await view(page), {
        picture: null, status: null, error: true,
        notice: ['Corvanth needs an update', 'Install it to go on.', 'Update now', true], focused: null,
      }, 'a disabled button cannot take the focus');
      await emit(page, 'card:error', 'later');  // the hidden status line alone changes
      assert.deepEqual((await view(page)).notice, ['Corvanth needs an update', 'Install it to go on.', 'Update now', true]);
      await emit(page, 'card:picture', 5);
      const back = await view(page);
      assert.equal(back.notice, null);
      assert.equal(back.status, 'Reading the text…');
      assert.equal(back.error, false);
      assert.deepEqual(card.errors, []);
    } finally {
      await card.close();
    }
  });

  test('the notice button asks for the update and closes; close, Esc and losing the focus for good close', async () => {
    const card = await openCard();
    try {
      const { page } = card;
      await emit(page, 'card:notice', { title: 'Update', text: 'Go on.', button: 'Update now', busy: false });
      assert.equal((await view(page)).focused, 'noticeButton');
      await page.click('#noticeButton');
      await waitForCalls(page, 'close_card', 1);
      assert.deepEqual((await card.commands()).map((c) => c.name).filter((name) => name !== 'player_preferences'), ['update_now', 'close_card'], 'the theme is read at load');
      await page.click('#close');
      await waitForCalls(page, 'close_card', 2);
      await page.keyboard.press('Escape');
      await waitForCalls(page, 'close_card', 3);
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await waitForCalls(page, 'close_card', 4);
      // A keyboard grab takes the focus for a moment and gives it back, and
      // a shortcut pressed over the card shows it again: neither closes it.
      await page.evaluate(() => { window.dispatchEvent(new Event('blur')); window.dispatchEvent(new Event('focus')); });
      await page.waitForTimeout(600);
      assert.equal((await card.commands('close_card')).length, 4, 'the focus came back');
      await page.evaluate(() => window.dispatchEvent(new Event('blur')));
      await emit(page, 'card:notice', { title: 'Update', text: 'Go on.', button: 'Update now', busy: false });
      await page.waitForTimeout(600);
      assert.equal((await card.commands('close_card')).length, 4, 'shown again');
      assert.equal((await card.commands('update_now')).length, 1);
    } finally {
      await card.close();
    }
  });
});
