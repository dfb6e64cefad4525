// The site-list rule of the player preferences: which entries of a list of
// sites are host names worth keeping. Defines the frozen global KeltoConsent.
(function () {
  "use strict";
  if (globalThis.KeltoConsent) return;

  const MAX_SITES = 100;
  const LABEL = /^[a-z0-9](?:[a-z0-9-]{0,61}[a-z0-9])?$/;

  function hostOf(entry) {
    let host = entry.trim().toLowerCase();
    if (host.startsWith("http://")) host = host.slice(7);
    else if (host.startsWith("https://")) host = host.slice(8);
    const slash = host.indexOf("/");
    if (slash >= 0) host = host.slice(0, slash);
    if (host.startsWith("www.")) host = host.slice(4);
    return host;
  }

  function isHostName(host) {
    if (host.length < 1 || host.length > 253) return false;
    return host.split(".").every(function (label) { return LABEL.test(label); });
  }

  function normalizeExcludedSites(value) {
    if (!Array.isArray(value)) return [];
    const kept = [];
    const seen = new Set();
    for (const entry of value) {
      if (kept.length >= MAX_SITES) break;
      if (typeof entry !== "string") continue;
      const host = hostOf(entry);
      if (!isHostName(host) || seen.has(host)) continue;
      seen.add(host);
      kept.push(host);
    }
    return kept;
  }

  Object.defineProperty(globalThis, "KeltoConsent", {
    value: Object.freeze({ MAX_SITES: MAX_SITES, normalizeExcludedSites: normalizeExcludedSites }),
  });
})();
