// How many readable words a scrubbed clean message lost: a word of the
// message, its brackets and closing punctuation aside, that is no word of the
// result. The native twin counts the same way (tests/unit/scrub_test.cpp).
const bare = (word) => word.replace(/^[([{]+/, '').replace(/[.,;:!?)\]}]+$/, '');

export function lostWords(message, scrubbed) {
  const words = message.split(/\s+/).map(bare).filter((word) => /[\p{L}\p{N}]/u.test(word));
  const kept = new Set(scrubbed.split(/\s+/).map(bare));
  return { total: words.length, missing: words.filter((word) => !kept.has(word)) };
}
