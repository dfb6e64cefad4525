// The player window's account services (host/app-context.js, host/account.js,
// host/setup.js, host/services.js) over a fake shell: the consent reuse, what
// a request may carry, the account state and set-up, and the API client made
// once with a token from api_access for every request.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { READY, loadPlayer, plain, settle } from './player-host-harness.mjs';

const SIGNED_OUT = { signedIn: false, notice: null, problem: null };
const NOT_ACCEPTED = { signedIn: true, notice: { version: 3, accepted: false }, problem: null };

describe('app context', () => {
  test('the switches are asked once in 30 s, again after that, and again after they are forgotten', async () => {
    const page = loadPlayer({ answers: READY });
    const context = page.context.CorvanthAppContext;
    assert.equal(await context.analyticsAllowed(), true);
    page.clock.advance(29000);
    assert.equal(await context.analyticsChoice(), 'on');
    assert.equal(page.commands('app_consents').length, 1);
    page.clock.advance(1000);
    await context.analyticsAllowed();
    assert.equal(page.commands('app_consents').length, 2);
    context.forgetConsents();
    await context.analyticsAllowed();
    assert.equal(page.commands('app_consents').length, 3);
  });

  test('an answer that arrives after the switches were forgotten is not kept', async () => {
    let analytics = true;
    const page = loadPlayer({ answers: { ...READY, app_consents: () => ({ ...READY.app_consents(), analytics }) } });
    const context = page.context.CorvanthAppContext;
    const early = context.analyticsAllowed();
    context.forgetConsents();
    analytics = false;
    assert.equal(await early, true);
    assert.equal(await context.analyticsAllowed(), false);
  });

  test('requestContextFor: what goes with a request, and what is asked for it', async () => {
    const show = (fields) => ({ app: 'Text Editor', title: 'notes.txt', selection: 5, ...fields });
    const cases = [
      ['history off: private, nothing asked', { historyOnDevice: false }, show(), READY, { private: true, app: null }, []],
      ['a private selection', {}, show(), { ...READY, selection_private: () => true }, { private: true, app: null }, ['selection_private']],
      ['selection_private fails', {}, show(), { ...READY, selection_private: () => { throw 'gone'; } }, { private: true, app: null }, ['selection_private']],
      ['app allowed, title not', {}, show(), READY, { private: false, app: { name: 'Text Editor' } }, ['selection_private', 'app_consents']],
      ['app and title allowed', {}, show(), { ...READY, app_consents: () => ({ ...READY.app_consents(), title: true }) }, { private: false, app: { name: 'Text Editor', title: 'notes.txt' } }, ['selection_private', 'app_consents']],
      ['a name that cleans to nothing', {}, show({ app: ':::' }), READY, { private: false, app: null }, ['selection_private']],
      ['Ask with nothing selected', {}, { app: '', title: '', selection: null }, READY, { private: false, app: null }, []],
      ['switches that cannot be read', {}, show(), { ...READY, app_consents: () => { throw 'no'; } }, { private: false, app: null }, ['selection_private', 'app_consents']],
    ];
    for (const [name, settings, from, answers, expected, asked] of cases) {
      const page = loadPlayer({ answers });
      const result = await page.context.CorvanthAppContext.requestContextFor(page.inPage({ historyOnDevice: true, ...settings }), page.inPage(from));
      assert.deepEqual(plain(result), expected, name);
      assert.deepEqual(page.invoked.map((c) => c.name), asked, name);
    }
  });

  test('before any text was shown a request asks selection_private with 0', async () => {
    const page = loadPlayer({ answers: { ...READY, selection_private: ({ selection }) => selection === 0 } });
    const context = page.context.CorvanthAppContext;
    const result = await context.requestContextFor(page.inPage({ historyOnDevice: true }), context.chosenNow());
    assert.deepEqual(plain(result), { private: true, app: null });
    assert.deepEqual(page.commands('selection_private'), [{ selection: 0 }]);
  });

  test('windowNaming follows the switches; history off names nothing', async () => {
    const page = loadPlayer({ answers: { ...READY, app_consents: () => ({ ...READY.app_consents(), app: false, title: true }) } });
    const context = page.context.CorvanthAppContext;
    assert.deepEqual(plain(await context.windowNaming(page.inPage({ historyOnDevice: true }))), { app: false, title: false });
    assert.deepEqual(plain(await context.windowNaming(page.inPage({ historyOnDevice: false }))), {});
  });
});

