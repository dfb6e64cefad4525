// The look (theme.css, app.css, the settings sheets) in Chromium: which
// colours apply for the theme attribute and the system's scheme, that the
// two copies of the dark values agree, the focus ring, reduced motion, and
// the icon the small windows draw.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import { openWithFakeNative } from './fake-native.mjs';
import { launchChromium, repo, startServer } from './servers.mjs';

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

const open = (path, options) => openWithFakeNative(browser, server.origin, path, options);

const setTheme = (page, theme) =>
  page.evaluate((value) => {
    if (value === null) document.documentElement.removeAttribute('data-theme');
    else document.documentElement.setAttribute('data-theme', value);
  }, theme);

// A few tokens as the pages draw them: the settings page's canvas and text,
// the pill's elevated surface, default border, secondary text and subtle
// border.
const LIGHT = {
  scheme: 'light', canvas: 'rgb(247, 249, 252)', text: 'rgb(3, 11, 59)',
  elevated: 'rgb(255, 255, 255)', border: 'rgb(220, 228, 240)', secondary: 'rgb(70, 80, 106)',
  divider: '1px rgb(232, 237, 245)',
};
const DARK = {
  scheme: 'dark', canvas: 'rgb(5, 9, 27)', text: 'rgb(247, 249, 252)',
  elevated: 'rgb(21, 31, 67)', border: 'rgb(42, 54, 94)', secondary: 'rgb(199, 208, 223)',
  divider: '1px rgb(29, 40, 75)',
};

async function drawnColours(settingsPage, pillPage) {
  const settings = await settingsPage.evaluate(() => {
    const body = getComputedStyle(document.body);
    return { scheme: getComputedStyle(document.documentElement).colorScheme, canvas: body.backgroundColor, text: body.color };
  });
  const pill = await pillPage.evaluate(() => {
    const toolbar = getComputedStyle(document.getElementById('toolbar'));
    const more = getComputedStyle(document.getElementById('more'));
    return {
      elevated: toolbar.backgroundColor,
      border: toolbar.borderTopColor,
      secondary: more.color,
      divider: `${more.borderLeftWidth} ${more.borderLeftColor}`,
    };
  });
  return { ...settings, ...pill };
}

describe('theme colours', () => {
  test('the attribute decides; without one (or with another word) the system\'s scheme does', async () => {
    const cases = [
      [null, 'light', LIGHT],
      [null, 'dark', DARK],
      ['light', 'dark', LIGHT],
      ['dark', 'light', DARK],
      ['dark', 'dark', DARK],
      ['system', 'dark', DARK],
      ['system', 'light', LIGHT],
    ];
    const settings = await open('/index.html');
    const pill = await open('/pill.html');
    try {
      for (const [theme, colorScheme, expected] of cases) {
        for (const { page } of [settings, pill]) {
          await page.emulateMedia({ colorScheme });
          await setTheme(page, theme);
        }
        assert.deepEqual(await drawnColours(settings.page, pill.page), expected, `${theme} on a ${colorScheme} system`);
      }
    } finally {
      await settings.close();
      await pill.close();
    }
  });

  test('without the attribute the page follows a change of the system\'s scheme without a reload', async () => {
    const settings = await open('/index.html', { colorScheme: 'light' });
    const pill = await open('/pill.html', { colorScheme: 'light' });
    try {
      assert.deepEqual(await drawnColours(settings.page, pill.page), LIGHT);
      await settings.page.emulateMedia({ colorScheme: 'dark' });
      await pill.page.emulateMedia({ colorScheme: 'dark' });
      assert.deepEqual(await drawnColours(settings.page, pill.page), DARK);
      // With the attribute light, the change no longer reaches it.
      await setTheme(settings.page, 'light');
      await setTheme(pill.page, 'light');
      assert.deepEqual(await drawnColours(settings.page, pill.page), LIGHT);
    } finally {
      await settings.close();
      await pill.close();
    }
  });

  test('the small windows take the person\'s theme from the player preferences, and again when they change', async () => {
    const elevated = (page) => page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--surface-elevated').trim());
    for (const path of ['/pill.html', '/note.html', '/card.html']) {
      const small = await open(path, { colorScheme: 'light', answers: { player_preferences: { theme: 'dark' } } });
      try {
        await small.page.waitForFunction(() => document.documentElement.dataset.theme === 'dark');
        assert.equal(await elevated(small.page), '#151f43', path);
        for (const [theme, colour] of [['light', '#ffffff'], ['system', '#ffffff']]) {
          await small.page.evaluate((t) => { window.__answers.player_preferences = { theme: t }; window.__corvanthEmit('player:preferences', null); }, theme);
          await small.page.waitForFunction((t) => (document.documentElement.dataset.theme ?? 'system') === t, theme);
          assert.equal(await elevated(small.page), colour, `${path} ${theme}`);
        }
      } finally {
        await small.close();
      }
    }
  });

  test('the dark values are the same for the attribute and for the system\'s scheme; only the shadows differ', async () => {
    const sheet = readFileSync(join(repo, 'pages', 'theme.css'), 'utf8');
    const block = /:root\[data-theme="dark"\]\s*\{([^}]*)\}/.exec(sheet)[1];
    const tokens = [...block.matchAll(/(--[\w-]+)\s*:/g)].map((m) => m[1]);
    assert.ok(tokens.length >= 25, tokens.join(' '));
    const read = (page) =>
      page.evaluate((names) => {
        const style = getComputedStyle(document.documentElement);
        return Object.fromEntries(names.map((name) => [name, style.getPropertyValue(name).trim()]));
      }, tokens);
    const note = await open('/note.html', { colorScheme: 'light' });
    try {
      await setTheme(note.page, 'dark');
      const fromAttribute = await read(note.page);
      await setTheme(note.page, null);
      const lightValues = await read(note.page);
      await note.page.emulateMedia({ colorScheme: 'dark' });
      const fromSystem = await read(note.page);
      const shadows = (values) => Object.fromEntries(Object.entries(values).filter(([name]) => name.startsWith('--shadow')));
      const colours = (values) => Object.fromEntries(Object.entries(values).filter(([name]) => !name.startsWith('--shadow')));
      assert.deepEqual(colours(fromSystem), colours(fromAttribute));
      assert.deepEqual(shadows(fromSystem), shadows(lightValues));
      for (const value of Object.values(shadows(fromAttribute))) assert.match(value, /rgba\(0, 0, 0, /);
      for (const [name, value] of Object.entries(colours(lightValues))) assert.notEqual(value, fromAttribute[name], name);
    } finally {
      await note.close();
    }
  });

  test('the focus ring: 3 px, 2 px off the element, in the theme\'s ring colour', async () => {
    const cases = [
      ['light', 'rgba(34, 147, 253, 0.35)'],
      ['dark', 'rgba(100, 179, 254, 0.45)'],
    ];
    for (const [colorScheme, colour] of cases) {
      const pill = await open('/pill.html', { colorScheme });
      try {
        await pill.page.keyboard.press('Tab');
        const ring = await pill.page.evaluate(() => {
          const style = getComputedStyle(document.activeElement);
          return { id: document.activeElement.id, width: style.outlineWidth, style: style.outlineStyle, offset: style.outlineOffset, colour: style.outlineColor };
        });
        assert.deepEqual(ring, { id: 'open', width: '3px', style: 'solid', offset: '2px', colour }, colorScheme);
      } finally {
        await pill.close();
      }
    }
  });
});

