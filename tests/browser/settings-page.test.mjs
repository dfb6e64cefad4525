// The settings window's page (index.html and its scripts) in Chromium with
// the native side faked: navigation, the save state, what a redraw may not
// touch, saves that never lose the last change, the account card through a
// sign-in, the activity list, names from other programs set as text, the
// history choices and the shortcut editor's recording.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';
import { openWithFakeNative, waitForCalls } from './fake-native.mjs';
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

const RECORD = {
  mode: 'iconOnSelection', minChars: 2, delayMs: 300, hideAfterMs: 3000, suggestOffAfter: 3, excludedApps: [],
  paused: false, askFrontTicked: false,
  shortcuts: { read: 'Ctrl+Alt+S', ask: 'Ctrl+Alt+A', grab: 'Ctrl+Alt+G', keptAfterWarning: [] },
};
const SIGNED_OUT = { signedIn: false, busy: false, email: null, message: null, link: null };
const ROWS = ['read', 'ask', 'grab'].map((purpose, i) => ({ purpose, keys: ['Ctrl', 'Alt', 'SAG'[i]], isDefault: true, problem: null }));
const BASE = {
  get_settings: { settings: RECORD, firstLaunch: false },
  get_account: SIGNED_OUT,
  plan_status: { signedIn: false, plan: null, credits: null, creditsTotal: null },
  privacy_notice: { signedIn: false, notice: null, problem: null },
  voice_catalog: { signedIn: false, voices: null, premium: false, problem: null },
  history_choices: { signedIn: false, consents: null, limits: null, problem: null },
  shortcut_list: ROWS,
  update_status: { version: '0.4.0', message: '', ready: false, busy: false, canCheck: true, required: null },
};

async function openSettings({ hash = '', answers = {}, clock = false, locale, timezoneId, native } = {}) {
  const settings = await openWithFakeNative(browser, server.origin, `/index.html${hash}`, {
    answers: { ...BASE, ...answers }, clock, viewport: { width: 1000, height: 800 }, locale, timezoneId, native,
  });
  await settings.page.waitForSelector('html[data-ready]', { state: 'attached', timeout: 10000 });
  // The fake clock runs on its own until paused; from here only the test moves it.
  if (clock) await settings.page.clock.pauseAt(await settings.page.evaluate(() => Date.now() + 200));
  return settings;
}

const emit = (page, event, payload) => page.evaluate(([e, p]) => window.__corvanthEmit(e, p), [event, payload]);
const answer = (page, name, value) => page.evaluate(([n, v]) => { window.__answers[n] = v; }, [name, value]);
const read = (page, fn, arg) => page.evaluate(fn, arg);
const textOf = (page, id) => read(page, (i) => document.getElementById(i).textContent, id);
const isShown = (page, id) => read(page, (i) => !document.getElementById(i).hidden, id);
const calls = (settings, name) => settings.commands(name);
// Lets the page's promise callbacks run; works under the fake clock too.
const flush = (page) => page.evaluate(async () => { for (let i = 0; i < 50; i += 1) await Promise.resolve(); });

describe('frame', () => {
  test('the fragment picks the section, Up and Down wrap, dependent rows follow their switch', async () => {
    const settings = await openSettings({ hash: '#ai' });
    const { page } = settings;
    try {
      const current = () => read(page, () => [document.querySelector('[data-section]:not([hidden])').dataset.section,
        document.querySelector('[aria-current="page"]').dataset.nav, location.hash]);
      assert.deepEqual(await current(), ['ai', 'ai', '#ai']);
      await page.evaluate(() => { location.hash = '#nowhere'; });
      await page.waitForFunction(() => location.hash === '#account');
      assert.deepEqual(await current(), ['account', 'account', '#account']);
      await page.focus('[data-nav="account"]');
      await page.keyboard.press('ArrowUp');
      assert.deepEqual(await current(), ['about', 'about', '#about']);
      await page.keyboard.press('ArrowDown');
      assert.deepEqual(await current(), ['account', 'account', '#account']);

      await page.click('[data-nav="ai"]');
      const dimmed = () => read(page, () => [...document.querySelectorAll('[data-parent]')].filter((row) => row.inert && row.classList.contains('s-off')).map((row) => row.dataset.parent));
      assert.deepEqual(await dimmed(), []);
      await page.click('label[for="llmEnabled"]');
      assert.deepEqual(await dimmed(), ['llmEnabled', 'llmEnabled', 'llmEnabled']);
      await page.click('label[for="askEnabled"]');
      assert.deepEqual(await dimmed(), ['llmEnabled', 'llmEnabled', 'llmEnabled', 'askEnabled', 'askEnabled', 'askEnabled']);
      assert.deepEqual(settings.errors, []);
    } finally {
      await settings.close();
    }
  });

  test('the app settings drawn from a record; a value no option has leaves the select without a choice', async () => {
    const record = { ...RECORD, mode: 'hotkeyOnly', delayMs: 450, paused: true, askFrontTicked: true };
    const settings = await openSettings({ hash: '#selection', answers: { get_settings: { settings: record, firstLaunch: false } } });
    const { page } = settings;
    try {
      const drawn = await read(page, () => ({
        mode: document.querySelector('input[name="mode"]:checked')?.value,
        delay: document.getElementById('delayMs').selectedIndex,
        timing: document.getElementById('timing').hidden,
        status: [document.getElementById('status').textContent, document.getElementById('status').dataset.state],
        paused: document.getElementById('paused').checked,
        front: document.getElementById('askFrontTicked').checked,
      }));
      assert.deepEqual(drawn, { mode: 'hotkeyOnly', delay: -1, timing: true, status: ['Paused', 'off'], paused: true, front: true });
      await emit(page, 'settings', RECORD);
      await page.selectOption('#delayMs', '600');
      await waitForCalls(page, 'save_settings', 1);
      const [saved] = await calls(settings, 'save_settings');
      assert.deepEqual(saved.args.settings, { ...RECORD, delayMs: 600 });
    } finally {
      await settings.close();
    }
  });
});

