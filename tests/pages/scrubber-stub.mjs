// STUB of the message scrubber, for tests only.
//
// pages/error-scrub.js hands every message to the global scrubber
// CorvanthScrub.scrubMessage, which is being written separately and may not be
// in pages/ yet. While it is missing, the page and browser tests put this
// stand-in into the page first; once the real scrubber is there, `scrubberMissing`
// turns false and the stub is never used. The stub tags what it returns with
// "[stub]" and hides every word holding a slash, an at sign or a digit, so a
// test that compares against the scrubber's own answer passes with either, and
// no test can mistake the stub for the real rules.
import { readFileSync } from 'node:fs';
import vm from 'node:vm';

export const scrubSource = readFileSync(new URL('../../pages/error-scrub.js', import.meta.url), 'utf8');

export const STUB_SCRUBBER_SOURCE = `globalThis.CorvanthScrub = {
  scrubMessage(value) {
    const text = (value === null || value === undefined ? "" : String(value)).slice(0, 2000);
    return text === "" ? "" : "[stub] " + text.replace(/\\S*[/@0-9]\\S*/g, "<x>");
  },
};`;

// error-scrub.js on its own answers "" for every message when it has no scrubber.
function probeScrubberMissing() {
  const context = vm.createContext({});
  vm.runInContext(scrubSource, context);
  return context.CorvanthErrorScrub.scrubMessage('a message') === '';
}

export const scrubberMissing = probeScrubberMissing();
