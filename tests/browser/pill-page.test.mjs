// The pill page (pages/pill.html) in Chromium against a faked native side:
// what each click sends, how the menu opens, fills and closes, the width it
// reports, and that the open menu stays inside the window it is given.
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

// The pill window as it is made (132 x 36), answers as a running program gives them.
const names = { read: 'Ctrl+Shift+R', ask: 'Ctrl+Alt+A', grab: 'Ctrl+Alt+G' };
const openPill = (answers = {}, viewport = { width: 132, height: 36 }) =>
  openWithFakeNative(browser, server.origin, '/pill.html', {
    answers: { pill_menu: 'Notepad', shortcut_names: names, ...answers },
    viewport,
  });

const menuState = (page) =>
  page.evaluate(() => ({
    hidden: document.getElementById('menu').hidden,
    expanded: document.getElementById('more').getAttribute('aria-expanded'),
    appName: document.getElementById('appName').textContent,
    readKeys: document.getElementById('readKeys').textContent,
  }));

describe('the pill page', () => {
  test('at load: the toolbar, a closed menu, and one pill_measured with the toolbar\'s right edge + 2', async () => {
    const pill = await openPill();
    try {
      await waitForCalls(pill.page, 'pill_measured', 1);
      const shape = await pill.page.evaluate(() => {
        const toolbar = document.getElementById('toolbar');
        const more = document.getElementById('more');
        return {
          role: toolbar.getAttribute('role'),
          label: toolbar.getAttribute('aria-label'),
          open: document.getElementById('open').textContent.trim(),
          openTitle: document.getElementById('open').title,
          more: more.textContent,
          moreTitle: more.title,
          popup: more.getAttribute('aria-haspopup'),
          right: toolbar.getBoundingClientRect().right,
          height: toolbar.getBoundingClientRect().height,
          items: [...document.querySelectorAll('#menu [data-action]')].map((b) => [b.dataset.action, b.textContent]),
          scrolls: document.documentElement.scrollWidth > innerWidth || document.documentElement.scrollHeight > innerHeight,
        };
      });
      assert.deepEqual(
        { ...shape, right: undefined, height: undefined },
        {
          role: 'toolbar', label: 'Corvanth', open: 'Corvanth', openTitle: 'Open Corvanth with this text',
          more: '⋯', moreTitle: 'More choices', popup: 'menu', right: undefined, height: undefined,
          items: [
            ['exclude', 'Turn off in this app'],
            ['hotkeyOnly', 'Only open with Ctrl+Alt+S'],
            ['pause', 'Pause Corvanth'],
            ['settings', 'Settings…'],
          ],
          scrolls: false,
        },
      );
      assert.equal(shape.height, 30);
      assert.deepEqual(await menuState(pill.page), { hidden: true, expanded: 'false', appName: 'this app', readKeys: 'Ctrl+Alt+S' });
      await settle(pill.page);
      const measured = await pill.commands('pill_measured');
      assert.equal(measured.length, 1);
      assert.deepEqual(Object.keys(measured[0].args), ['width']);
      assert.equal(measured[0].args.width, shape.right + 2);
      // Measured as drawn, not as the 132-pixel window cuts it.
      assert.ok(measured[0].args.width > 60 && measured[0].args.width < 200, String(measured[0].args.width));
      assert.deepEqual(pill.errors, []);
    } finally {
      await pill.close();
    }
  });

  test('the main button sends pill_clicked and nothing else', async () => {
    const pill = await openPill();
    try {
      await pill.page.click('#open');
      await waitForCalls(pill.page, 'pill_clicked', 1);
      await settle(pill.page);
      // pill_measured and the theme's read come at load, not from the button.
      const sent = (await pill.commands()).filter((c) => c.name !== 'pill_measured' && c.name !== 'player_preferences');
      assert.deepEqual(sent, [{ name: 'pill_clicked', args: {} }]);
    } finally {
      await pill.close();
    }
  });

  test('⋯ opens the menu, fills it once both answers are in, and closes it again', async () => {
    const pill = await openPill({ shortcut_names: { hold: true } }, { width: 244, height: 196 });
    try {
      await pill.page.click('#more');
      await waitForCalls(pill.page, 'shortcut_names', 1);
      // Open at once; the texts wait for the second answer.
      assert.deepEqual(await menuState(pill.page), { hidden: false, expanded: 'true', appName: 'this app', readKeys: 'Ctrl+Alt+S' });
      await pill.page.evaluate((n) => window.__release('shortcut_names', n), names);
      await pill.page.waitForFunction(() => document.getElementById('readKeys').textContent !== 'Ctrl+Alt+S', null, { timeout: 10000 });
      assert.deepEqual(await menuState(pill.page), { hidden: false, expanded: 'true', appName: 'Notepad', readKeys: 'Ctrl+Shift+R' });

      await pill.page.evaluate(() => (window.__answers.shortcut_names = { read: 'Ctrl+Alt+S', ask: '', grab: '' }));
      await pill.page.click('#more');
      await waitForCalls(pill.page, 'pill_menu', 2);
      await settle(pill.page);
      assert.deepEqual(await menuState(pill.page), { hidden: true, expanded: 'false', appName: 'Notepad', readKeys: 'Ctrl+Alt+S' });
      assert.deepEqual((await pill.commands('pill_menu')).map((c) => c.args), [{ open: true }, { open: false }]);
      assert.deepEqual((await pill.commands('shortcut_names')).map((c) => c.args), [{}, {}]);
    } finally {
      await pill.close();
    }
  });

  test('the menu\'s texts: an empty name reads "this app"; a refusal leaves them and raises nothing', async () => {
    const cases = [
      [{ pill_menu: '' }, { appName: 'this app', readKeys: 'Ctrl+Shift+R' }],
      [{ pill_menu: { err: 'Command pill_menu not found' } }, { appName: 'this app', readKeys: 'Ctrl+Alt+S' }],
      [{ shortcut_names: { err: 'no' } }, { appName: 'this app', readKeys: 'Ctrl+Alt+S' }],
    ];
    for (const [answers, expected] of cases) {
      const pill = await openPill(answers, { width: 244, height: 196 });
      try {
        await pill.page.click('#more');
        await waitForCalls(pill.page, 'shortcut_names', 1);
        await settle(pill.page);
        await settle(pill.page);
        const { appName, readKeys } = await menuState(pill.page);
        assert.deepEqual({ appName, readKeys }, expected, JSON.stringify(answers));
        assert.deepEqual(pill.errors, []);
        assert.deepEqual(await pill.commands('report_error'), [], JSON.stringify(answers));
      } finally {
        await pill.close();
      }
    }
  });

  test('each menu item sends pill_action with its own action, also when clicked on its inner text', async () => {
    const pill = await openPill({}, { width: 244, height: 196 });
    try {
      await pill.page.click('#more');
      await pill.page.waitForFunction(() => document.getElementById('appName').textContent === 'Notepad', null, { timeout: 10000 });
      for (const selector of ['[data-action=exclude]', '#appName', '#readKeys', '[data-action=pause]', '[data-action=settings]']) {
        await pill.page.click(selector);
      }
      // The menu's own padding is not an item.
      await pill.page.click('#menu', { position: { x: 1, y: 1 } });
      await waitForCalls(pill.page, 'pill_action', 5);
      await settle(pill.page);
      assert.deepEqual(
        (await pill.commands('pill_action')).map((c) => c.args),
        ['exclude', 'exclude', 'hotkeyOnly', 'pause', 'settings'].map((action) => ({ action })),
      );
    } finally {
      await pill.close();
    }
  });

  test('"pill:show" closes an open menu without calling pill_menu', async () => {
    const pill = await openPill({}, { width: 244, height: 196 });
    try {
      await pill.page.click('#more');
      await waitForCalls(pill.page, 'pill_menu', 1);
      await pill.page.evaluate(() => window.__corvanthEmit('pill:show', null));
      const { hidden, expanded } = await menuState(pill.page);
      assert.deepEqual({ hidden, expanded }, { hidden: true, expanded: 'false' });
      await settle(pill.page);
      assert.equal((await pill.commands('pill_menu')).length, 1);
      // The next ⋯ opens it again.
      await pill.page.click('#more');
      await waitForCalls(pill.page, 'pill_menu', 2);
      assert.deepEqual((await pill.commands('pill_menu')).map((c) => c.args.open), [true, true]);
    } finally {
      await pill.close();
    }
  });

  test('the open menu, its shadow included, fits the 244 x 196 window', async () => {
    const pill = await openPill({ pill_menu: 'A program with a name far too long for the menu' }, { width: 244, height: 196 });
    try {
      await pill.page.click('#more');
      await pill.page.waitForFunction(() => document.getElementById('appName').textContent.startsWith('A program'), null, { timeout: 10000 });
      const box = await pill.page.evaluate(() => {
        const menu = document.getElementById('menu').getBoundingClientRect();
        const toolbar = document.getElementById('toolbar').getBoundingClientRect();
        return { left: menu.left, top: menu.top, right: menu.right, bottom: menu.bottom, width: menu.width, toolbarLeft: toolbar.left, toolbarBottom: toolbar.bottom };
      });
      assert.equal(box.width, 228);
      assert.equal(box.top - box.toolbarBottom, 4);
      assert.equal(box.left - box.toolbarLeft, 6);
      // The widest shadow reaches 8 px beside and 10 px below the menu.
      assert.ok(box.right + 8 <= 244, JSON.stringify(box));
      assert.ok(box.bottom + 10 <= 196, JSON.stringify(box));
    } finally {
      await pill.close();
    }
  });
});
