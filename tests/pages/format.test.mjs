// The answer formatter (player/format.js with player/format-math.js): a
// golden table, and a hostile corpus whose output, parsed by a real HTML
// parser for every input and every prefix of it, holds only the allowed
// elements and attributes. The formatter never falls back to its catch-all
// path on these inputs (the test counts it), and formatting a growing answer
// gives the same HTML as formatting it whole.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';
import { readFileSync } from 'node:fs';
import vm from 'node:vm';
import { parseFragment } from 'parse5';

const read = (path) => readFileSync(new URL(`../../pages/${path}`, import.meta.url), 'utf8');
const context = vm.createContext({});
context.globalThis = context;
vm.runInContext(read('player/format-math.js'), context, { filename: 'format-math.js' });
// The catch-all path is counted, so a fault inside the formatter fails a test
// instead of hiding behind escaped text.
const source = read('player/format.js');
const marker = '} catch (_) {\n      // Never fails';
assert.ok(source.includes(marker), 'the formatter still has its catch-all');
vm.runInContext(source.replace(marker, '} catch (_) { globalThis.faults = (globalThis.faults || 0) + 1;\n      // Never fails'), context, { filename: 'format.js' });
const F = context.KeltoFormat;
const M = context.KeltoFormatMath;

const HTML_ELEMENTS = new Set(['p', 'br', 'strong', 'em', 'del', 'code', 'pre', 'a', 'h1', 'h2', 'h3', 'h4', 'h5', 'h6', 'hr',
  'blockquote', 'ul', 'ol', 'li', 'div', 'table', 'thead', 'tbody', 'tr', 'th', 'td']);
const MATH_ELEMENTS = new Set(['math', 'mrow', 'mi', 'mn', 'mo', 'mtext', 'mfrac', 'msqrt', 'mroot', 'msup', 'msub', 'msubsup', 'mspace']);
const ALIGN = /^text-align:(left|center|right)$/;

function attributeAllowed(tag, name, value) {
  if (tag === 'code') return name === 'class' && /^language-[A-Za-z0-9_+-]+$/.test(value);
  if (tag === 'a') {
    if (name === 'href') return /^(https?:\/\/|mailto:)/i.test(value) && !/[\s\u0000-\u001f]/.test(value);
    return (name === 'target' && value === '_blank') || (name === 'rel' && value === 'noopener noreferrer nofollow');
  }
  if (tag === 'div') return name === 'class' && value === 'md-table';
  if (tag === 'th' || tag === 'td') return name === 'style' && ALIGN.test(value);
  if (tag === 'math') return name === 'display' && value === 'block';
  if (tag === 'mspace') return name === 'width' && value === '0.4em';
  return false;
}

// Every element and attribute of the parsed output, checked; answers the
// problems found (an empty list when the output is safe).
function problems(html) {
  const found = [];
  const walk = (node) => {
    for (const child of node.childNodes || []) {
      if (child.nodeName === '#text') continue;
      if (child.nodeName === '#comment') {
        found.push('a comment');
        continue;
      }
      const tag = child.tagName;
      const math = child.namespaceURI === 'http://www.w3.org/1998/Math/MathML';
      if (!(math ? MATH_ELEMENTS : HTML_ELEMENTS).has(tag)) found.push(`element <${tag}>`);
      for (const { name, value } of child.attrs || []) {
        if (/^on/i.test(name) || !attributeAllowed(tag, name, value)) found.push(`<${tag} ${name}="${value}">`);
      }
      walk(child.content || child);
    }
  };
  walk(parseFragment(html));
  return found;
}

function checked(text) {
  const html = F.toHtml(text);
  const found = problems(html);
  assert.deepEqual(found, [], `${JSON.stringify(text).slice(0, 120)}\n→ ${html.slice(0, 300)}`);
  return html;
}

