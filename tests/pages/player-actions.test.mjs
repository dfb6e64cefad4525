// The host's read-aloud, AI and picture handlers (host/actions.js) through
// KeltoHost.send over a fake shell: the refusals and their order, what the
// speech engine and the API client are handed, and what is counted.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { READY, deferred, loadPlayer, plain, settle } from './player-host-harness.mjs';

const SIGNED_OUT = { signedIn: false, notice: null, problem: null };
const NO_NOTICE = { signedIn: true, notice: null, problem: 'network' };
const NOT_ACCEPTED = { signedIn: true, notice: { version: 3, accepted: false }, problem: null };
const SHOW = { text: 'Hi you', app: 'gedit', appName: 'Text Editor', title: 'notes', selection: 5, replaceable: true };

describe('KELTO_START', () => {
  test('refusals come before anything is counted or sent, disabled first', async () => {
    const cases = [
      ['signed out', { privacy_notice: () => SIGNED_OUT }, {}, 'SIGN_IN_REQUIRED'],
      ['no notice known', { privacy_notice: () => NO_NOTICE }, {}, 'OFFLINE'],
      ['notice not accepted', { privacy_notice: () => NOT_ACCEPTED }, {}, 'CONSENT_REQUIRED'],
      ['disabled while signed out', { privacy_notice: () => SIGNED_OUT, player_preferences: () => ({ enabled: false }) }, {}, 'DISABLED'],
      ['disabled for this reading', {}, { preferences: { enabled: false } }, 'DISABLED'],
      ['a reading cannot accept the notice', { privacy_notice: () => NOT_ACCEPTED }, { preferences: { privacyNoticeAccepted: true } }, 'CONSENT_REQUIRED'],
      ['preferences that are not an object', {}, { preferences: 'fast' }, 'INVALID_REQUEST'],
      ['no text', {}, { text: '  ' }, 'INVALID_REQUEST'],
      ['signed out since the check', { api_access: () => ({ ...READY.api_access(), token: null }) }, {}, 'SIGN_IN_REQUIRED'],
    ];
    for (const [name, answers, fields, code] of cases) {
      const page = loadPlayer({ answers: { ...READY, ...answers } });
      const { reply } = await page.send({ type: 'KELTO_START', requestId: 'r1', text: 'Hi you', ...fields });
      assert.equal(reply.error?.code, code, name);
      assert.equal(page.fetches.length, 0, name);
      if (code !== 'SIGN_IN_REQUIRED' || !answers.api_access) assert.deepEqual(page.tracked, [], name);
    }
  });

  test('a reading: counted, the engine gets the text, the token and the context, and the stored rate', async () => {
    const page = loadPlayer({ answers: READY });
    page.emit('player:show', SHOW);
    const { reply } = await page.send({ type: 'KELTO_START', requestId: 'r1', text: 'Hi you' });
    assert.deepEqual(reply, { ok: true, requestId: 'r1' });
    assert.deepEqual(page.tracked, [{ event: 'action_run', properties: { action: 'listen', surface: 'player' } }]);
    const { url, init } = page.fetches[0];
    assert.equal(url, 'http://127.0.0.1:8080/v1/ai/speech');
    assert.equal(init.headers.Authorization, 'Bearer T0K');
    assert.equal(init.headers['X-Kelto-Private'], undefined);
    assert.deepEqual(JSON.parse(init.body).app, { name: 'Text Editor' });
    assert.deepEqual(page.delivered.at(-1), { type: 'KELTO_PLAYBACK_STATE', requestId: 'r1', state: 'loading' });
  });

  test('the account is asked at every request: a set-up finished in the browser counts at once, an offline answer is not kept', async () => {
    let notice = NOT_ACCEPTED;
    const page = loadPlayer({ answers: { ...READY, privacy_notice: () => notice } });
    page.emit('player:show', SHOW);
    await settle();
    const start = async (requestId) => (await page.send({ type: 'KELTO_START', requestId, text: 'Hi you' })).reply;
    assert.equal((await start('r1')).error?.code, 'CONSENT_REQUIRED');
    // Finished in the browser: no event reaches the page, the card's check asks on its own.
    notice = READY.privacy_notice();
    assert.deepEqual((await page.send({ type: 'KELTO_SETUP_CHECK' })).reply, { ok: true, step: '' });
    assert.equal((await start('r2')).ok, true);
    notice = NO_NOTICE;
    assert.equal((await start('r3')).error?.code, 'OFFLINE');
    notice = READY.privacy_notice();
    assert.equal((await start('r4')).ok, true);
    assert.equal(page.fetches.length, 2);
    // Every request asks its own token (and the speech player, made once, one
    // more); the shown text's private check is kept from the show.
    assert.deepEqual(['api_access', 'selection_private'].map((name) => page.commands(name).length), [5, 1]);
  });

  test('the origin is taken when the request starts, before a text chosen meanwhile', async () => {
    const preferences = deferred();
    const page = loadPlayer({ answers: { ...READY, player_preferences: () => preferences.promise, selection_private: ({ selection }) => selection !== 5 } });
    page.emit('player:show', SHOW);
    const answer = page.send({ type: 'KELTO_START', requestId: 'r1', text: 'Hi you' });
    await settle();
    page.emit('player:show', { ...SHOW, appName: 'Terminal', selection: 6 });
    preferences.resolve({});
    await answer;
    assert.deepEqual(page.commands('selection_private'), [{ selection: 5 }, { selection: 6 }], 'each asked once, by its show');
    assert.deepEqual(JSON.parse(page.fetches[0].init.body).app, { name: 'Text Editor' });
  });
});

