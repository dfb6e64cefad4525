// The web pages Corvanth opens in the person's browser (its dashboard, plan
// and credits, privacy text, answer reports and downloads), each a small page
// that says what the hosted one holds and how this service stands in for it.
// They take no token: a browser opening them carries none.
import { escapeHtml, sendHtml } from './http-helpers.mjs';
import { CREDITS, PLAN } from './account.mjs';
import { USER } from './oauth.mjs';

const credits = CREDITS.available.toLocaleString('en-US');

function page(title, paragraphs) {
  const body = paragraphs.map((text) => `<p>${text}</p>`).join('\n');
  return `<!doctype html><meta charset=utf-8><title>${escapeHtml(title)} · Corvanth development service</title>
<body style="font:16px/1.5 system-ui;max-width:36em;margin:4em auto;padding:0 1em">
<h1>${escapeHtml(title)}</h1>
${body}
<p style="color:#555">This is Corvanth's local development service, standing in for the hosted site on this machine.
<a href="/dashboard">Dashboard</a> · <a href="/dashboard/billing">Plan &amp; credits</a> · <a href="/privacy">Privacy</a></p>`;
}

const PAGES = {
  '/dashboard': page('Dashboard', [
    `Your account here is always the development user, <b>${escapeHtml(USER.email)}</b>, on the ${escapeHtml(PLAN.name)} plan with ${credits} credits.`,
    'Its set-up is already done: the privacy text is accepted for the account, and there is nothing else to set up here.',
  ]),
  '/dashboard/billing': page('Plan & credits', [
    `The ${escapeHtml(PLAN.name)} plan, with ${credits} credits available.`,
    'The development service sells nothing and takes no payment, and its credits never run down.',
  ]),
  '/privacy': page('How Corvanth handles your text', [
    'Here everything Corvanth sends goes to this service, on this machine, and nowhere else: the text read aloud (spoken by espeak-ng), the AI actions and Ask (answered by plain text transforms), pictures (read by tesseract) and spoken questions (written down by pocketsphinx).',
    'The service keeps none of them once it has answered. It keeps the usage events and error reports it is sent in memory, for tests, until it stops, and the sign-in sessions (as hashes of their tokens) in its state folder, so that a restart keeps you signed in; <code>./run --fresh</code> forgets them.',
  ]),
  '/contact': page('Report an AI answer', [
    'The development service’s answers are fixed transforms of your text, made on this machine: there is no one here to send a report to.',
  ]),
  '/download': page('Download Corvanth', [
    'The development service offers no download: Corvanth is built from its source, and <code>./run</code> builds and starts it.',
  ]),
};

export const routes = Object.entries(PAGES).map(([path, html]) => ({
  method: 'GET',
  path,
  handler: (_request, _response, context) => sendHtml(context, 200, html),
}));
