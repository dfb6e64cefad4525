// The player window's host (pages/host-desktop.js with the host files): the
// request dispatch, the surface rules that drive the window, and what each
// native event does, over a fake shell.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { READY, deferred, loadPlayer, plain, settle } from './player-host-harness.mjs';

describe('send', () => {
  test('an unknown type is answered UNKNOWN_ERROR before send returns, without a report', async () => {
    const page = loadPlayer({ answers: READY });
    for (const message of [{ type: 'KELTO_NO_SUCH' }, { type: 'toString' }, { type: 'KELTO_STUDY_OPEN', requestId: 'd' }, null, 'KELTO_START']) {
      const { reply, transportError, early } = await page.send(message);
      assert.equal(early, true, JSON.stringify(message));
      assert.equal(transportError, '');
      assert.equal(reply.ok, false);
      assert.equal(reply.error.code, 'UNKNOWN_ERROR');
      assert.equal(reply.error.message, 'Something went wrong. Try again.');
    }
    assert.deepEqual(page.caught, []);
  });

  test('a known type is answered after send returns, and a request without a callback still runs', async () => {
    const page = loadPlayer({ answers: READY });
    const { reply, early } = await page.send({ type: 'KELTO_OPEN_OPTIONS' });
    assert.deepEqual({ reply, early }, { reply: { ok: true }, early: false });
    page.context.KeltoHost.send(page.inPage({ type: 'KELTO_OPEN_SETUP' }));
    await settle();
    assert.deepEqual(page.invoked.map((c) => c.name), ['open_settings', 'open_setup']);
  });

  test('the table joins the set-up, speech, AI and statistics handlers', async () => {
    const page = loadPlayer({ answers: { ...READY, privacy_notice: () => ({ signedIn: false, notice: null, problem: null }) } });
    const types = ['KELTO_GET_PUBLIC_SETTINGS', 'KELTO_SETUP_CHECK', 'KELTO_OPEN_SETUP', 'KELTO_OPEN_OPTIONS', 'KELTO_START',
      'KELTO_CONTROL', 'KELTO_SET_PLAYBACK_RATE', 'KELTO_LLM_RUN', 'KELTO_TRACK'];
    for (const type of types) {
      const { early } = await page.send({ type, requestId: 'x', text: 't', action: 'pause', rate: 1 });
      assert.equal(early, false, type);
    }
  });

  test('a handler failure: a public error is answered as it is; anything else is reported as player_handler', async () => {
    const cases = [
      // not signed in: the readiness rule's public failure, no report
      [{ ...READY, privacy_notice: () => ({ signedIn: false, notice: null, problem: null }) }, 'SIGN_IN_REQUIRED', []],
      // a program command that rejects with its text
      [{ ...READY, player_preferences: () => { throw 'Command player_preferences not found'; } }, 'UNKNOWN_ERROR', ['player_handler']],
    ];
    for (const [answers, code, reports] of cases) {
      const page = loadPlayer({ answers });
      const { reply } = await page.send({ type: 'KELTO_START', requestId: 'r1', text: 'Hello' });
      assert.equal(reply.ok, false);
      assert.equal(reply.error.code, code);
      assert.deepEqual(page.caught.map((c) => c.code), reports);
    }
  });

  test('overlapping requests each reach their own callback, in the order they finish', async () => {
    const setupOpened = deferred();
    const page = loadPlayer({ answers: { ...READY, open_setup: () => setupOpened.promise } });
    const answers = [];
    page.context.KeltoHost.send(page.inPage({ type: 'KELTO_OPEN_SETUP' }), (reply) => answers.push(['setup', plain(reply)]));
    page.context.KeltoHost.send(page.inPage({ type: 'KELTO_OPEN_OPTIONS' }), (reply) => answers.push(['options', plain(reply)]));
    await settle();
    assert.deepEqual(answers, [['options', { ok: true }]]);
    setupOpened.resolve(null);
    await settle();
    assert.deepEqual(answers, [['options', { ok: true }], ['setup', { ok: true }]]);
  });
});