describe('saving', () => {
  test('the save state: saving, saved, then idle after 1800 ms; a failure keeps the person\'s choice', async () => {
    const settings = await openSettings({ hash: '#reading', clock: true, answers: { save_player_preferences: { hold: true } } });
    const { page } = settings;
    try {
      await page.click('label[for="autoReadResults"]');
      await flush(page);
      assert.equal(await textOf(page, 'saved'), 'Saving…');
      await page.evaluate(() => window.__release('save_player_preferences', null));
      await flush(page);
      assert.equal(await textOf(page, 'saved'), 'Saved');
      await page.clock.runFor(1799);
      assert.equal(await textOf(page, 'saved'), 'Saved');
      await page.clock.runFor(1);
      assert.equal(await textOf(page, 'saved'), 'All changes saved');

      await answer(page, 'save_player_preferences', { err: 'invalid args `preferences` for command `save_player_preferences`: too big' });
      const before = await read(page, () => document.getElementById('listenPlayerEnabled').checked);
      await page.click('label[for="listenPlayerEnabled"]');
      await flush(page);
      assert.equal(await textOf(page, 'saved'), "Couldn't save. Your changes are still here.");
      await page.clock.runFor(5000);
      assert.equal(await textOf(page, 'saved'), "Couldn't save. Your changes are still here.");
      assert.equal(await read(page, () => document.getElementById('listenPlayerEnabled').checked), !before);
      // Each save sends only what changed here, to be laid over the stored
      // preferences; nothing is rolled back, and a failed change goes again
      // with the next save.
      await answer(page, 'save_player_preferences', null);
      await page.click('label[for="autoReadResults"]');
      await flush(page);
      const sent = (await calls(settings, 'save_player_preferences')).map((c) => c.args);
      assert.deepEqual(sent, [
        { preferences: { autoReadResults: true }, merge: true },
        { preferences: { listenPlayerEnabled: !before }, merge: true },
        { preferences: { listenPlayerEnabled: !before, autoReadResults: false }, merge: true },
      ]);
    } finally {
      await settings.close();
    }
  });

  test('typing saves 900 ms after the last key, trimmed; a range saves once, on release', async () => {
    const settings = await openSettings({ hash: '#ai', clock: true });
    const { page } = settings;
    try {
      await page.fill('#translateTarget', '  Fren');
      await page.clock.runFor(500);
      await page.type('#translateTarget', 'ch ');
      await page.clock.runFor(899);
      await flush(page);
      assert.equal((await calls(settings, 'save_player_preferences')).length, 0);
      await page.clock.runFor(1);
      await flush(page);
      const typed = await calls(settings, 'save_player_preferences');
      assert.deepEqual(typed.map((c) => c.args.preferences.translateTarget), ['French']);

      await page.click('[data-nav="reading"]');
      await page.evaluate(() => {
        const range = document.getElementById('speed');
        for (const value of ['0.9', '0.85', '1.15']) {
          range.value = value;
          range.dispatchEvent(new Event('input', { bubbles: true }));
        }
      });
      assert.equal(await read(page, () => document.querySelector('output[for="speed"]').textContent), '1.15×');
      await flush(page);
      assert.equal((await calls(settings, 'save_player_preferences')).length, 1);
      await page.evaluate(() => document.getElementById('speed').dispatchEvent(new Event('change', { bubbles: true })));
      await flush(page);
      const all = await calls(settings, 'save_player_preferences');
      assert.deepEqual(all.map((c) => c.args.preferences), [{ translateTarget: 'French' }, { speed: 1.15 }]);
    } finally {
      await settings.close();
    }
  });

  test('a redraw leaves the focused control alone', async () => {
    const settings = await openSettings({ hash: '#ai' });
    const { page } = settings;
    try {
      await page.click('#translateTarget');
      await page.keyboard.type('Ger');
      await answer(page, 'player_preferences', { translateTarget: 'Spanish', descriptionLanguage: 'Arabic', theme: 'dark' });
      await emit(page, 'player:preferences', null);
      await page.waitForFunction(() => document.getElementById('descriptionLanguage').value === 'Arabic');
      assert.match(await read(page, () => document.getElementById('translateTarget').value), /Ger$/);
      assert.equal(await read(page, () => document.documentElement.dataset.theme), 'dark');
    } finally {
      await settings.close();
    }
  });

  test('the player and this page change different preferences 10 ms apart: each keeps the other\'s', async () => {
    // player.json as the native side keeps it: a merged save lays its keys
    // over the stored ones; every save tells the player page and the other
    // windows.
    let stored = { playbackRate: 1.5, theme: 'system', volume: 0.5 };
    const pages = {};
    const native = (label) => ({
      names: ['player_preferences', 'save_player_preferences'],
      async call(name, args) {
        if (name === 'player_preferences') return stored;
        stored = args.merge === true ? { ...stored, ...args.preferences } : { ...args.preferences };
        for (const [other, page] of Object.entries(pages)) {
          if (other === 'player' || other !== label) page.evaluate(() => window.__corvanthEmit('player:preferences', null)).catch(() => {});
        }
        return null;
      },
    });
    const settings = await openSettings({ hash: '#general', native: native('settings') });
    const player = await openWithFakeNative(browser, server.origin, '/player.html', {
      native: native('player'),
      answers: { api_access: { apiUrl: 'http://127.0.0.1:1', token: null, version: '1.0.7', platform: 'windows' } },
    });
    pages.settings = settings.page;
    pages.player = player.page;
    try {
      for (const [order, rate, theme] of [['the player first', 1, 'dark'], ['this page first', 0.75, 'light']]) {
        const setRate = () => player.page.evaluate((r) => new Promise((resolve) => KeltoHost.send({ type: 'KELTO_SET_PLAYBACK_RATE', rate: r }, resolve)), rate);
        const setTheme = () => settings.page.click(`label:has(> input[name="theme"][value="${theme}"])`);
        const [first, second] = order === 'the player first' ? [setRate, setTheme] : [setTheme, setRate];
        const one = first();
        await new Promise((resolve) => setTimeout(resolve, 10));
        await Promise.all([one, second()]);
        await waitForCalls(settings.page, 'save_player_preferences', order === 'the player first' ? 1 : 2);
        await flush(settings.page);
        assert.deepEqual(stored, { playbackRate: rate, theme, volume: 0.5 }, order);
      }
      // The settings page shows the rate the player chose.
      await settings.page.click('[data-nav="reading"]');
      await settings.page.waitForFunction(() => document.querySelector('output[for="playbackRate"]').textContent === '0.75×');
      assert.deepEqual(player.errors, []);
    } finally {
      await player.close();
      await settings.close();
    }
  });

  test('changes 10 ms apart: the last save_settings carries every one, whatever the answers do', async () => {
    for (const hold of [false, true]) {
      const settings = await openSettings({ hash: '#selection', answers: hold ? { save_settings: { hold: true } } : {} });
      const { page } = settings;
      try {
        await page.evaluate(async () => {
          const pick = (id, value) => {
            const select = document.getElementById(id);
            select.value = value;
            select.dispatchEvent(new Event('change', { bubbles: true }));
          };
          const steps = [() => pick('delayMs', '150'), () => pick('minChars', '4'), () => document.getElementById('paused').click(),
            () => pick('hideAfterMs', '0'), () => pick('delayMs', '600')];
          for (const step of steps) {
            step();
            await new Promise((resolve) => setTimeout(resolve, 10));
          }
        });
        if (hold) {
          // The native side answers each in turn and sends the record it
          // applied, possibly after later changes were made.
          for (let round = 0; round < 5; round += 1) {
            const held = await page.evaluate(() => (window.__held.save_settings || []).length);
            if (held === 0) break;
            const sent = (await calls(settings, 'save_settings')).at(-1).args.settings;
            await emit(page, 'settings', sent);
            await page.evaluate((record) => window.__release('save_settings', record), sent);
            await flush(page);
          }
        }
        await flush(page);
        const last = (await calls(settings, 'save_settings')).at(-1).args.settings;
        assert.deepEqual(last, { ...RECORD, delayMs: 600, minChars: 4, paused: true, hideAfterMs: 0 }, `hold ${hold}`);
        if (hold) assert.ok((await calls(settings, 'save_settings')).length <= 3, 'changes made during a save go together');
      } finally {
        await settings.close();
      }
    }
  });
  test('settings.json not written: the line shows failed and the choice, in force, stays, whichever of the event and the answer comes first', async () => {
    const FAILED = "Couldn't save. Your changes are still here.";
    const NOT_SAVED = "Your choices couldn't be saved: Is a directory (os error 21)";
    const paused = { ...RECORD, paused: true };
    for (const eventFirst of [true, false]) {
      const settings = await openSettings({ hash: '#general', clock: true, answers: { save_settings: { hold: true } } });
      const { page } = settings;
      const shown = () => read(page, () => [document.getElementById('paused').checked, document.getElementById('status').textContent]);
      try {
        await page.click('label[for="paused"]');
        await flush(page);
        assert.deepEqual((await calls(settings, 'save_settings'))[0].args.settings, paused);
        // The native side applies the record, sends it, then refuses the save.
        if (eventFirst) await emit(page, 'settings', paused);
        await page.evaluate((err) => window.__release('save_settings', { err }), NOT_SAVED);
        await flush(page);
        await page.clock.runFor(5000);
        assert.equal(await textOf(page, 'saved'), FAILED, `event first ${eventFirst}`);
        assert.equal((await shown())[0], true, 'the switch keeps the choice');

        // The next save carries the pause, which is in force, even before its
        // event came; written, it shows saved.
        await page.evaluate(() => {
          const select = document.getElementById('minChars');
          select.value = '4';
          select.dispatchEvent(new Event('change', { bubbles: true }));
        });
        await flush(page);
        const next = { ...paused, minChars: 4 };
        assert.deepEqual((await calls(settings, 'save_settings'))[1].args.settings, next, `event first ${eventFirst}`);
        if (!eventFirst) await emit(page, 'settings', paused);
        assert.deepEqual(await shown(), [true, 'Paused']);
        await emit(page, 'settings', next);
        await page.evaluate((record) => window.__release('save_settings', record), next);
        await flush(page);
        assert.equal(await textOf(page, 'saved'), 'Saved');
        assert.deepEqual(await shown(), [true, 'Paused']);
        assert.deepEqual(settings.errors, []);
      } finally {
        await settings.close();
      }
    }
  });
});