const GOLDEN = [
  ['It costs $3.00 and $4.50 today.', '<p>It costs $3.00 and $4.50 today.</p>'],
  ['$$x^2$$', '<p><math display="block"><mrow><msup><mi>x</mi><mn>2</mn></msup></mrow></math></p>'],
  ['```js\nlet a = 1;\nlet b', '<pre><code class="language-js">let a = 1;\nlet b</code></pre>'],
  ['[x](javascript:alert(1)) [y](data:text/html,hi) [z](https://a.example/?q=1&r="2")',
    '<p>x) y <a href="https://a.example/?q=1&amp;r=&quot;2&quot;" target="_blank" rel="noopener noreferrer nofollow">z</a></p>'],
  ['1. one\n2. two\n- three', '<ol><li>one</li><li>two</li></ol><ul><li>three</li></ul>'],
  ['5. five\n6. six', '<ol><li>five</li><li>six</li></ol>'],
  ['a snake_case_name, *one* word, **not bold ** here', '<p>a snake_case_name, <em>one</em> word, **not bold ** here</p>'],
  ['| a | b |\n|:-:|--:|\n| 1 |\n| 1 | 2 | 3 |',
    '<div class="md-table"><table><thead><tr><th style="text-align:center">a</th><th style="text-align:right">b</th></tr></thead>' +
    '<tbody><tr><td style="text-align:center">1</td><td style="text-align:right"></td></tr>' +
    '<tr><td style="text-align:center">1</td><td style="text-align:right">2</td></tr></tbody></table></div>'],
  ['\\(\\frac{a}{b}\\)', '<p><math><mrow><mfrac><mrow><mi>a</mi></mrow><mrow><mi>b</mi></mrow></mfrac></mrow></math></p>'],
  ['\\[\\alpha^2_i + \\nope\\]',
    '<p><math display="block"><mrow><msubsup><mi>\u03b1</mi><mi>i</mi><mn>2</mn></msubsup><mo>+</mo><mi>nope</mi></mrow></math></p>'],
  ['[`code` label](http://x.example)', '<p><a href="http://x.example" target="_blank" rel="noopener noreferrer nofollow"><code>code</code> label</a></p>'],
  // Maths inside code stays code, in a fence and in a code span.
  ['```\n\\(x\\) and $$y$$\n```', '<pre><code>\\(x\\) and $$y$$</code></pre>'],
  ['Write `$$x^2$$` for a formula.', '<p>Write <code>$$x^2$$</code> for a formula.</p>'],
  ['# Title ##\n> quote\n> > deeper\n\n---\n~~gone~~ __strong__ line\nnext',
    '<h1>Title</h1><blockquote><p>quote</p><blockquote><p>deeper</p></blockquote></blockquote><hr>' +
    '<p><del>gone</del> <strong>strong</strong> line<br>next</p>'],
  ['- a\n  - b\n    - c\n- d', '<ul><li>a<ul><li>b<ul><li>c</li></ul></li></ul></li><li>d</li></ul>'],
  ['**bold ~~both~~** and ~~a **b** c~~', '<p><strong>bold <del>both</del></strong> and <del>a <strong>b</strong> c</del></p>'],
  ['<script>alert(1)</script> & "q"', '<p>&lt;script&gt;alert(1)&lt;/script&gt; &amp; &quot;q&quot;</p>'],
  // A target holding code is no address.
  ['[x](http://a`b`c)', '<p>x</p>'],
  ['\\sqrt[3]{x} \\(\\sqrt[3]{x}\\) \\(\\text{if } a\\,b\\)',
    '<p>\\sqrt[3]{x} <math><mrow><mroot><mrow><mi>x</mi></mrow><mrow><mn>3</mn></mrow></mroot></mrow></math> ' +
    '<math><mrow><mtext>if </mtext><mi>a</mi><mspace width="0.4em"></mspace><mi>b</mi></mrow></math></p>'],
];