describe('surface', () => {
  const box = (fields) => ({ visible: true, bubble: false, pinned: false, left: 16, top: 0, width: 300, height: 200, ...fields });

  test('the same box twice fits once; after a hide the same size is sent again', () => {
    const page = loadPlayer();
    const { surface } = page.context.KeltoHost;
    surface(page.inPage(box()));
    surface(page.inPage(box()));
    surface(page.inPage(box({ visible: false })));
    surface(page.inPage(box()));
    assert.deepEqual(page.commands('player_fit'), [
      { width: 340, height: 224, bubble: false },
      { width: 340, height: 224, bubble: false },
    ]);
    assert.deepEqual(page.commands('player_closed'), [{ pressedElsewhere: false }]);
    assert.equal(page.flushes.length, 1, 'closing starts the statistics');
  });

  test('window sizes: capped at 400 wide, rounded up, bubble marked', () => {
    const page = loadPlayer();
    const { surface } = page.context.KeltoHost;
    surface(page.inPage(box({ left: 16, width: 368, top: 0, height: 500.2 })));
    surface(page.inPage(box({ left: 16, width: 368, top: 0, height: 500.2, bubble: true })));
    assert.deepEqual(page.commands('player_fit'), [
      { width: 400, height: 525, bubble: false },
      { width: 400, height: 525, bubble: true },
    ]);
  });

  test('pin and unpin are told; hiding a pinned card closes without unpinning; a hidden card closes once', () => {
    const page = loadPlayer();
    const { surface } = page.context.KeltoHost;
    surface(page.inPage(box({ pinned: true })));
    surface(page.inPage(box({ pinned: false })));
    surface(page.inPage(box({ pinned: true })));
    surface(page.inPage(box({ visible: false, pinned: true })));
    surface(page.inPage(box({ visible: false })));
    assert.deepEqual(page.commands('player_pinned'), [{ pinned: true }, { pinned: false }, { pinned: true }]);
    assert.deepEqual(page.commands('player_closed'), [{ pressedElsewhere: false }]);
    // The next show starts unpinned, so pinning again is told again.
    surface(page.inPage(box({ pinned: true })));
    assert.equal(page.commands('player_pinned').length, 4);
  });

  test('a show says it is painted from a frame at the fitted width and at least the fitted height', async () => {
    // [page width, page height, painted word for the show]
    const cases = [
      [400, 224, true],
      [400, 640, true], // laid out taller than its window: the window shows its top
      [400, 223, false],
      [340, 640, false],
    ];
    for (const [width, height, said] of cases) {
      const page = loadPlayer({ answers: READY });
      const label = `${width}x${height}`;
      page.context.innerWidth = width;
      page.context.innerHeight = height;
      page.context.KeltoHost.surface(page.inPage(box({ width: 368 })));
      assert.deepEqual(page.commands('player_fit'), [{ width: 400, height: 224, bubble: false }], label);
      page.emit('player:show', { text: 'Some words', selection: 7 });
      page.runFrames();
      page.clock.advance(0);
      await settle();
      const words = page.commands('player_painted').map((word) => word.selection);
      assert.deepEqual(words, said ? [7] : [], label);
      if (said) continue;
      // The window's new size reaches the page: the frame at it is told.
      page.context.innerWidth = 400;
      page.context.innerHeight = 224;
      page.windowEvents.dispatch('resize');
      page.runFrames();
      page.clock.advance(0);
      assert.equal(page.commands('player_painted').length, 1, label);
    }
  });

  test('a drag watches for the drop once, and the first move without a button ends it', () => {
    const page = loadPlayer();
    const { dragWindow } = page.context.KeltoHost;
    dragWindow(page.inPage({ x: 10.5, y: 4 }));
    dragWindow(page.inPage({ x: 'a', y: 4 }));
    assert.deepEqual(page.commands('player_drag'), [{ press: { x: 10.5, y: 4 } }, { press: null }]);
    assert.equal(page.windowEvents.count('pointermove'), 1);
    assert.equal(page.windowEvents.count('pointerdown'), 1);
    page.windowEvents.dispatch('pointermove', { buttons: 1 });
    assert.deepEqual(page.commands('player_dropped'), []);
    page.windowEvents.dispatch('pointermove', { buttons: 0 });
    page.windowEvents.dispatch('pointerdown', { buttons: 1 });
    assert.equal(page.commands('player_dropped').length, 1);
    assert.equal(page.windowEvents.count('pointermove') + page.windowEvents.count('pointerdown'), 0);
  });

  test('a press outside: a card that closes in the delivery closes with pressedElsewhere; a pinned one stays', () => {
    const page = loadPlayer();
    const host = page.context.KeltoHost;
    let pinned = false;
    host.onMessage((message) => {
      if (message.type === 'KELTO_PRESSED_OUTSIDE' && !pinned) host.surface(page.inPage(box({ visible: false })));
    });
    host.surface(page.inPage(box({ pinned: true })));
    pinned = true;
    page.emit('player:pressed-outside', null);
    assert.deepEqual(page.commands('player_closed'), []);
    pinned = false;
    page.emit('player:pressed-outside', null);
    assert.deepEqual(page.commands('player_closed'), [{ pressedElsewhere: true }]);
    // The flag is down again after the delivery.
    host.surface(page.inPage(box()));
    host.surface(page.inPage(box({ visible: false })));
    assert.deepEqual(page.commands('player_closed')[1], { pressedElsewhere: false });
    assert.equal(page.delivered.filter((m) => m.type === 'KELTO_PRESSED_OUTSIDE').length, 2);
  });
});