describe('the custom-action and single-key editors', () => {
  const keyRows = (page) => read(page, () => [...document.querySelectorAll('#hotkeys-list input[data-action]')]
    .map((box) => [box.getAttribute('aria-label').replace('Shortcut key for ', ''), box.value]));
  const lastSaved = async (settings, count) => {
    await waitForCalls(settings.page, 'save_player_preferences', count);
    return (await calls(settings, 'save_player_preferences')).at(-1).args.preferences;
  };
  const keyBox = (label) => `[aria-label="Shortcut key for ${label}"]`;

  test('twelve rows at most, Remove, a name gives a key row, ids kept or made', async () => {
    const stored = Array.from({ length: 13 }, (_, i) => ({ id: `a${i}`, label: `Act ${i}`, prompt: 'Do {{selection}}', scope: 'word' }));
    stored[0].scope = 'everywhere';
    const settings = await openSettings({ hash: '#ai', answers: { player_preferences: { llmCustomActions: stored, actionHotkeys: { a4: 'x' } } } });
    const { page } = settings;
    try {
      const rows = () => read(page, () => [...document.querySelectorAll('#custom-action-list .s-action')].map((row) => ({
        id: row.dataset.id, label: row.querySelector('[data-field="label"]').value, scope: row.querySelector('[data-field="scope"]').value,
      })));
      const editor = () => read(page, () => ({ add: !document.getElementById('add-custom-action').disabled, empty: !document.getElementById('custom-action-empty').hidden }));
      const shown = await rows();
      assert.equal(shown.length, 12);
      assert.deepEqual(await editor(), { add: false, empty: false });
      assert.deepEqual(shown.map((row) => row.id), stored.slice(0, 12).map((action) => action.id));
      assert.equal(shown[0].scope, 'passage', 'an unknown scope shows as passage');
      assert.deepEqual((await keyRows(page)).slice(6, 11), [['Act 0', ''], ['Act 1', ''], ['Act 2', ''], ['Act 3', ''], ['Act 4', 'x']]);

      await page.click('#custom-action-list .s-action:nth-child(4) .s-remove');
      assert.deepEqual(await editor(), { add: true, empty: false });
      assert.equal((await keyRows(page)).some(([label]) => label === 'Act 3'), false, 'its key row went');
      const afterRemove = await lastSaved(settings, 1);
      assert.deepEqual(Object.keys(afterRemove).sort(), ['actionHotkeys', 'llmCustomActions']);
      assert.deepEqual(afterRemove.llmCustomActions.map((a) => a.label), shown.filter((row) => row.label !== 'Act 3').map((row) => row.label));
      assert.equal(afterRemove.llmCustomActions[0].scope, 'passage');
      assert.equal(afterRemove.actionHotkeys.a4, 'x', 'a key stays with its row');

      // A new row: focused, no key row until it has a name that is not blank.
      await page.click('#add-custom-action');
      assert.deepEqual(await editor(), { add: false, empty: false });
      assert.equal(await read(page, () => document.activeElement.getAttribute('aria-label')), 'Custom action name');
      const before = (await keyRows(page)).length;
      await page.keyboard.type('   ');
      assert.equal((await keyRows(page)).length, before, 'a blank name has no key row');
      await page.keyboard.type('Shorten');
      assert.deepEqual((await keyRows(page)).at(-1), ['Shorten', '']);
      await page.fill('#custom-action-list .s-action:last-child [data-field="prompt"]', 'Shorter: {{selection}}');
      await page.fill(keyBox('Shorten'), 'Z');
      const made = (await rows()).at(-1).id;
      assert.match(made, /^custom-[0-9a-z]+-1-[0-9a-f]{8}$/, 'the first id this page made');
      await page.waitForFunction((id) => window.__commands.filter((c) => c.name === 'save_player_preferences').at(-1)?.args.preferences.actionHotkeys?.[id] === 'z', made);
      const added = (await calls(settings, 'save_player_preferences')).at(-1).args.preferences;
      assert.deepEqual(added.llmCustomActions.at(-1), { id: made, label: 'Shorten', prompt: 'Shorter: {{selection}}', scope: 'passage' });
      assert.equal(added.actionHotkeys[made], 'z');
    } finally {
      await settings.close();
    }
  });

  test('keys: one per action, a clash leaves the box empty, a built-in turned off drops its row', async () => {
    const settings = await openSettings({ hash: '#ai' });
    const { page } = settings;
    try {
      assert.deepEqual(await keyRows(page), [['Listen (read aloud)', 'l'], ['Ask AI', 'a'], ['Summarize', 's'], ['Translate', 't'], ['Explain', 'e'], ['Fix writing', 'f']]);
      await page.fill(keyBox('Listen (read aloud)'), 'A');
      assert.equal(await page.inputValue(keyBox('Listen (read aloud)')), '', 'Ask AI holds a');
      await page.fill(keyBox('Listen (read aloud)'), 'Q');
      await page.fill(keyBox('Explain'), 'q');
      await page.fill(keyBox('Fix writing'), '%');
      assert.deepEqual((await keyRows(page)).map(([, key]) => key), ['q', 'a', 's', 't', '', '']);
      assert.deepEqual((await lastSaved(settings, 1)).actionHotkeys, { listen: 'q', ask: 'a', summarize: 's', translate: 't' });

      // Translate off: its key row goes at once; the keys saved lose it at the next edit.
      await page.click('label:has(> #action-translate)');
      assert.equal((await keyRows(page)).some(([label]) => label === 'Translate'), false);
      assert.deepEqual(await lastSaved(settings, 2), { llmActions: { summarize: true, translate: false, explain: true, correct: true } });
      await page.fill(keyBox('Fix writing'), 'w');
      assert.deepEqual((await lastSaved(settings, 3)).actionHotkeys, { listen: 'q', ask: 'a', summarize: 's', correct: 'w' });
      // On again: the key it had comes back with its row.
      await page.click('label:has(> #action-translate)');
      assert.deepEqual((await keyRows(page)).find(([label]) => label === 'Translate'), ['Translate', 't']);
    } finally {
      await settings.close();
    }
  });
});