describe('motion', () => {
  // A settings switch and a small-window button, flipped and hovered; under
  // reduced motion neither may start a transition.
  async function transitionsAfterFlip(reducedMotion) {
    const settings = await open('/index.html', { reducedMotion });
    try {
      return await settings.page.evaluate(async () => {
        const toggle = document.createElement('input');
        toggle.type = 'checkbox';
        toggle.className = 's-switch';
        document.body.appendChild(toggle);
        getComputedStyle(toggle, '::before').transform;
        toggle.click();
        await new Promise((resolve) => requestAnimationFrame(resolve));
        return {
          knob: getComputedStyle(toggle, '::before').transitionDuration,
          running: document.getAnimations().length,
          checked: toggle.checked,
        };
      });
    } finally {
      await settings.close();
    }
  }

  test('reduced motion: the switch flips with no transition; otherwise it glides', async () => {
    assert.deepEqual(await transitionsAfterFlip('reduce'), { knob: '0s', running: 0, checked: true });
    const normal = await transitionsAfterFlip('no-preference');
    assert.equal(normal.knob, '0.14s');
    assert.ok(normal.running > 0, JSON.stringify(normal));
  });

  test('reduced motion reaches the small windows and the motion tokens', async () => {
    for (const [reducedMotion, duration, token] of [['reduce', '0s', '0ms'], ['no-preference', '0.14s', '140ms']]) {
      const note = await open('/note.html', { reducedMotion });
      try {
        const seen = await note.page.evaluate(() => {
          const button = document.createElement('button');
          button.className = 'btn';
          document.getElementById('buttons').appendChild(button);
          return {
            duration: getComputedStyle(button).transitionDuration,
            token: getComputedStyle(document.documentElement).getPropertyValue('--motion-fast').trim(),
          };
        });
        assert.deepEqual(seen, { duration, token }, reducedMotion);
      } finally {
        await note.close();
      }
    }
  });
});

describe('the small windows\' sheet and icon', () => {
  test('the mark is the icon file, 18 px square; the file is a 64 px drawing named Corvanth', async () => {
    const note = await open('/note.html');
    try {
      const mark = await note.page.evaluate(async () => {
        const element = document.querySelector('#note .mark');
        const style = getComputedStyle(element);
        const url = /url\("(.*)"\)/.exec(style.backgroundImage)[1];
        const image = new Image();
        image.src = url;
        await image.decode();
        const text = await (await fetch(url)).text();
        const svg = new DOMParser().parseFromString(text, 'image/svg+xml').documentElement;
        return {
          path: new URL(url).pathname,
          size: [element.getBoundingClientRect().width, element.getBoundingClientRect().height],
          natural: [image.naturalWidth, image.naturalHeight],
          title: svg.querySelector('title').textContent,
          role: svg.getAttribute('role'),
        };
      });
      assert.deepEqual(mark, { path: '/brand/corvanth-icon-small.svg', size: [18, 18], natural: [64, 64], title: 'Corvanth', role: 'img' });
    } finally {
      await note.close();
    }
  });

  test('the hidden attribute hides whatever display a sheet gives; buttons take the theme', async () => {
    const note = await open('/note.html');
    try {
      const seen = await note.page.evaluate(() => {
        const buttons = document.getElementById('buttons');
        const shown = getComputedStyle(buttons).display;
        buttons.hidden = true;
        const primary = document.createElement('button');
        primary.className = 'btn primary';
        document.body.appendChild(primary);
        const style = getComputedStyle(primary);
        return {
          shown,
          hidden: getComputedStyle(buttons).display,
          primary: [style.backgroundColor, style.color, style.borderTopLeftRadius],
          body: [getComputedStyle(document.body).margin, getComputedStyle(document.body).fontSize],
        };
      });
      assert.deepEqual(seen, {
        shown: 'flex',
        hidden: 'none',
        primary: ['rgb(1, 102, 226)', 'rgb(255, 255, 255)', '6px'],
        body: ['0px', '14px'],
      });
    } finally {
      await note.close();
    }
  });
});
