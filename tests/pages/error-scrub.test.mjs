// The message scrubber of pages/error-scrub.js (the global CorvanthScrub),
// loaded as a page loads it (a classic script in a bare global), against the
// golden table it shares with the native scrubber, the leak corpus and the
// corpus of clean messages.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';
import vm from 'node:vm';
import { lostWords } from './scrub-corpus.mjs';

const source = readFileSync(new URL('../../pages/error-scrub.js', import.meta.url), 'utf8');
const golden = (name) => JSON.parse(readFileSync(new URL(`../golden/${name}`, import.meta.url), 'utf8'));

function loadScript() {
  const context = vm.createContext({});
  vm.runInContext(source, context, { filename: 'error-scrub.js' });
  return context;
}

const { scrubMessage, MAX_INPUT, MAX_MESSAGE } = loadScript().CorvanthScrub;

const chars = (text) => Array.from(text).length;

describe('error-scrub.js', () => {
  test('CorvanthScrub is frozen, and the page reports go through it', () => {
    const context = loadScript();
    assert.ok(Object.isFrozen(context.CorvanthScrub));
    assert.throws(() => vm.runInContext('"use strict"; CorvanthScrub = null;', context));
    assert.equal(MAX_INPUT, 2000);
    assert.equal(MAX_MESSAGE, 300);
    assert.equal(context.CorvanthErrorScrub.scrubMessage('bad token=abc'), 'bad token=<token>');
  });

  test('the golden table', () => {
    const failures = [];
    for (const row of golden('scrub_cases.json')) {
      if (row.page === null) continue;
      const got = scrubMessage(row.input);
      if (got !== row.page) failures.push(`${row.name}\n    expected ${JSON.stringify(row.page)}\n    got      ${JSON.stringify(got)}`);
    }
    assert.equal(failures.length, 0, failures.join('\n'));
  });

  test('any value is turned into text first', () => {
    const cases = [
      [null, ''],
      [undefined, ''],
      [1234567, '<number>'],
      [true, 'true'],
      [{ toString: () => 'token=abc' }, 'token=<token>'],
      [{ toString() { throw new Error('no'); } }, ''],
      [Symbol('s'), 'Symbol(s)'],
    ];
    for (const [value, expected] of cases) assert.equal(scrubMessage(value), expected, String(expected));
  });

  test('limits count code points, not UTF-16 units', () => {
    // 2000 emoji are 4000 units: the ones past the first 2000 units must still count as looked at.
    const emoji = '\u{1F600}';
    const kept = `${emoji}${emoji}${' '.repeat(1996)}${emoji}${emoji}`;
    assert.equal(scrubMessage(`${kept}tail`), `${emoji}${emoji} ${emoji}${emoji}`);
    // A lone surrogate is one character like any other.
    const long = `${'\uD800a'.repeat(200)}`;
    const result = scrubMessage(long);
    assert.equal(chars(result), MAX_MESSAGE);
    assert.ok(result.endsWith('\u2026'));
  });

  test('the leak corpus leaves none of its private strings', () => {
    const corpus = golden('leak_corpus.json');
    assert.ok(corpus.length >= 200, `only ${corpus.length} messages`);
    const leaks = [];
    for (const entry of corpus) {
      const scrubbed = scrubMessage(entry.message);
      for (const secret of entry.private) {
        if (scrubbed.includes(secret)) leaks.push(`${JSON.stringify(secret)} in ${JSON.stringify(scrubbed)}`);
      }
    }
    console.log(`leak corpus (page): ${corpus.length} messages, ${leaks.length} leaks`);
    assert.equal(leaks.length, 0, leaks.join('\n'));
  });

  test('the clean corpus keeps its readable words', () => {
    const corpus = golden('clean_corpus.json');
    assert.ok(corpus.length >= 100, `only ${corpus.length} messages`);
    const wrong = [];
    let lost = 0;
    for (const entry of corpus) {
      const scrubbed = scrubMessage(entry.message);
      const { missing } = lostWords(entry.message, scrubbed);
      lost += missing.length;
      // A few words are lost by design; the corpus names them.
      const expected = entry.lost ?? [];
      if (JSON.stringify(missing) !== JSON.stringify(expected)) {
        wrong.push(`${JSON.stringify(missing)} lost in ${JSON.stringify(scrubbed)}`);
      }
    }
    console.log(`clean corpus (page): ${corpus.length} messages, ${lost} lost words`);
    assert.equal(wrong.length, 0, wrong.join('\n'));
  });
});