describe('banners, activity and names from other programs', () => {
  test('the pause switch stays under the pointer when the paused banner comes and goes', async () => {
    const settings = await openSettings({ hash: '#general' });
    const { page } = settings;
    try {
      const at = () => read(page, () => document.getElementById('paused').getBoundingClientRect().top);
      // The main area scrolls by whole pixels.
      const near = (a, b) => Math.abs(a - b) <= 1;
      const top = await at();
      await page.click('label[for="paused"]');
      await waitForCalls(page, 'save_settings', 1);
      await emit(page, 'settings', { ...RECORD, paused: true });
      assert.equal(await isShown(page, 'off'), true);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.ok(near(await at(), top), `paused: ${await at()} against ${top}`);
      await page.click('label[for="paused"]');
      await waitForCalls(page, 'save_settings', 2);
      await emit(page, 'settings', RECORD);
      assert.equal(await isShown(page, 'off'), false);
      await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
      assert.ok(near(await at(), top), `on again: ${await at()} against ${top}`);
      assert.deepEqual(await calls(settings, 'report_error'), [], 'no error in the page (a resize loop included)');
    } finally {
      await settings.close();
    }
  });

  test('the welcome shows on the first launch only and goes with its choice', async () => {
    for (const firstLaunch of [true, false]) {
      const settings = await openSettings({ answers: { get_settings: { settings: RECORD, firstLaunch } } });
      const { page } = settings;
      try {
        assert.equal(await isShown(page, 'welcome'), firstLaunch);
        if (firstLaunch) {
          await page.click('#welcome [data-mode="hotkeyOnly"]');
          await waitForCalls(page, 'save_settings', 1);
          assert.equal((await calls(settings, 'save_settings'))[0].args.settings.mode, 'hotkeyOnly');
          await emit(page, 'settings', { ...RECORD, mode: 'hotkeyOnly' });
          assert.equal(await isShown(page, 'welcome'), false);
        }
      } finally {
        await settings.close();
      }
    }
  });

  test('at most 40 activity lines; a hostile program name is text everywhere it shows', async () => {
    const hostile = '<img src=x onerror="window.__pwned = 1">';
    const settings = await openSettings({ hash: '#about', answers: { app_names: [hostile] } });
    const { page } = settings;
    try {
      await page.evaluate((name) => {
        for (let i = 0; i < 41; i += 1) window.__corvanthEmit('activity', { shown: i === 40, app: i === 0 ? name : '', message: `line ${i}` });
      }, hostile);
      const lines = await read(page, () => [...document.querySelectorAll('#activity-list li')].map((li) => li.lastChild.textContent));
      assert.equal(lines.length, 40);
      assert.equal(lines[0], 'line 40');
      assert.equal(lines.at(-1), 'line 1');
      assert.equal(await isShown(page, 'activity-empty'), false);

      await emit(page, 'suggest-off', { name: hostile, program: 'EVIL' });
      assert.equal(await textOf(page, 'suggestApp'), hostile);
      await emit(page, 'settings', { ...RECORD, excludedApps: ['evil'] });
      await page.waitForFunction(() => document.querySelectorAll('#excluded li').length === 1);
      assert.equal(await read(page, () => document.querySelector('#excluded li .s-grow').textContent), hostile);
      await emit(page, 'activity', { shown: false, app: hostile, message: 'done' });
      assert.equal(await read(page, () => document.querySelector('#activity-list li .app').textContent), `${hostile}: `);
      await page.waitForTimeout(50);
      assert.deepEqual(await read(page, () => [document.querySelectorAll('img').length, window.__pwned ?? null]), [0, null]);

      await page.click('#suggestYes');
      await waitForCalls(page, 'save_settings', 1);
      assert.deepEqual((await calls(settings, 'save_settings'))[0].args.settings.excludedApps, ['evil']);
    } finally {
      await settings.close();
    }
  });

  test('the Results group shows for the "windows" platform that api_access names, and hides for another', async () => {
    for (const [platform, shown] of [['windows', true], ['linux', false]]) {
      const settings = await openSettings({ hash: '#ai', answers: { api_access: { apiUrl: 'http://127.0.0.1:1', token: null, version: '1.0.7', platform } } });
      try {
        assert.equal(await isShown(settings.page, 'results'), shown, platform);
        assert.equal((await calls(settings, 'api_access')).length, 1);
      } finally {
        await settings.close();
      }
    }
  });

  test('an activity line\'s time is written as the locale writes a time, 12-hour where it is, and fits its column', async () => {
    const at = Date.UTC(2026, 0, 2, 15, 4, 5);
    for (const [locale, written] of [['en-US', /^03:04:05\sPM$/], ['en-GB', /^15:04:05$/], ['de-DE', /^15:04:05$/]]) {
      const settings = await openSettings({ hash: '#about', locale, timezoneId: 'UTC' });
      const { page } = settings;
      try {
        await emit(page, 'activity', { shown: true, app: '', message: 'Shown.', at });
        const time = await read(page, () => {
          const node = document.querySelector('#activity-list li time');
          return { text: node.textContent, fits: node.scrollWidth <= node.clientWidth };
        });
        assert.match(time.text, written, locale);
        assert.equal(time.fits, true, `${locale}: ${time.text} fits its column`);
      } finally {
        await settings.close();
      }
    }
  });
});

