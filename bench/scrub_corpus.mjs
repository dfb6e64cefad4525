// What the page scrubber (pages/error-scrub.js) lets through and what it takes
// away, over the two golden corpora: the private strings of
// tests/golden/leak_corpus.json that survive, and the words of the clean
// messages in tests/golden/clean_corpus.json that are lost.
//
//   node bench/scrub_corpus.mjs [--scrubber FILE] [--list]
//
// --scrubber measures another copy of the scrubber (an older one, say, from
// `git show REV:pages/error-scrub.js > /tmp/old.js`); --list prints every
// leak and every lost word. The native twin prints the same two figures in
// its unit test (ScrubMessage.*Corpus*).
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { lostWords } from '../tests/pages/scrub-corpus.mjs';

const args = process.argv.slice(2);
const at = args.indexOf('--scrubber');
const file = at >= 0 ? args[at + 1] : new URL('../pages/error-scrub.js', import.meta.url);
const list = args.includes('--list');

const context = vm.createContext({});
vm.runInContext(readFileSync(file, 'utf8'), context, { filename: 'error-scrub.js' });
const { scrubMessage } = context.CorvanthScrub;
const golden = (name) => JSON.parse(readFileSync(new URL(`../tests/golden/${name}`, import.meta.url), 'utf8'));

const leakCorpus = golden('leak_corpus.json');
let privateStrings = 0;
let leaks = 0;
let leakyMessages = 0;
for (const entry of leakCorpus) {
  const scrubbed = scrubMessage(entry.message);
  const survivors = entry.private.filter((secret) => scrubbed.includes(secret));
  privateStrings += entry.private.length;
  leaks += survivors.length;
  if (survivors.length > 0) leakyMessages += 1;
  if (list && survivors.length > 0) console.log(`leak ${JSON.stringify(survivors)} in ${JSON.stringify(scrubbed)}`);
}

const cleanCorpus = golden('clean_corpus.json');
let words = 0;
let lost = 0;
let lossyMessages = 0;
for (const entry of cleanCorpus) {
  const scrubbed = scrubMessage(entry.message);
  const { total, missing } = lostWords(entry.message, scrubbed);
  words += total;
  lost += missing.length;
  if (missing.length > 0) lossyMessages += 1;
  if (list && missing.length > 0) console.log(`lost ${JSON.stringify(missing)} in ${JSON.stringify(scrubbed)}`);
}

console.log(
  `private: ${leaks} of ${privateStrings} private strings survive (${leakyMessages} of ${leakCorpus.length} messages)`,
);
console.log(`clean: ${lost} of ${words} readable words lost (${lossyMessages} of ${cleanCorpus.length} messages)`);
