// pages/settings-off.js drawing the off banner and the off list in Chromium,
// on the settings window's page with the settings page's markup for them
// put in place, as the settings page will hold it.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openWithFakeNative } from './fake-native.mjs';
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

const markup = `
  <div id="off" class="s-banner" hidden>
    <p id="off-paused">Corvanth is paused.</p>
    <div id="off-apps"><p id="off-apps-title"></p><ul id="off-app-list" class="s-list"></ul></div>
  </div>
  <p id="noExcluded">No apps yet.</p>
  <ul id="excluded" class="s-list"></ul>`;

async function openSettings() {
  const settings = await openWithFakeNative(browser, server.origin, '/index.html');
  await settings.page.evaluate((html) => document.body.insertAdjacentHTML('afterbegin', html), markup);
  await settings.page.addScriptTag({ url: '/settings-off.js' });
  // The page's hooks: familiar names from a small table, saves and name
  // requests recorded, and whether the record is still the latest.
  await settings.page.evaluate(() => {
    const familiar = { notepad: 'Notepad', winword: 'Word' };
    window.__saved = [];
    window.__asked = [];
    window.__latest = true;
    window.__namesFail = false;
    window.__render = (record) =>
      CorvanthSettingsOff.renderTurnedOff(record, {
        names: (programs) => {
          window.__asked.push(programs);
          return window.__namesFail ? Promise.reject(new Error('no names')) : Promise.resolve(programs.map((p) => familiar[p] ?? p));
        },
        save: (next) => window.__saved.push(next),
        current: () => window.__latest,
      });
  });
  return settings;
}

const drawn = (page) =>
  page.evaluate(() => {
    const shown = (id) => !document.getElementById(id).hidden;
    const rows = (id) =>
      [...document.getElementById(id).children].map((li) => {
        const name = li.querySelector('span.s-grow');
        const button = li.querySelector('button');
        return [name.innerText, button.className, button.type, button.textContent];
      });
    return {
      off: shown('off'),
      warn: document.getElementById('off').classList.contains('warn'),
      paused: shown('off-paused'),
      apps: shown('off-apps'),
      title: document.getElementById('off-apps-title').textContent,
      none: shown('noExcluded'),
      banner: rows('off-app-list'),
      list: rows('excluded'),
    };
  });

const row = (name) => [name, 's-btn', 'button', 'Turn back on'];

describe('the off banner and list', () => {
  test('each record draws its banner and lists; names are asked only when a program is off', async () => {
    const settings = await openSettings();
    try {
      const cases = [
        [{ paused: false, excludedApps: [] }, [],
          { off: false, warn: false, paused: false, apps: false, title: '', none: true, banner: [], list: [] }],
        [{ paused: true, excludedApps: [] }, [],
          { off: true, warn: true, paused: true, apps: false, title: '', none: true, banner: [], list: [] }],
        // spotify has no familiar name: its own name, shown with a capital.
        [{ paused: false, excludedApps: ['notepad', 'winword', 'spotify'] }, [['notepad', 'winword', 'spotify']],
          { off: true, warn: false, paused: false, apps: true, title: 'Corvanth is off in 3 apps:', none: false,
            banner: [row('Notepad'), row('Word'), row('Spotify')], list: [row('Notepad'), row('Word'), row('Spotify')] }],
        // Drawn again, the rows are replaced, not added.
        [{ paused: true, excludedApps: ['my tool'] }, [['my tool']],
          { off: true, warn: true, paused: true, apps: true, title: 'Corvanth is off in one app:', none: false,
            banner: [row('My Tool')], list: [row('My Tool')] }],
        [{ paused: false, excludedApps: [] }, [],
          { off: false, warn: false, paused: false, apps: false, title: '', none: true, banner: [], list: [] }],
      ];
      for (const [record, asked, expected] of cases) {
        await settings.page.evaluate(() => (window.__asked = []));
        await settings.page.evaluate((r) => window.__render(r), record);
        assert.deepEqual(await drawn(settings.page), expected, JSON.stringify(record));
        assert.deepEqual(await settings.page.evaluate(() => window.__asked), asked, JSON.stringify(record));
      }
      assert.deepEqual(settings.errors, []);
    } finally {
      await settings.close();
    }
  });

  test('"Turn back on" saves the record without exactly that program, the rest untouched', async () => {
    const settings = await openSettings();
    try {
      const record = { paused: true, excludedApps: ['notepad', 'Notepad', 'winword', 'notepad'], suggestOffAfter: 3 };
      await settings.page.evaluate((r) => window.__render(r), record);
      await settings.page.click('#excluded li:nth-child(1) button');
      await settings.page.click('#off-app-list li:nth-child(3) button');
      assert.deepEqual(await settings.page.evaluate(() => window.__saved), [
        { paused: true, excludedApps: ['Notepad', 'winword'], suggestOffAfter: 3 },
        { paused: true, excludedApps: ['notepad', 'Notepad', 'notepad'], suggestOffAfter: 3 },
      ]);
    } finally {
      await settings.close();
    }
  });

  test('names that arrive for a record no longer the latest draw nothing; names that fail leave the programs\' own', async () => {
    const settings = await openSettings();
    try {
      await settings.page.evaluate(() => window.__render({ paused: false, excludedApps: ['notepad'] }));
      const before = await drawn(settings.page);
      await settings.page.evaluate(() => (window.__latest = false));
      await settings.page.evaluate(() => window.__render({ paused: true, excludedApps: ['winword', 'notepad'] }));
      assert.deepEqual(await drawn(settings.page), before);

      await settings.page.evaluate(() => {
        window.__latest = true;
        window.__namesFail = true;
      });
      await settings.page.evaluate(() => window.__render({ paused: false, excludedApps: ['winword'] }));
      const after = await drawn(settings.page);
      assert.deepEqual([after.title, after.list], ['Corvanth is off in one app:', [row('Winword')]]);
      assert.deepEqual(settings.errors, []);
    } finally {
      await settings.close();
    }
  });
});