describe('account', () => {
  test('Sign in: busy at once, each step and refusal on the card, then the e-mail and the plan', async () => {
    const settings = await openSettings({ hash: '#general' });
    const { page } = settings;
    try {
      const card = () => read(page, () => ({
        text: document.getElementById('accountText').textContent,
        message: document.getElementById('accountMessage').hidden ? null : document.getElementById('accountMessage').textContent,
        signIn: document.getElementById('signIn').hidden ? null : [document.getElementById('signIn').textContent, document.getElementById('signIn').disabled],
        signOut: !document.getElementById('signOut').hidden,
        copyLink: !document.getElementById('copyLink').hidden,
        plan: document.getElementById('accountPlan').hidden ? null : document.getElementById('accountPlan').textContent,
      }));
      // The set-up banner's button signs in too, and brings the card into
      // view; there the card's button is the one sign-in button shown.
      const signInButtons = () => read(page, () => [...document.querySelectorAll('button')]
        .filter((button) => button.textContent === 'Sign in with your browser' && button.getClientRects().length > 0).map((button) => button.id));
      await page.waitForFunction(() => !document.getElementById('setup-banner').hidden);
      assert.deepEqual(await signInButtons(), ['setup-banner-button']);
      await page.click('#setup-banner-button');
      await waitForCalls(page, 'open_setup', 1);
      assert.equal(await read(page, () => location.hash), '#account');
      assert.deepEqual(await signInButtons(), ['signIn']);

      await page.click('#signIn');
      assert.deepEqual(await card(), { text: "You're not signed in.", message: null, signIn: ['Waiting for your browser…', true], signOut: false, copyLink: false, plan: null });
      await emit(page, 'account', { signedIn: false, busy: true, email: null, message: 'Finish signing in in your browser.', link: 'http://127.0.0.1:8080/oauth/authorize?x=1' });
      assert.deepEqual(await card(), { text: "You're not signed in.", message: 'Finish signing in in your browser.', signIn: ['Waiting for your browser…', true], signOut: false, copyLink: true, plan: null });
      const taken = 'Another sign-in is already waiting in your browser. Finish it or close it first.';
      await emit(page, 'account', { signedIn: false, busy: false, email: null, message: taken, link: null });
      assert.deepEqual(await card(), { text: "You're not signed in.", message: taken, signIn: ['Sign in with your browser', false], signOut: false, copyLink: false, plan: null });

      await answer(page, 'plan_status', { signedIn: true, plan: { code: 'dev', name: 'Development' }, credits: 1240, creditsTotal: 1500 });
      await emit(page, 'account', { signedIn: true, busy: false, email: 'dev@corvanth.test', message: null, link: null });
      await page.waitForFunction(() => !document.getElementById('accountPlan').hidden);
      assert.deepEqual(await card(), { text: 'dev@corvanth.test', message: null, signIn: null, signOut: true, copyLink: false, plan: 'Development · 1,240 of 1,500 credits' });
      assert.equal(await read(page, () => document.querySelector('#accountMeter > span').style.width), '82.67%');
      // "Plan & credits ↗" that no program on the desktop opened: the card says so, with the address.
      await page.click('#planButton');
      assert.deepEqual((await calls(settings, 'open_page')).map((c) => c.args), [{ page: 'billing' }]);
      await emit(page, 'page_unopened', { page: 'privacy', address: 'http://127.0.0.1:8080/privacy' });
      assert.equal((await card()).message, null);
      await emit(page, 'page_unopened', { page: 'billing', address: 'http://127.0.0.1:8080/dashboard/billing?from=desktop' });
      assert.equal((await card()).message, "Your browser didn't open. Open this address in it: http://127.0.0.1:8080/dashboard/billing?from=desktop");
      for (const name of ['privacy_notice', 'history_choices', 'voice_catalog']) assert.ok((await calls(settings, name)).length >= 2, name);

      await answer(page, 'plan_status', BASE.plan_status);
      await answer(page, 'sign_in', { err: 'Command sign_in not found' });
      await emit(page, 'account', SIGNED_OUT);
      await page.click('#signIn');
      await page.waitForFunction(() => !document.getElementById('accountMessage').hidden);
      assert.deepEqual(await card(), { text: "You're not signed in.", message: 'Command sign_in not found', signIn: ['Sign in with your browser', false], signOut: false, copyLink: false, plan: null });
    } finally {
      await settings.close();
    }
  });

  // The start-up restore that could not reach the service says so in an
  // "account" event, which may come while the page still waits for its
  // get_account answer; that answer carries no message and must not hide it.
  test('an account event heard while the page loads outlives the get_account answer it came before', async () => {
    const unreachable = "Corvanth couldn't reach the sign-in service. Check your connection and try again.";
    const settings = await openWithFakeNative(browser, server.origin, '/index.html#account', {
      answers: { ...BASE, get_account: { hold: true } }, viewport: { width: 1000, height: 800 },
    });
    const { page } = settings;
    try {
      await waitForCalls(page, 'get_account', 1);
      await emit(page, 'account', { ...SIGNED_OUT, message: unreachable });
      await page.evaluate((status) => window.__release('get_account', status), SIGNED_OUT);
      await page.waitForSelector('html[data-ready]', { state: 'attached', timeout: 10000 });
      assert.deepEqual([await isShown(page, 'accountMessage'), await textOf(page, 'accountMessage')], [true, unreachable]);
      assert.equal(await textOf(page, 'accountText'), "You're not signed in.");
      // Later events still redraw the card.
      await emit(page, 'account', { signedIn: true, busy: false, email: 'dev@corvanth.test', message: null, link: null });
      assert.deepEqual([await isShown(page, 'accountMessage'), await textOf(page, 'accountText')], [false, 'dev@corvanth.test']);
    } finally {
      await settings.close();
    }
  });

  test('voices and history: signed out or signed in; the window title is never granted without the app', async () => {
    const consents = { version: 1, categories: [{ category: 'app_context', granted: true }, { category: 'app_window_title', granted: true }], retentionDays: 30 };
    const settings = await openSettings({
      hash: '#privacy',
      answers: {
        player_preferences: { voiceId: 'savedVoice0001', voiceName: 'Old friend' },
        history_choices: { signedIn: true, consents, limits: { planName: 'Dev', retentionChoices: [30, 90], effectiveRetentionDays: 30, keepsMedia: false, grace: null }, problem: null },
      },
    });
    const { page } = settings;
    try {
      const voices = await read(page, () => [document.getElementById('voice').disabled, [...document.getElementById('voice').options].map((o) => o.textContent)]);
      assert.deepEqual(voices, [true, ['Sign in to choose a voice', 'Old friend (current)']]);
      assert.equal(await read(page, () => document.getElementById('voice').value), 'savedVoice0001');
      assert.equal(await isShown(page, 'history-consents'), true);
      assert.equal(await read(page, () => document.getElementById('history-app_window_title').checked), true);
      await answer(page, 'save_history_choices', { signedIn: true, consents: { ...consents, categories: [] }, limits: null, problem: null });
      await page.click('label[for="history-app_context"]');
      await waitForCalls(page, 'save_history_choices', 1);
      const body = (await calls(settings, 'save_history_choices'))[0].args.body;
      const granted = Object.fromEntries(body.choices.map((c) => [c.category, c.granted]));
      assert.deepEqual([granted.app_context, granted.app_window_title, body.version, body.retentionDays], [false, false, 1, 30]);
      assert.equal(body.choices.length, 9);
    } finally {
      await settings.close();
    }
  });
});

