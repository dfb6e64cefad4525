// Small helpers of the sign-in routes: HTML pages and escaping, and the
// bearer token of a request.

export function sendHtml(context, status, html) {
  context.sendBytes(status, 'text/html; charset=utf-8', Buffer.from(html, 'utf8'), {
    'Cache-Control': 'no-store',
    'Content-Security-Policy': "default-src 'none'; style-src 'unsafe-inline'; form-action 'self' http://127.0.0.1:*",
  });
}

export function escapeHtml(text) {
  return String(text).replace(/[&<>"']/g, (c) => ({ '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' })[c]);
}

export function bearer(request) {
  const header = request.headers.authorization || '';
  const match = /^Bearer ([A-Za-z0-9._~+/=-]{1,512})$/.exec(header);
  return match ? match[1] : null;
}
