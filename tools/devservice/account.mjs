// The development Kelto API's account routes, the ones the native side
// calls: the profile, plan and credits, voices, consents and history limits,
// the privacy notice. Every route wants a bearer access token from the
// development sign-in service (oauth.mjs); the account's choices live in
// memory for the run. The desktop requirements are in updates.mjs.

const CATEGORIES = ['page_context', 'app_context', 'app_window_title', 'selected_text', 'ai_answers',
  'conversations', 'screenshots', 'recordings', 'product_analytics'];

const account = {
  consents: {
    version: 1,
    categories: CATEGORIES.map((category) => ({ category, granted: category !== 'screenshots' && category !== 'recordings' })),
    retentionDays: 30,
  },
  saves: 0,
};

const voices = [
  ['devvoiceaurora01', 'Aurora', { accent: 'American', gender: 'female', age: 'young', description: 'calm' }],
  ['devvoicebasil002', 'Basil', { accent: 'British', gender: 'male', age: 'middle aged', description: 'warm' }],
  ['devvoicecedar003', 'Cedar', { accent: 'Australian', gender: 'male', age: 'young', description: 'bright' }],
].map(([voiceId, name, labels]) => ({ voiceId, name, labels }));

// The plan and the credits, which the site's pages (site.mjs) tell too.
export const PLAN = { code: 'dev', name: 'Development' };
export const CREDITS = { available: 1240, lots: [{ amount: 1000 }, { amount: 500 }] };

const BODY_LIMIT = 64 * 1024;

// Runs the handler for a request with a live token (from a sign-in, or made
// through the control interface); anything else is answered 401 by the service.
const signed = (handler) => async (request, response, context) => {
  const user = context.requireToken();
  return handler(context, user);
};

async function saveConsents(context) {
  let body;
  try {
    body = JSON.parse((await context.readBody(BODY_LIMIT)).toString('utf8'));
  } catch (error) {
    if (error.status) throw error;
    return context.sendProblem(400, 'BAD_REQUEST', 'The body is not JSON.');
  }
  const choices = Array.isArray(body?.choices) ? body.choices : null;
  if (!Number.isInteger(body?.version) || !choices || choices.some((c) => !CATEGORIES.includes(c?.category) || typeof c?.granted !== 'boolean')) {
    return context.sendProblem(422, 'BAD_REQUEST', 'version and choices [{category, granted}] are needed.');
  }
  const granted = new Map(account.consents.categories.map((c) => [c.category, c.granted]));
  for (const choice of choices) granted.set(choice.category, choice.granted);
  account.consents = {
    version: body.version,
    categories: CATEGORIES.map((category) => ({ category, granted: granted.get(category) })),
    retentionDays: Number.isInteger(body.retentionDays) ? body.retentionDays : account.consents.retentionDays,
  };
  account.saves += 1;
  context.sendJson(200, account.consents);
}

export const routes = [
  { method: 'GET', path: '/v1/me', handler: signed((context, user) => context.sendJson(200, { id: 'dev-user-1', email: user.email })) },
  { method: 'GET', path: '/v1/entitlements', handler: signed((context) => context.sendJson(200, {
    plan: PLAN,
    features: { premiumVoice: true },
  })) },
  { method: 'GET', path: '/v1/credits/balance', handler: signed((context) => context.sendJson(200, CREDITS)) },
  // Listed under /v1/ai/ by the API, but the account's voice list is what the native side reads here.
  { method: 'GET', path: '/v1/ai/voices', handler: signed((context) => context.sendJson(200, { voices })) },
  { method: 'GET', path: '/v1/privacy/consents', handler: signed((context) => context.sendJson(200, account.consents)) },
  { method: 'PUT', path: '/v1/privacy/consents', handler: signed(saveConsents) },
  { method: 'GET', path: '/v1/activity/limits', handler: signed((context) => context.sendJson(200, {
    planName: PLAN.name,
    retentionChoices: [7, 30, 90],
    effectiveRetentionDays: account.consents.retentionDays,
    keepsMedia: false,
    grace: null,
  })) },
  { method: 'GET', path: '/v1/privacy/notice', handler: signed((context) => context.sendJson(200, {
    accepted: true,
    version: 3,
    acceptedVersion: 3,
    acceptedAt: '2026-12-01T09:00:00Z',
  })) },
];