describe('KELTO_CONTROL and KELTO_SET_PLAYBACK_RATE', () => {
  test('controls are counted, replay as play; the engine refusal is the answer', async () => {
    const page = loadPlayer({ answers: READY });
    await page.send({ type: 'KELTO_START', requestId: 'r1', text: 'Hi you' });
    const stopped = await page.send({ type: 'KELTO_CONTROL', requestId: 'r1', action: 'stop' });
    assert.deepEqual(stopped.reply, { ok: true, requestId: 'r1' });
    const replay = await page.send({ type: 'KELTO_CONTROL', requestId: 'r1', action: 'replay' });
    assert.equal(replay.reply.ok, false);
    assert.equal(replay.reply.error.code, 'INVALID_REQUEST');
    assert.deepEqual(page.tracked.slice(1).map((t) => t.properties.control), ['stop', 'play']);
    assert.deepEqual(page.caught, []);
  });

  test('the rate is made valid, saved alone to be laid over the stored preferences, and kept without counting', async () => {
    const cases = [[5, 2], [0.75, 0.75], ['fast', 1]];
    for (const [rate, kept] of cases) {
      const page = loadPlayer({ answers: READY });
      const { reply } = await page.send({ type: 'KELTO_SET_PLAYBACK_RATE', rate });
      assert.deepEqual(reply, { ok: true, playbackRate: kept });
      assert.deepEqual(page.commands('save_player_preferences'), [{ preferences: { playbackRate: kept }, merge: true }]);
      assert.deepEqual(page.tracked, []);
    }
  });
});