describe('updates', () => {
  test('About shows what update_status answers, a check\'s answer, the "updates" event and the required banner', async () => {
    const settings = await openSettings({ hash: '#about' });
    const { page } = settings;
    try {
      const about = () => read(page, () => ({
        version: document.getElementById('version').textContent,
        message: document.getElementById('update-message').hidden ? null : document.getElementById('update-message').textContent,
        check: document.getElementById('check-updates').hidden ? null : document.getElementById('check-updates').disabled,
        install: !document.getElementById('install-update').hidden,
        required: document.getElementById('required-banner').hidden ? null
          : [document.getElementById('required-title').textContent, document.getElementById('required-button').textContent],
      }));
      assert.deepEqual(await about(), { version: 'Version 0.4.0', message: null, check: false, install: false, required: null });

      await answer(page, 'check_for_updates', { ...BASE.update_status, message: "You're up to date." });
      await page.click('#check-updates');
      await page.waitForFunction(() => !document.getElementById('update-message').hidden);
      assert.deepEqual(await about(), { version: 'Version 0.4.0', message: "You're up to date.", check: false, install: false, required: null });
      // A failed check keeps what was shown and lets the person try again.
      await answer(page, 'check_for_updates', { err: 'offline' });
      await page.click('#check-updates');
      await waitForCalls(page, 'check_for_updates', 2);
      await flush(page);
      assert.deepEqual(await about(), { version: 'Version 0.4.0', message: "You're up to date.", check: false, install: false, required: null });

      await emit(page, 'updates', { ...BASE.update_status, message: 'Version 0.5.0 is ready.', ready: true });
      assert.deepEqual(await about(), { version: 'Version 0.4.0', message: 'Version 0.5.0 is ready.', check: null, install: true, required: null });
      await page.click('#install-update');
      await waitForCalls(page, 'install_update', 1);

      await emit(page, 'updates', { ...BASE.update_status, required: { title: 'Update required', text: 'x', button: 'Update now', busy: false } });
      assert.deepEqual((await about()).required, ['Update required', 'Update now']);
      await page.click('#required-button');
      await waitForCalls(page, 'update_now', 1);
      assert.deepEqual(settings.errors, []);
    } finally {
      await settings.close();
    }
  });
});

