// The answer formatter (pages/player/format.js): throughput on a 50 KB
// answer with maths, and the cost of formatting a streamed answer again as it
// grows, piece by piece (the card formats on every piece), for answers of
// 10 KB, 50 KB and 200 KB: whole each time, and through KeltoFormat.growing(),
// which formats again only what follows the last finished block. A cost that
// grows as the square of the length shows as the 200 KB figure being far
// more than 4 times the 50 KB one.
// Usage: node bench/format.mjs
import { readFileSync } from "node:fs";
import vm from "node:vm";

const read = (file) => readFileSync(new URL(`../pages/player/${file}`, import.meta.url), "utf8");
const context = vm.createContext({});
context.globalThis = context;
vm.runInContext(read("format-math.js"), context);
vm.runInContext(read("format.js"), context);
const F = context.KeltoFormat;

const BLOCK = [
  "## Step", "", "Some **bold** words, *emphasis*, `code` and a formula \\(a^2 + b^2 = c^2\\) inline.", "",
  "1. First item with [a link](https://example.com/x)", "2. Second item", "   continued", "",
  "| Name | Value |", "|:--|--:|", "| a | 1 |", "| b | 2 |", "",
  "```js", "const x = 1; // $$ not maths $$", "```", "",
  "$$\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}$$", "", "> A quote with ~~struck~~ text.", "", "",
].join("\n");

function answerOf(bytes) {
  let text = "";
  while (text.length < bytes) text += BLOCK;
  return text.slice(0, bytes);
}

const ms = (start) => Number(process.hrtime.bigint() - start) / 1e6;
const round = (value) => Math.round(value * 10) / 10;

// Warm the engine up.
for (let i = 0; i < 20; i += 1) F.toHtml(answerOf(5000));

const fifty = answerOf(50 * 1024);
let start = process.hrtime.bigint();
const passes = 20;
for (let i = 0; i < passes; i += 1) F.toHtml(fifty);
const each = ms(start) / passes;
console.log(`50 KB answer with maths: ${round(each)} ms a pass, ${round((50 / 1024) / (each / 1000))} MB/s`);

const PIECE = 24;  // characters a streamed piece carries, about the service's three words
for (const size of [10, 50, 200]) {
  const answer = answerOf(size * 1024);
  const pieces = Math.ceil(answer.length / PIECE);
  start = process.hrtime.bigint();
  const growing = F.growing();
  for (let end = PIECE; end < answer.length + PIECE; end += PIECE) growing.toHtml(answer.slice(0, end));
  const grown = ms(start);
  let whole = null;
  if (size <= 50) {
    start = process.hrtime.bigint();
    for (let end = PIECE; end < answer.length + PIECE; end += PIECE) F.toHtml(answer.slice(0, end));
    whole = ms(start);
  }
  console.log(`${size} KB streamed in ${pieces} pieces: growing ${round(grown)} ms in all (${round((grown / pieces) * 1000)} us a piece)` +
    (whole === null ? "" : `; formatted whole each time ${round(whole)} ms`));
}