describe('KELTO_LLM_RUN', () => {
  const run = (fields) => ({ type: 'KELTO_LLM_RUN', requestId: 'a1', action: 'summarize', text: 'Some text', ...fields });

  test('refusals: AI off, not ready, a request that cannot be built, an Ask about windows', async () => {
    const cases = [
      ['AI off', { player_preferences: () => ({ llmEnabled: false }), privacy_notice: () => SIGNED_OUT }, {}, 'LLM_DISABLED'],
      ['signed out', { privacy_notice: () => SIGNED_OUT }, {}, 'SIGN_IN_REQUIRED'],
      ['empty text', {}, { text: '' }, 'LLM_INVALID'],
      ['about windows', {}, { askAbout: { generation: 1, ids: [2] } }, 'LLM_INVALID'],
    ];
    for (const [name, answers, fields, code] of cases) {
      const page = loadPlayer({ answers: { ...READY, ...answers } });
      const { reply } = await page.send(run(fields));
      assert.equal(reply.error?.code, code, name);
      assert.deepEqual(page.clientCalls.stream, [], name);
      assert.deepEqual(page.tracked, [], name);
    }
  });

  test('an answer streams to the card, goes with the app when allowed, and is counted', async (t) => {
    const page = loadPlayer({ answers: READY });
    if (typeof page.context.KeltoSettings.buildAiTextRequest !== 'function') {
      t.skip('the AI request builder is not in this tree yet');
      return;
    }
    page.emit('player:show', SHOW);
    page.setClient({
      streamText: async (body, onDelta) => {
        onDelta('Short ');
        page.clock.advance(40);
        onDelta('answer. ');
        return { text: '  Short answer.  ', creditsCharged: 1 };
      },
    });
    const { reply } = await page.send(run());
    assert.deepEqual(reply, { ok: true, requestId: 'a1', action: { id: 'summarize', label: reply.action.label }, text: 'Short answer.' });
    assert.deepEqual(page.delivered.filter((m) => m.type === 'KELTO_LLM_DELTA'), [
      { type: 'KELTO_LLM_DELTA', requestId: 'a1', delta: 'Short ' },
      { type: 'KELTO_LLM_DELTA', requestId: 'a1', delta: 'answer. ' },
    ]);
    const [call] = page.clientCalls.stream;
    assert.deepEqual(call.body.app, { name: 'Text Editor' });
    assert.equal(call.options.private, false);
    assert.deepEqual(page.tracked, [
      { event: 'action_run', properties: { action: 'summarize', surface: 'player' } },
      { event: 'action_result', properties: { action: 'summarize', outcome: 'ok', durationMs: 40 } },
    ]);
  });

  test('white space only counts "ok" and answers LLM_EMPTY; a failed stream counts "error" and answers its error', async (t) => {
    const probe = loadPlayer({ answers: READY });
    if (typeof probe.context.KeltoSettings.buildAiTextRequest !== 'function') {
      t.skip('the AI request builder is not in this tree yet');
      return;
    }
    const cases = [
      [async () => ({ text: ' \n ', creditsCharged: 0 }), 'ok', 'LLM_EMPTY'],
      [async () => { throw Object.assign(new Error('RATE_LIMITED'), { name: 'ApiFailure', publicError: { code: 'RATE_LIMITED', message: 'Too many requests — try again in a moment.', retryable: true } }); }, 'error', 'RATE_LIMITED'],
    ];
    for (const [streamText, outcome, code] of cases) {
      const page = loadPlayer({ answers: READY });
      page.setClient({ streamText });
      const { reply } = await page.send(run());
      assert.equal(reply.error.code, code);
      assert.equal(page.tracked.at(-1).properties.outcome, outcome);
      assert.deepEqual(page.caught, []);
    }
  });
});

describe('pictures', () => {
  test('a snip: capture and AI switches, privacy of the read, and the words', async () => {
    const cases = [
      ['capture off', { player_preferences: () => ({ captureEnabled: false }) }, { private: false }, 'CAPTURE_DISABLED', null],
      ['AI off', { player_preferences: () => ({ llmEnabled: false }) }, { private: false }, 'LLM_DISABLED', null],
      ['not private', {}, { private: false }, null, false],
      ['no verdict', {}, {}, null, true],
      ['history off', { player_preferences: () => ({ historyOnDevice: false }) }, { private: false }, null, true],
    ];
    for (const [name, answers, fields, code, isPrivate] of cases) {
      const page = loadPlayer({ answers: { ...READY, ...answers } });
      page.setClient({ json: async () => page.inPage({ text: 'read' }) });
      const read = page.context.CorvanthActions.readPicture(page.inPage({ generation: 1, mimeType: 'image/png', base64: 'AAAA', ...fields }));
      if (code) {
        await assert.rejects(read, (error) => error.publicError.code === code, name);
        assert.deepEqual(page.clientCalls.json, [], name);
        continue;
      }
      assert.equal(await read, 'read', name);
      assert.deepEqual(page.clientCalls.json, [{ path: '/v1/ai/vision', options: { method: 'POST', body: { image: { mimeType: 'image/png', base64: 'AAAA' } }, private: isPrivate } }], name);
      assert.deepEqual(page.tracked, [{ event: 'action_run', properties: { action: 'capture', surface: 'player' } }], name);
    }
  });

  test('a window picture is always read privately; an answer without text is no words', async () => {
    const page = loadPlayer({ answers: READY });
    page.setClient({ json: async () => page.inPage({ words: 'x' }) });
    const words = await page.context.CorvanthActions.readWords(page.inPage({ mimeType: 'image/png', base64: 'AAAA' }), page.inPage({ historyOnDevice: true }), 'window', false);
    assert.equal(words, '');
    assert.equal(page.clientCalls.json[0].options.private, true);
    assert.equal(page.tracked[0].properties.action, 'window_picture');
  });
});