describe('native events', () => {
  test('"player:show": the app is appName unless empty; Replace only for replaceable exactly true; the card gets the text', async () => {
    const cases = [
      [{ text: 'one', app: 'gedit', appName: 'Text Editor', title: 'notes', selection: 7, replaceable: true }, 'Text Editor', true],
      [{ text: 'two', app: 'gedit', appName: '', title: 'notes', selection: 8, replaceable: 'true' }, 'gedit', false],
      [{ text: 'three', app: 'xterm', title: '', selection: -1, replaceable: 1 }, 'xterm', false],
    ];
    for (const [show, app, replaceable] of cases) {
      const page = loadPlayer();
      page.emit('player:show', show);
      const chosen = plain(page.context.CorvanthAppContext.chosenNow());
      assert.deepEqual(chosen, { app, title: show.title, selection: show.selection > 0 ? show.selection : 0 });
      assert.equal(page.context.KeltoHost.replace.available(), replaceable, show.text);
      assert.deepEqual(page.delivered, [{ type: 'KELTO_SHOW_TEXT', text: show.text }]);
    }
  });

  test('"player:ask": nothing chosen, no Replace, the card opens Ask, and ask_shown follows two frames later', () => {
    const page = loadPlayer();
    page.emit('player:show', { text: 't', app: 'a', appName: '', title: '', selection: 3, replaceable: true });
    page.emit('player:ask', { generation: 4, windows: [{ id: 1, app: 'Files', title: 'Home' }], ticked: [1] });
    assert.deepEqual(plain(page.context.CorvanthAppContext.chosenNow()), { app: '', title: '', selection: null });
    assert.equal(page.context.KeltoHost.replace.available(), false);
    assert.deepEqual(page.delivered.at(-1), { type: 'KELTO_ASK_OPEN', generation: 4, windows: [{ id: 1, app: 'Files', title: 'Home' }], ticked: [1] });
    assert.deepEqual(page.commands('ask_shown'), []);
    page.runFrames();
    assert.deepEqual(page.commands('ask_shown'), [{ generation: 4 }]);
  });

  test('"player:picture": words go to picture_read; no words, or a failing picture_read, go to picture_failed', async () => {
    const cases = [
      [{ text: ' words on screen ' }, READY, { picture_read: [{ generation: 2, text: 'words on screen' }], picture_failed: [] }],
      [{ text: '   ' }, READY, { picture_read: [{ generation: 2, text: '' }].slice(1), picture_failed: [{ generation: 2, code: 'LLM_EMPTY', message: 'The AI returned an empty response. Try again.' }] }],
      [{ text: 'x' }, { ...READY, picture_read: () => { throw 'the snip is gone'; } }, { picture_read: [{ generation: 2, text: 'x' }], picture_failed: [{ generation: 2, code: 'UNKNOWN_ERROR', message: 'Something went wrong. Try again.' }] }],
    ];
    for (const [answer, answers, expected] of cases) {
      const page = loadPlayer({ answers });
      page.setClient({ json: async () => page.inPage(answer) });
      page.emit('player:picture', { generation: 2, mimeType: 'image/png', base64: 'iVBORw==' });
      await settle();
      assert.deepEqual({ picture_read: page.commands('picture_read'), picture_failed: page.commands('picture_failed') }, expected);
      // A snip without a verdict is read privately.
      assert.equal(page.clientCalls.json[0].options.private, true);
    }
  });

  test('"player:preferences" forgets the switches, restarts the error wait and sends the settings; "player:errors" restarts the wait', async () => {
    const page = loadPlayer({ answers: READY });
    page.clock.advance(2000);
    page.emit('player:errors', null);
    page.clock.advance(2999);
    assert.deepEqual(page.commands('take_error_reports'), []);
    await page.context.CorvanthAppContext.analyticsAllowed();
    page.emit('player:preferences', null);
    await settle();
    const update = page.delivered.at(-1);
    assert.equal(update.type, 'KELTO_SETTINGS_UPDATED');
    assert.equal(update.settings.configured, true);
    assert.equal(update.settings.shortcut, 'Ctrl+Alt+S');
    assert.equal(update.settings.setupStep, '');
    await page.context.CorvanthAppContext.analyticsAllowed();
    assert.equal(page.commands('app_consents').length, 2, 'asked again after player:preferences');
    page.clock.advance(2999);
    await settle();
    assert.equal(page.commands('take_error_reports').length, 0);
    page.clock.advance(1);
    await settle();
    assert.equal(page.commands('take_error_reports').length, 1);
  });
});