const HOSTILE = [
  '<img src=x onerror=alert(1)>', '<svg><script>alert(1)</script></svg>', '"><script>alert(1)</script>',
  '[a](javascript:alert(1))', '[a](JaVaScRiPt:alert(1))', '[a]( javascript:alert(1) )', '[a](data:text/html;base64,PHNjcmlwdD4=)',
  '[a](vbscript:x)', '[a](https://x" onmouseover="alert(1))', '[a](https://x"onmouseover=alert(1)//)', "[a](https://x'onclick='1)",
  '[a](http://x "title" onclick="x")', '[a](https://ex.example/<script>)', '[<img src=x onerror=1>](https://ok.example)',
  '[a](mailto:x@y.example?subject=<b>)', '[a](\u0001javascript:alert(1))', '[a](https:\\\\evil)',
  '`<b onclick=1>`', '``<iframe src=javascript:1>``', '```"><svg onload=1>\n<script>x</script>\n```',
  '```js" onclick="x\ncode\n```', '~~~<x>\n~~~', '# <h1 onclick=1>', '> <blockquote onclick=1>',
  '| <b>a</b> | b\" |\n|---|---|\n| <i onclick=1> | \\| x |', '- <li onclick=1>\n  - [x](javascript:1)',
  '$$<script>alert(1)</script>$$', '\\(\\text{<img src=x onerror=1>}\\)', '\\(\\left< x \\right>\\)', '$$\\"onclick=1$$',
  '\\(\\mathrm{"}\\)', '$$\\frac{<a}{b>}$$', '\\[\\sqrt[<script>]{x}\\]', '$$' + '{'.repeat(300) + 'x' + '}'.repeat(300) + '$$',
  '$$' + '\\frac'.repeat(500) + '$$', '>'.repeat(200) + ' deep', '  '.repeat(100) + '- deep', '\uE000' + '0' + '\uE001 forged',
  '\uE0020\uE003 forged', '[x](http://a\uE000' + '0\uE001)', '**' + '__'.repeat(50) + '**', '*'.repeat(500), '_'.repeat(500),
  '[' .repeat(300) + '](http://x)', '`'.repeat(301), '~~~~\n' + '$$x$$\n'.repeat(3), '&lt;script&gt; &#x3C;b&#x3E; &amp;',
  '<!-- comment --> <![CDATA[x]]> <?pi?>', '\u202e<b>rtl</b>', 'a\r\nb\rc', '\u0000null\u0000',
];

describe('KeltoFormat.toHtml', () => {
  test('the golden table', () => {
    for (const [input, html] of GOLDEN) assert.equal(F.toHtml(input), html, JSON.stringify(input));
    assert.equal(F.toHtml(undefined), '');
    assert.equal(F.toHtml(null), '');
    assert.equal(context.faults, undefined);
  });

  test('hostile input: every input and every prefix gives only allowed elements and attributes', () => {
    for (const input of HOSTILE.concat(GOLDEN.map(([text]) => text))) {
      for (let end = 1; end <= input.length; end += 1) checked(input.slice(0, end));
    }
    assert.equal(context.faults, undefined, 'the catch-all path was never taken');
  });

  test('the converter on its own: any source gives one math element, never a fault', () => {
    for (const latex of ['\\', 'x^', '\\frac{', '}}}', '\\left', '\\sqrt[', '\\text', '\\text{', '^_^', '\u{1F600}_\u{1F600}']) {
      const html = M.toMathml(latex, true);
      assert.match(html, /^<math display="block"><mrow>.*<\/mrow><\/math>$/s, latex);
      assert.deepEqual(problems(html), [], latex);
    }
    assert.match(M.toMathml('{'.repeat(200), false), /<mtext>\{+<\/mtext>/);
  });

  test('every prefix of a long answer formats without fault; a growing answer formats the same as whole', () => {
    const answer = [
      '# Plan', '', 'Intro with **bold**, *em*, `code` and \\(a^2 + b^2 = c^2\\).', '',
      '1. First step', '2. Second step with [a link](https://example.com/path)', '   continued here', '', '- nested', '  - deeper', '',
      '| Name | Value |', '|:--|--:|', '| a | 1 |', '| b | 2 |', '', '```python', 'print("$$x$$")', '```', '',
      '> A quote', '> > nested', '', '$$', '\\sum_{i=1}^{n} i = \\frac{n(n+1)}{2}', '$$', '', '---', '', 'Done ~~really~~.',
    ].join('\n');
    const growing = F.growing();
    for (let end = 0; end <= answer.length; end += 1) {
      const prefix = answer.slice(0, end);
      assert.equal(growing.toHtml(prefix), F.toHtml(prefix), `at ${end}: ${JSON.stringify(prefix.slice(-40))}`);
    }
    checked(answer);
    assert.equal(context.faults, undefined);
    // Text that does not extend the last one starts afresh.
    assert.equal(growing.toHtml('Other'), '<p>Other</p>');
  });

  test('adversarial repetition is formatted safely (its cost is measured in bench/format.mjs)', () => {
    const inputs = ['**a '.repeat(20000), '[a](' + 'b'.repeat(3000) + ' '.repeat(3000), '`a\n'.repeat(20000),
      '\\( '.repeat(20000) + '\n```\n\\)\n```', '*a '.repeat(20000), '#' + ' '.repeat(30000) + 'x', '_a _'.repeat(20000)];
    for (const input of inputs) checked(input);
    assert.equal(context.faults, undefined);
  });
});