describe('shortcut editor', () => {
  const resumes = async (settings) => (await calls(settings, 'resume_shortcuts')).length;

  test('recording: refused keeps listening, a warning moves the focus, every stop resumes, late answers are dropped', async () => {
    const settings = await openSettings({ hash: '#shortcuts' });
    const { page } = settings;
    const row = (purpose) => `[data-shortcut="${purpose}"]`;
    const note = (purpose) => read(page, (p) => document.querySelector(`[data-shortcut="${p}"]`).closest('.s-row').querySelector('[data-note]').textContent, purpose);
    try {
      await page.click(`${row('read')} [data-change]`);
      await waitForCalls(page, 'pause_shortcuts', 1);
      assert.equal(await note('read'), 'Press the new keys. Esc cancels.');
      assert.deepEqual(await read(page, () => [...document.querySelectorAll('[data-change]')].map((b) => [b.textContent, b.disabled])),
        [['Cancel', false], ['Change', true], ['Change', true]]);

      await page.keyboard.down('Control');
      await page.keyboard.down('Alt');
      assert.equal(await read(page, () => document.querySelector('[data-shortcut="read"] [data-keys]').textContent), 'Ctrl + Alt + …');
      await answer(page, 'change_shortcut', { outcome: 'refused', message: 'Ctrl+Alt+Q is reserved.' });
      await page.keyboard.press('q');
      await page.keyboard.up('Alt');
      await page.keyboard.up('Control');
      await page.waitForFunction(() => document.querySelector('[data-note]').textContent.startsWith('Ctrl+Alt+Q'));
      assert.equal(await note('read'), 'Ctrl+Alt+Q is reserved. Try other keys, or press Esc to cancel.');
      const pressed = (await calls(settings, 'change_shortcut'))[0].args;
      assert.deepEqual(pressed, { purpose: 'read', pressed: { code: 'KeyQ', keyCode: 81, ctrl: true, alt: true, shift: false, meta: false }, anyway: false });
      assert.equal(await resumes(settings), 0);

      await answer(page, 'change_shortcut', { outcome: 'warning', message: 'Some layouts type a letter with these keys.', keys: 'Ctrl+Alt+Y' });
      await page.keyboard.press('Control+Alt+y');
      await page.waitForFunction(() => !document.querySelector('[data-warning]').hidden);
      assert.equal(await read(page, () => document.activeElement.textContent), 'Use it anyway');
      assert.equal(await read(page, () => document.querySelector('[data-keys]').textContent), 'Ctrl + Alt + Y');
      await page.keyboard.press('Escape');
      await page.waitForFunction(() => document.querySelector('[data-change]').textContent === 'Change');
      assert.equal(await resumes(settings), 1);

      // Cancel, a press outside the row and the window losing the focus stop it too.
      for (const stopBy of ['cancel', 'outside', 'blur']) {
        await page.click(`${row('ask')} [data-change]`);
        if (stopBy === 'cancel') await page.click(`${row('ask')} [data-change]`);
        if (stopBy === 'outside') await page.mouse.click(5, 790);
        if (stopBy === 'blur') await page.evaluate(() => window.dispatchEvent(new Event('blur')));
        await page.waitForFunction(() => document.querySelectorAll('[data-change]')[1].textContent === 'Change');
      }
      assert.equal(await resumes(settings), 4);

      // An answer that comes after its recording stopped is dropped.
      await answer(page, 'change_shortcut', { hold: true });
      await page.click(`${row('grab')} [data-change]`);
      await page.keyboard.press('Control+Alt+k');
      await waitForCalls(page, 'change_shortcut', 3);
      await page.keyboard.press('Escape');
      const problemsBefore = (await calls(settings, 'session_problem')).length;
      await page.evaluate(() => window.__release('change_shortcut', { outcome: 'saved' }));
      await page.waitForTimeout(50);
      assert.equal((await calls(settings, 'session_problem')).length, problemsBefore);
      assert.notEqual(await textOf(page, 'saved'), 'Saved');
      assert.equal(await resumes(settings), 5);
      assert.deepEqual(settings.errors, []);
    } finally {
      await settings.close();
    }
  });

  test('a shortcut in force that settings.json could not take shows failed, never saved', async () => {
    const settings = await openSettings({ hash: '#shortcuts', clock: true });
    const { page } = settings;
    try {
      const cases = [
        [{ outcome: 'saved', message: "Your choices couldn't be saved: Is a directory (os error 21)" }, "Couldn't save. Your changes are still here."],
        [{ outcome: 'saved' }, 'Saved'],
      ];
      for (const [outcome, line] of cases) {
        await answer(page, 'change_shortcut', outcome);
        await page.click('[data-shortcut="read"] [data-change]');
        await page.keyboard.press('Control+Alt+k');
        await flush(page);
        assert.equal(await read(page, () => document.querySelector('[data-change]').textContent), 'Change', 'the recording ended');
        assert.equal(await textOf(page, 'saved'), line);
      }
    } finally {
      await settings.close();
    }
  });

  test('a key another app took: only its release reaches the page, and the row says who has it', async () => {
    const settings = await openSettings({ hash: '#shortcuts', answers: { shortcut_missed: 'Another app already uses Ctrl+Alt+P.' } });
    const { page } = settings;
    try {
      await page.click('[data-shortcut="read"] [data-change]');
      await page.evaluate(() => {
        const send = (type, key, code, keyCode, mods) => window.dispatchEvent(new KeyboardEvent(type, { key, code, keyCode, bubbles: true, ...mods }));
        send('keydown', 'Control', 'ControlLeft', 17, { ctrlKey: true });
        send('keydown', 'Alt', 'AltLeft', 18, { ctrlKey: true, altKey: true });
        send('keyup', 'p', 'KeyP', 80, { ctrlKey: true, altKey: true });
      });
      await waitForCalls(page, 'shortcut_missed', 1);
      assert.deepEqual((await calls(settings, 'shortcut_missed'))[0].args.pressed, { code: 'KeyP', keyCode: 80, ctrl: true, alt: true, shift: false, meta: false });
      await page.waitForFunction(() => document.querySelector('[data-change]').textContent === 'Change');
      await page.waitForFunction(() => document.querySelector('[data-note]').textContent === 'Another app already uses Ctrl+Alt+P.');
      assert.equal(await resumes(settings), 1);
    } finally {
      await settings.close();
    }
  });

  test('a saved shortcut renames every text that named the old keys, outside the section', async () => {
    const settings = await openSettings({ hash: '#ai' });
    const { page } = settings;
    try {
      await emit(page, 'settings', { ...RECORD, shortcuts: { read: 'Ctrl+Alt+A', ask: 'Ctrl+Alt+S', grab: 'Ctrl+Shift+G', keptAfterWarning: [] } });
      await page.waitForFunction(() => document.querySelector('label[for="askFrontTicked"] .s-label').textContent.includes('Ctrl+Alt+S'));
      assert.equal(await read(page, () => document.querySelector('#welcome [data-mode="hotkeyOnly"]').textContent), 'Only when I press Ctrl+Alt+A');
      assert.match(await read(page, () => document.querySelector('label[for="captureEnabled"] .s-hint').textContent), /^Press Ctrl\+Shift\+G,/);
    } finally {
      await settings.close();
    }
  });
});
