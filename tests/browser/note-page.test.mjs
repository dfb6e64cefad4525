// The note page (pages/note.html) in Chromium against a faked native side:
// what it draws for a note, the size it asks for, the one choice it sends,
// and the notes it must not draw.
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

const pausedNote = (generation) => ({
  generation, message: 'Corvanth is paused', buttons: [{ choice: 'turnOn', label: 'Turn back on' }],
});
const appNote = (generation, name = 'Notepad') => ({
  generation,
  message: `Corvanth is off in ${name}`,
  buttons: [{ choice: 'turnOn', label: 'Turn on here' }, { choice: 'once', label: 'Just this once' }],
});

const openNote = (current = null) =>
  openWithFakeNative(browser, server.origin, '/note.html', { answers: { note_current: current }, viewport: { width: 480, height: 200 } });

const drawn = (page) =>
  page.evaluate(() => {
    const note = document.getElementById('note').getBoundingClientRect();
    return {
      message: document.getElementById('message').textContent,
      buttons: [...document.querySelectorAll('#buttons button')].map((b) => [b.className, b.type, b.textContent]),
      right: note.right,
      bottom: note.bottom,
    };
  });

const emit = (page, payload) => page.evaluate((p) => window.__corvanthEmit('note:show', p), payload);

describe('the note page', () => {
  test('a note from "note:show" is drawn and fitted: width = right edge + 8, height = bottom edge + 10', async () => {
    for (const shown of [pausedNote(3), appNote(4)]) {
      const note = await openNote();
      try {
        await waitForCalls(note.page, 'note_current', 1);
        await emit(note.page, shown);
        await waitForCalls(note.page, 'note_fit', 1);
        const view = await drawn(note.page);
        assert.equal(view.message, shown.message);
        assert.deepEqual(
          view.buttons,
          shown.buttons.map((b, i) => [i === 0 ? 'btn primary' : 'btn', 'button', b.label]),
        );
        const fits = await note.commands('note_fit');
        assert.deepEqual(fits.map((c) => c.args), [{ generation: shown.generation, width: view.right + 8, height: view.bottom + 10 }]);
        assert.ok(view.right > 120 && view.right <= 4 + 320, String(view.right));
        assert.deepEqual(note.errors, []);
      } finally {
        await note.close();
      }
    }
  });

  test('the note current at load is drawn; a long message keeps the note at 320 px', async () => {
    const long = appNote(9, 'an application whose familiar name goes on and on and on for ever');
    const note = await openNote(long);
    try {
      await waitForCalls(note.page, 'note_fit', 1);
      const view = await drawn(note.page);
      assert.equal(view.message, long.message);
      const [fit] = await note.commands('note_fit');
      assert.equal(fit.args.generation, 9);
      // 4 px of body padding on the left, the note, 8 px of room on the right.
      assert.equal(fit.args.width, 4 + 320 + 8);
    } finally {
      await note.close();
    }
  });

  test('a note is answered once: the first click sends note_choice, later clicks nothing', async () => {
    const note = await openNote(appNote(5));
    try {
      await waitForCalls(note.page, 'note_fit', 1);
      await note.page.click('#buttons button:nth-child(2)');
      await note.page.click('#buttons button:nth-child(2)');
      await note.page.click('#buttons button:nth-child(1)');
      // The same note again (its "note:show" after the note_current answer) changes nothing.
      await emit(note.page, appNote(5));
      await note.page.click('#buttons button:nth-child(1)');
      await waitForCalls(note.page, 'note_choice', 1);
      await settle(note.page);
      assert.deepEqual((await note.commands('note_choice')).map((c) => c.args), [{ choice: 'once', generation: 5 }]);
      // A new note can be answered again.
      await emit(note.page, pausedNote(6));
      await note.page.click('#buttons button');
      await waitForCalls(note.page, 'note_choice', 2);
      assert.deepEqual((await note.commands('note_choice')).map((c) => c.args)[1], { choice: 'turnOn', generation: 6 });
    } finally {
      await note.close();
    }
  });

  test('an older note after a newer one, and malformed payloads, are not drawn', async () => {
    const note = await openNote();
    try {
      await waitForCalls(note.page, 'note_current', 1);
      await emit(note.page, appNote(7));
      await waitForCalls(note.page, 'note_fit', 1);
      const before = await drawn(note.page);
      const refused = [
        pausedNote(6),
        null,
        'Corvanth is paused',
        { generation: '8', message: 'x', buttons: [] },
        { generation: Number.NaN, message: 'x', buttons: [] },
        { generation: 8, message: 42, buttons: [] },
        { generation: 8, message: 'x', buttons: 'Turn back on' },
      ];
      for (const payload of refused) await emit(note.page, payload);
      // NaN travels as null through JSON; send it as the page would see it.
      await note.page.evaluate(() => window.__corvanthEmit('note:show', { generation: NaN, message: 'x', buttons: [] }));
      await note.page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 300)));
      assert.deepEqual(await drawn(note.page), before);
      assert.equal((await note.commands('note_fit')).length, 1);
      assert.deepEqual(note.errors, []);
    } finally {
      await note.close();
    }
  });
});