describe('account', () => {
  test('the notice answer comes from the account, never from the stored preferences', async () => {
    const cases = [
      [{ privacyNoticeAccepted: true }, NOT_ACCEPTED, false],
      [{ privacyNoticeAccepted: false }, READY.privacy_notice(), true],
      [{}, SIGNED_OUT, false],
    ];
    for (const [stored, status, accepted] of cases) {
      const page = loadPlayer({ answers: { ...READY, player_preferences: () => stored, privacy_notice: () => status } });
      const state = await page.context.CorvanthAccount.accountState();
      assert.equal(state.settings.privacyNoticeAccepted, accepted);
      assert.deepEqual(plain(state.status), status);
    }
  });

  test('public settings carry configured, the read shortcut and the set-up step', async () => {
    const cases = [
      [READY, { configured: true, shortcut: 'Ctrl+Alt+S', setupStep: '' }],
      [{ ...READY, privacy_notice: () => NOT_ACCEPTED }, { configured: false, shortcut: 'Ctrl+Alt+S', setupStep: 'finish' }],
      [{ ...READY, privacy_notice: () => SIGNED_OUT, shortcut_names: () => { throw 'no'; } }, { configured: false, shortcut: '', setupStep: 'sign-in' }],
    ];
    for (const [answers, expected] of cases) {
      const page = loadPlayer({ answers });
      const settings = plain(await page.context.CorvanthAccount.publicSettings());
      assert.deepEqual({ configured: settings.configured, shortcut: settings.shortcut, setupStep: settings.setupStep }, expected);
      assert.equal(settings.playbackRate, 1.5);
    }
  });

  test('the set-up check: ready delivers the settings before it answers; otherwise only the step', async () => {
    const cases = [
      [READY, '', 1],
      [{ ...READY, privacy_notice: () => NOT_ACCEPTED }, 'finish', 0],
      [{ ...READY, privacy_notice: () => SIGNED_OUT }, 'sign-in', 0],
    ];
    for (const [answers, step, updates] of cases) {
      const page = loadPlayer({ answers });
      const { reply, deliveredBefore } = await page.send({ type: 'KELTO_SETUP_CHECK' });
      assert.deepEqual(reply, { ok: true, step });
      assert.equal(deliveredBefore, updates);
      if (updates) assert.equal(page.delivered[0].type, 'KELTO_SETTINGS_UPDATED');
    }
  });

  test('KELTO_GET_PUBLIC_SETTINGS answers the public settings', async () => {
    const page = loadPlayer({ answers: READY });
    const { reply } = await page.send({ type: 'KELTO_GET_PUBLIC_SETTINGS' });
    assert.equal(reply.ok, true);
    assert.equal(reply.settings.llmConfigured, true);
  });
});

describe('services', () => {
  test('the client is made once, and every request asks api_access for its token', async () => {
    let token = 'first';
    const page = loadPlayer({ answers: { ...READY, api_access: () => ({ ...READY.api_access(), token }) } });
    const services = page.context.CorvanthServices;
    const [a, b] = await Promise.all([services.client(), services.client()]);
    assert.equal(a, b);
    assert.equal(page.clientCalls.made.length, 1);
    const options = page.clientCalls.made[0];
    assert.deepEqual({ baseUrl: options.baseUrl, version: options.version, platform: options.platform }, { baseUrl: 'http://127.0.0.1:8080', version: '1.0.7', platform: 'windows' });
    const asked = page.commands('api_access').length;
    assert.equal(await options.getToken(), 'first');
    token = 'second';
    assert.equal(await options.getToken(), 'second', 'a refreshed token counts at once');
    assert.equal(await services.token(), 'second');
    token = null;
    assert.equal(await options.getToken(), null, 'signed out');
    assert.equal(await services.token(), null);
    token = 'third';
    assert.equal(await services.token(), 'third');
    assert.equal(page.commands('api_access').length, asked + 6);
  });

  test('after the service refused a token, the next request asks for another', async () => {
    let token = 'old';
    const page = loadPlayer({ answers: { ...READY, api_access: () => ({ ...READY.api_access(), token }) } });
    const services = page.context.CorvanthServices;
    assert.equal(await services.token(), 'old');
    const player = await services.speaker();
    player.play(page.inPage({ requestId: 'r1', target: { kind: 'desktop' }, text: 'x', config: {}, auth: { apiUrl: 'http://a', token: 'old' }, history: {} }));
    page.fetches[0].answer.resolve({ ok: false, status: 401, text: async () => '{}' });
    await settle();
    assert.equal(page.delivered.at(-1).error?.code, 'SIGN_IN_REQUIRED');
    token = 'new';
    assert.equal(await services.token(), 'new');
  });

  test('a first use that fails is not kept', async () => {
    let refuse = true;
    const page = loadPlayer({ answers: { ...READY, api_access: () => { if (refuse) throw 'not now'; return READY.api_access(); } } });
    await assert.rejects(page.context.CorvanthServices.client());
    await settle();
    refuse = false;
    await page.context.CorvanthServices.client();
    assert.equal(page.clientCalls.made.length, 1);
  });

  test('the speaker hands every report to the card without its target', async () => {
    const page = loadPlayer({ answers: READY });
    const player = await page.context.CorvanthServices.speaker();
    assert.equal(await page.context.CorvanthServices.speaker(), player);
    player.play(page.inPage({ requestId: 'r1', target: { kind: 'desktop' }, text: 'x', config: {}, auth: { apiUrl: 'http://a', token: 't' }, history: {} }));
    assert.deepEqual(page.delivered, [{ type: 'KELTO_PLAYBACK_STATE', requestId: 'r1', state: 'loading' }]);
    assert.equal(page.fetches[0].url, 'http://a/v1/ai/speech', 'through the shell fetch');
  });
});
