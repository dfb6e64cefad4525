// Formatting of AI answers: Markdown with LaTeX maths to safe HTML, for the
// card, the focus view and Replace. Safe by construction: every piece of the
// answer is escaped, only a fixed set of elements and attributes is written,
// and a link goes only to an http, https or mailto address. Partial text (an
// answer still streaming) renders too: an open fence runs to the end, an
// unclosed formula or table stays text. Defines the frozen global KeltoFormat:
//   toHtml(markdown) → HTML text; never fails;
//   escapeHtml(value);
//   growing() → {toHtml(markdown)}: the same HTML for an answer that only
//     grows (one stream's pieces), formatting again only what follows its
//     last finished block;
//   css: the answer styles, under the class "md-body".
// Formulas inside code (a fenced block or a code span) stay code: they are
// shown as written. Maths goes to KeltoFormatMath (player/format-math.js).
(function () {
  "use strict";
  if (globalThis.KeltoFormat) return;

  // Placeholders: U+E000/U+E001 around a formula's index, U+E002/U+E003
  // around a stored inline fragment's. Removed from the source first, so the
  // answer can never forge one.
  const MATH_OPEN = "\uE000";
  const MATH_CLOSE = "\uE001";
  const FRAG_OPEN = "\uE002";
  const FRAG_CLOSE = "\uE003";
  const PLACEHOLDER_CHARS = /[\uE000-\uE003]/g;
  const MATH_PLACEHOLDER = /\uE000(\d+)\uE001/g;
  const FRAG_PLACEHOLDER = /\uE002(\d+)\uE003/g;

  // Quotes nest at most this deep, lists this many levels; deeper content is
  // shown at the deepest level.
  const MAX_QUOTE_DEPTH = 16;
  const MAX_LIST_DEPTH = 16;
  // A link's target and title are at most this long; longer is no link.
  const MAX_TARGET = 2048;
  const MAX_TITLE = 300;

  const FENCE = /^\s*(`{3,}|~{3,})([A-Za-z0-9_+-]*)[ \t]*$/;
  const FENCE_START = /^\s*(```|~~~)/;
  const HEADING = /^(#{1,6})\s+(.*)$/;
  const RULE = /^\s*([-*_])(?:\s*\1){2,}\s*$/;
  const QUOTE = /^\s*>/;
  const LIST = /^([ \t]*)([-*+]|\d+[.)])\s+(.*)$/;
  const LINK_SCHEME = /^(?:https?:\/\/|mailto:)/i;

  function escapeHtml(value) {
    if (value === undefined || value === null) return "";
    return String(value).replace(/[&<>"]/g, function (c) {
      return c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;";
    });
  }

  function isSpace(c) {
    return c === undefined || /\s/.test(c);
  }

  // ---- maths ----------------------------------------------------------------

  // Where fenced code lies in the text (a fence inside a quote included), as
  // character ranges: a formula that touches one is not a formula.
  function codeRanges(text) {
    const ranges = [];
    let open = null;   // {start, char, depth}
    let at = 0;
    while (at <= text.length) {
      const end = text.indexOf("\n", at);
      const lineEnd = end < 0 ? text.length : end;
      let line = text.slice(at, lineEnd);
      let depth = 0;
      while (depth < MAX_QUOTE_DEPTH && QUOTE.test(line)) {
        line = line.replace(/^\s*>\s?/, "");
        depth += 1;
      }
      if (open && depth !== open.depth) {
        ranges.push([open.start, at]);
        open = null;
      }
      if (open) {
        const close = /^\s*(`{3,}|~{3,})\s*$/.exec(line);
        if (close && close[1][0] === open.char) {
          ranges.push([open.start, lineEnd]);
          open = null;
        }
      } else {
        const fence = FENCE.exec(line);
        if (fence) open = { start: at, char: fence[1][0], depth: depth };
      }
      if (end < 0) break;
      at = end + 1;
    }
    if (open) ranges.push([open.start, text.length]);
    return ranges;
  }

  const DELIMITERS = [["$$", "$$", true], ["\\[", "\\]", true], ["\\(", "\\)", false]];

  // Pulls the formulas out of the whole text, each replaced by a placeholder.
  // store gets {html, source} per formula; state.unclosed is set when an
  // opening outside code has no closing (yet).
  function extractMath(text, store, state) {
    let out = text;
    for (const [open, close, display] of DELIMITERS) {
      if (out.indexOf(open) < 0) continue;
      const blocked = out.indexOf("```") < 0 && out.indexOf("~~~") < 0 ? [] : codeRanges(out);
      let result = "";
      let from = 0;
      let search = 0;
      let r = 0;
      let end = -1;
      for (;;) {
        const start = out.indexOf(open, search);
        if (start < 0) break;
        // The nearest closing after the opening: found again only once the
        // search has passed the last one.
        if (end < start + open.length) end = out.indexOf(close, start + open.length);
        while (r < blocked.length && blocked[r][1] <= start) r += 1;
        if (end < 0) {
          if (state) state.unclosed = state.unclosed || openOutside(out, open, start, blocked);
          break;
        }
        const stop = end + close.length;
        if (r < blocked.length && blocked[r][0] < stop) {
          // It touches code: not a formula; look again after this opening.
          search = start + 1;
          continue;
        }
        const source = mathAsSource(out.slice(start, stop), store);
        const converter = globalThis.KeltoFormatMath;
        const latex = mathAsSource(out.slice(start + open.length, end), store);
        let html;
        try {
          html = converter && typeof converter.toMathml === "function"
            ? converter.toMathml(latex, display)
            : "<math><mtext>" + escapeHtml(latex) + "</mtext></math>";
        } catch (_) {
          html = "<math><mtext>" + escapeHtml(latex) + "</mtext></math>";
        }
        store.push({ html: typeof html === "string" ? html : "", source: source });
        result += out.slice(from, start) + MATH_OPEN + (store.length - 1) + MATH_CLOSE;
        from = stop;
        search = stop;
      }
      out = result + out.slice(from);
    }
    return out;
  }

  // Whether an opening at `from` or after lies outside every code range.
  function openOutside(text, open, from, blocked) {
    let r = 0;
    for (let at = text.indexOf(open, from); at >= 0; at = text.indexOf(open, at + 1)) {
      while (r < blocked.length && blocked[r][1] <= at) r += 1;
      if (!(r < blocked.length && blocked[r][0] <= at)) return true;
    }
    return false;
  }

  // Code shows formulas as they were written.
  function mathAsSource(text, mathStore) {
    return text.replace(MATH_PLACEHOLDER, function (_, index) {
      const entry = mathStore[Number(index)];
      return entry ? entry.source : "";
    });
  }

  // ---- inline rules ---------------------------------------------------------

  function stash(store, html) {
    store.push(html);
    return FRAG_OPEN + (store.length - 1) + FRAG_CLOSE;
  }

  function restore(text, store) {
    return text.replace(FRAG_PLACEHOLDER, function (_, index) {
      const html = store[Number(index)];
      return typeof html === "string" ? restore(html, store) : "";
    });
  }

  // Code spans: double backticks (line breaks allowed) or single ones (no
  // backtick or line break inside). Linear: each search starts where the
  // last one ended, and a search that failed is not repeated.
  function codeSpans(text, store, mathStore) {
    let out = "";
    let from = 0;
    let at = text.indexOf("`");
    let noDoubleFrom = Infinity;
    let lineEnd = 0;   // the first line break after the last opening (-1: none)
    while (at >= 0) {
      let end = -1;
      let width = 1;
      if (text[at + 1] === "`" && at + 2 < noDoubleFrom) {
        end = text.indexOf("``", at + 2);
        if (end < 0) noDoubleFrom = at + 2;
        else width = 2;
      }
      if (end < 0) {
        width = 1;
        const next = text.indexOf("`", at + 1);
        if (lineEnd !== -1 && lineEnd <= at) lineEnd = text.indexOf("\n", at + 1);
        if (next >= 0 && (lineEnd < 0 || next < lineEnd)) end = next;
      }
      if (end < 0) {
        at = text.indexOf("`", at + 1);
        continue;
      }
      let content = text.slice(at + width, end);
      if (content.startsWith(" ")) content = content.slice(1);
      if (content.endsWith(" ")) content = content.slice(0, -1);
      out += text.slice(from, at) + stash(store, "<code>" + escapeHtml(mathAsSource(content, mathStore)) + "</code>");
      from = end + width;
      at = text.indexOf("`", from);
    }
    return out + text.slice(from);
  }

  // The link starting at "[" at `at`, or null.
  function linkAt(text, at, closeOf) {
    const close = closeOf(at);
    if (close < 0 || text[close + 1] !== "(") return null;
    let i = close + 2;
    while (i < text.length && /\s/.test(text[i]) && i - close < MAX_TARGET) i += 1;
    const targetStart = i;
    while (i < text.length && text[i] !== ")" && !/\s/.test(text[i])) {
      i += 1;
      if (i - targetStart > MAX_TARGET) return null;
    }
    const target = text.slice(targetStart, i);
    if (target === "") return null;
    let j = i;
    while (j < text.length && /\s/.test(text[j]) && j - i < MAX_TARGET) j += 1;
    if (j > i && text[j] === "\"") {
      const quoted = text.slice(j + 1, j + 2 + MAX_TITLE).indexOf("\"");
      if (quoted < 0) return null;
      j += quoted + 2;
      while (j < text.length && /\s/.test(text[j])) j += 1;
    }
    if (text[j] !== ")") return null;
    return { label: text.slice(at + 1, close), target: target, end: j + 1 };
  }

  function links(text, store, mathStore) {
    if (text.indexOf("](") < 0) return text;
    // The first "]" after each position, found once for the whole text.
    let nextClose = -1;
    let scannedTo = -1;
    const closeOf = function (at) {
      if (at >= scannedTo) {
        nextClose = text.indexOf("]", at + 1);
        scannedTo = nextClose < 0 ? Infinity : nextClose;
      }
      return nextClose;
    };
    let out = "";
    let from = 0;
    let at = text.indexOf("[");
    while (at >= 0) {
      const link = linkAt(text, at, closeOf);
      if (!link) {
        at = text.indexOf("[", at + 1);
        continue;
      }
      const label = renderInline(link.label, store, mathStore);
      const target = link.target.trim();
      let html = label;
      // A target holding a placeholder is code or maths, never an address.
      if (LINK_SCHEME.test(target) && !/[\uE000-\uE003]/.test(target)) {
        html = '<a href="' + escapeHtml(target) + '" target="_blank" rel="noopener noreferrer nofollow">' + label + "</a>";
      }
      out += text.slice(from, at) + stash(store, html);
      from = link.end;
      at = text.indexOf("[", from);
    }
    return out + text.slice(from);
  }

  // One emphasis marker pair over the escaped text. Each span found is
  // formatted by the later passes and stored whole, so later markers can
  // neither cross its tags nor reach into it; they still pair around it.
  function pairs(text, pass, store) {
    const marker = pass.marker;
    const width = marker.length;
    if (text.indexOf(marker) < 0) return later(text, pass, store);
    // closes[k]: the first valid closing at k or after (-1: none).
    const closes = new Int32Array(text.length + 2).fill(-1);
    for (let k = text.length - width; k >= 0; k -= 1) {
      closes[k] = pass.closesAt(text, k) ? k : closes[k + 1];
    }
    let out = "";
    let from = 0;
    let at = text.indexOf(marker);
    while (at >= 0) {
      if (pass.opensAt(text, at)) {
        const end = at + width + 1 <= text.length ? closes[at + width + 1] : -1;
        if (end >= 0 && pass.contentOk(text, at + width, end)) {
          const inner = later(text.slice(at + width, end), pass, store);
          out += text.slice(from, at) + stash(store, "<" + pass.tag + ">" + inner + "</" + pass.tag + ">");
          from = end + width;
          at = text.indexOf(marker, from);
          continue;
        }
      }
      at = text.indexOf(marker, at + 1);
    }
    // The later passes see the stored spans as single characters.
    return later(out + text.slice(from), pass, store);
  }

  const WORD = /[A-Za-z0-9_]/;

  function double(marker, tag) {
    return {
      marker: marker,
      tag: tag,
      opensAt: function (text, at) { return !isSpace(text[at + 2]); },
      closesAt: function (text, k) { return text.startsWith(marker, k) && k > 0 && !isSpace(text[k - 1]); },
      contentOk: function () { return true; },
    };
  }

  const PASSES = [
    double("**", "strong"),
    double("__", "strong"),
    double("~~", "del"),
    {
      marker: "*",
      tag: "em",
      opensAt: function (text, at) { return text[at - 1] !== "*" && text[at + 1] !== "*" && !isSpace(text[at + 1]); },
      closesAt: function (text, k) { return text[k] === "*" && text[k + 1] !== "*" && k > 0 && !isSpace(text[k - 1]); },
      // Stops at the next star, so the scan costs no more than the text to it.
      contentOk: function (text, start, end) { return text.indexOf("*", start) >= end; },
    },
    {
      marker: "_",
      tag: "em",
      opensAt: function (text, at) { return (at === 0 || !WORD.test(text[at - 1])) && !isSpace(text[at + 1]) && text[at + 1] !== "_"; },
      closesAt: function (text, k) { return text[k] === "_" && k > 0 && !isSpace(text[k - 1]) && !WORD.test(text[k + 1] || " "); },
      contentOk: function (text, start, end) { return text.indexOf("_", start) >= end; },
    },
  ];
  PASSES.forEach(function (pass, index) { pass.index = index; });

  function later(text, pass, store) {
    const next = PASSES[pass.index + 1];
    return next ? pairs(text, next, store) : text.replace(/\n/g, "<br>");
  }

  // A link's label is formatted with its text's store; either way the
  // stored fragments are back in place when this returns.
  function renderInline(text, store, mathStore) {
    let out = codeSpans(text, store, mathStore);
    out = links(out, store, mathStore);
    out = escapeHtml(out);
    out = pairs(out, PASSES[0], store);
    return restore(out, store);
  }

  function inline(text, mathStore) {
    return renderInline(text, [], mathStore);
  }

  // ---- blocks ---------------------------------------------------------------

  function splitCells(line) {
    let row = line.trim();
    if (row.startsWith("|")) row = row.slice(1);
    if (row.endsWith("|") && !row.endsWith("\\|")) row = row.slice(0, -1);
    const cells = [];
    let cell = "";
    for (let i = 0; i < row.length; i += 1) {
      const c = row[i];
      if (c === "\\" && i + 1 < row.length) {
        cell += c + row[i + 1];
        i += 1;
      } else if (c === "|") {
        cells.push(cell);
        cell = "";
      } else {
        cell += c;
      }
    }
    cells.push(cell);
    return cells;
  }

  function separatorAligns(line) {
    if (line === undefined || line.indexOf("-") < 0) return null;
    const aligns = [];
    for (const raw of splitCells(line)) {
      const cell = raw.trim();
      if (!/^:?-+:?$/.test(cell)) return null;
      const left = cell.startsWith(":");
      const right = cell.endsWith(":") && cell.length > 1;
      aligns.push(left && right ? "center" : right ? "right" : left ? "left" : "");
    }
    return aligns;
  }

  function startsTable(lines, i) {
    return lines[i].indexOf("|") >= 0 && separatorAligns(lines[i + 1]) !== null;
  }

  function startsBlock(lines, i) {
    const line = lines[i];
    return FENCE_START.test(line) || HEADING.test(line) || RULE.test(line) || QUOTE.test(line) ||
      startsTable(lines, i) || LIST.test(line);
  }

  function indentWidth(space) {
    let width = 0;
    for (const c of space) width += c === "\t" ? 4 : 1;
    return width;
  }

  function renderList(items, mathStore) {
    let out = "";
    const stack = [];
    const tagOf = function (item) { return item.ordered ? "ol" : "ul"; };
    const openList = function (item) {
      out += "<" + tagOf(item) + "><li>" + inline(item.text, mathStore);
      stack.push({ indent: item.indent, ordered: item.ordered });
    };
    const closeList = function () {
      const top = stack.pop();
      out += "</li></" + (top.ordered ? "ol" : "ul") + ">";
    };
    for (const item of items) {
      while (stack.length && item.indent < stack[stack.length - 1].indent) closeList();
      if (!stack.length) {
        openList(item);
        continue;
      }
      const top = stack[stack.length - 1];
      if (item.indent > top.indent && stack.length < MAX_LIST_DEPTH) {
        openList(item);
      } else if (top.ordered === item.ordered) {
        out += "</li><li>" + inline(item.text, mathStore);
      } else {
        closeList();
        openList(item);
      }
    }
    while (stack.length) closeList();
    return out;
  }

  function renderTable(lines, i, mathStore) {
    const header = splitCells(lines[i]);
    const aligns = separatorAligns(lines[i + 1]);
    const width = header.length;
    const cell = function (tag, text, column) {
      const align = aligns[column];
      const style = align ? ' style="text-align:' + align + '"' : "";
      return "<" + tag + style + ">" + inline((text || "").trim(), mathStore) + "</" + tag + ">";
    };
    let html = '<div class="md-table"><table><thead><tr>';
    for (let c = 0; c < width; c += 1) html += cell("th", header[c], c);
    html += "</tr></thead><tbody>";
    let j = i + 2;
    while (j < lines.length && lines[j].indexOf("|") >= 0 && lines[j].trim() !== "") {
      const cells = splitCells(lines[j]);
      html += "<tr>";
      for (let c = 0; c < width; c += 1) html += cell("td", cells[c], c);
      html += "</tr>";
      j += 1;
    }
    return { html: html + "</tbody></table></div>", next: j };
  }

  // The title without trailing white space and a closing run of "#".
  function headingTitle(raw) {
    let title = raw.trimEnd();
    let run = title.length;
    while (run > 0 && title[run - 1] === "#") run -= 1;
    if (run < title.length && (run === 0 || /\s/.test(title[run - 1]))) title = title.slice(0, run).trimEnd();
    return title;
  }

  function renderBlocks(text, mathStore, depth) {
    const lines = text.split("\n");
    let html = "";
    let i = 0;
    while (i < lines.length) {
      const line = lines[i];
      if (line.trim() === "") {
        i += 1;
        continue;
      }
      const fence = FENCE.exec(line);
      if (fence) {
        const mark = fence[1][0];
        const code = [];
        i += 1;
        while (i < lines.length) {
          const close = /^\s*(`{3,}|~{3,})\s*$/.exec(lines[i]);
          if (close && close[1][0] === mark) {
            i += 1;
            break;
          }
          code.push(lines[i]);
          i += 1;
        }
        const language = fence[2] ? ' class="language-' + escapeHtml(fence[2]) + '"' : "";
        html += "<pre><code" + language + ">" + escapeHtml(mathAsSource(code.join("\n"), mathStore)) + "</code></pre>";
        continue;
      }
      const heading = HEADING.exec(line);
      if (heading) {
        const level = heading[1].length;
        const title = headingTitle(heading[2]);
        html += "<h" + level + ">" + inline(title, mathStore) + "</h" + level + ">";
        i += 1;
        continue;
      }
      if (RULE.test(line)) {
        html += "<hr>";
        i += 1;
        continue;
      }
      if (QUOTE.test(line)) {
        const quoted = [];
        while (i < lines.length && QUOTE.test(lines[i])) {
          quoted.push(lines[i].replace(/^\s*>\s?/, ""));
          i += 1;
        }
        const inner = depth + 1 < MAX_QUOTE_DEPTH
          ? renderBlocks(quoted.join("\n"), mathStore, depth + 1)
          : "<p>" + inline(quoted.join("\n"), mathStore) + "</p>";
        html += "<blockquote>" + inner + "</blockquote>";
        continue;
      }
      if (startsTable(lines, i)) {
        const table = renderTable(lines, i, mathStore);
        html += table.html;
        i = table.next;
        continue;
      }
      if (LIST.test(line)) {
        const items = [];
        while (i < lines.length) {
          const item = LIST.exec(lines[i]);
          if (item) {
            items.push({ indent: indentWidth(item[1]), ordered: /\d/.test(item[2][0]), text: item[3] });
            i += 1;
          } else if (lines[i].trim() === "" && i + 1 < lines.length && LIST.test(lines[i + 1])) {
            i += 1;
          } else if (/^\s+\S/.test(lines[i]) && items.length) {
            items[items.length - 1].text += "\n" + lines[i].replace(/^\s+/, "");
            i += 1;
          } else {
            break;
          }
        }
        html += renderList(items, mathStore);
        continue;
      }
      const paragraph = [line];
      i += 1;
      while (i < lines.length && lines[i].trim() !== "" && !startsBlock(lines, i)) {
        paragraph.push(lines[i]);
        i += 1;
      }
      html += "<p>" + inline(paragraph.join("\n"), mathStore) + "</p>";
    }
    return html;
  }

  function toHtml(markdown) {
    try {
      if (markdown === undefined || markdown === null) return "";
      const text = String(markdown).replace(/\r\n?/g, "\n").replace(PLACEHOLDER_CHARS, "");
      const mathStore = [];
      const html = renderBlocks(extractMath(text, mathStore), mathStore, 0);
      return html.replace(MATH_PLACEHOLDER, function (_, index) {
        const entry = mathStore[Number(index)];
        return entry ? entry.html : "";
      });
    } catch (_) {
      // Never fails: at worst the answer shows as escaped text.
      return "<p>" + escapeHtml(markdown).replace(/\n/g, "<br>") + "</p>";
    }
  }

  // ---- a growing answer -------------------------------------------------------

  // Whether the text ends where a block ends for good: after a blank line,
  // outside code, with no formula still open, and before a line that cannot
  // continue a list.
  function settledAt(text, cut) {
    const next = text.indexOf("\n", cut);
    if (next < 0) return false;
    const line = text.slice(cut, next);
    if (line.trim() === "" || LIST.test(line) || /^\s/.test(line)) return false;
    const head = text.slice(0, cut);
    if (codeRanges(head).some(function (range) { return range[1] >= head.length - 1; })) return false;
    const state = { unclosed: false };
    extractMath(head, [], state);
    return !state.unclosed;
  }

  // Whether text goes on from done. Only its ends are compared, so a check
  // costs the same however long the answer: growing() serves an answer that
  // only grows (the pieces of one stream), not any text at all.
  const ENDS = 512;
  function extends_(text, done) {
    if (text.length < done.length) return false;
    if (done.length <= 2 * ENDS) return text.startsWith(done);
    return text.startsWith(done.slice(0, ENDS)) && text.startsWith(done.slice(-ENDS), done.length - ENDS);
  }

  function growing() {
    let doneText = "";
    let doneHtml = "";
    return Object.freeze({
      toHtml: function (markdown) {
        const text = markdown === undefined || markdown === null ? "" : String(markdown);
        if (!extends_(text, doneText)) {
          doneText = "";
          doneHtml = "";
        }
        // The last blank line that settles a block, looked for only in what
        // arrived since the last one (the last two blank lines at most: the
        // text after the last may still be a line in the making).
        let cut = -1;
        let search = text.lastIndexOf("\n\n");
        for (let tries = 0; tries < 2 && search >= doneText.length; tries += 1) {
          if (settledAt(text.slice(doneText.length), search + 2 - doneText.length)) {
            cut = search + 2;
            break;
          }
          search = search > 0 ? text.lastIndexOf("\n\n", search - 1) : -1;
        }
        if (cut > doneText.length) {
          doneHtml += toHtml(text.slice(doneText.length, cut));
          doneText = text.slice(0, cut);
        }
        return doneHtml + toHtml(text.slice(doneText.length));
      },
    });
  }

  const CSS =
    ".md-body{white-space:normal;overflow-wrap:anywhere}" +
    ".md-body>:first-child{margin-top:0}.md-body>:last-child{margin-bottom:0}" +
    ".md-body p{margin:0 0 8px}" +
    ".md-body h1,.md-body h2,.md-body h3,.md-body h4,.md-body h5,.md-body h6{margin:12px 0 6px;line-height:1.3;font-weight:700}" +
    ".md-body h1{font-size:1.28em}.md-body h2{font-size:1.15em}.md-body h3{font-size:1.05em}" +
    ".md-body h4,.md-body h5,.md-body h6{font-size:1em}" +
    ".md-body ul,.md-body ol{margin:0 0 8px;padding-left:1.4em}.md-body li+li{margin-top:2px}" +
    ".md-body li>ul,.md-body li>ol{margin:2px 0 0}" +
    ".md-body blockquote{margin:0 0 8px;border-left:3px solid var(--line);padding-left:10px;color:var(--muted)}" +
    ".md-body hr{border:0;border-top:1px solid var(--line);margin:10px 0}" +
    ".md-body a{color:var(--accent);text-decoration:underline}" +
    ".md-body code{font-family:ui-monospace,SFMono-Regular,Menlo,Consolas,monospace;font-size:.92em;background:var(--fill);" +
    "padding:.1em .35em;border-radius:4px;overflow-wrap:anywhere}" +
    ".md-body pre{margin:0 0 8px;padding:9px 10px;background:var(--fill);border-radius:8px;overflow:auto}" +
    ".md-body pre code{padding:0;background:none;font-size:.92em;white-space:pre;overflow-wrap:normal}" +
    ".md-body .md-table{margin:0 0 8px;overflow-x:auto}" +
    ".md-body table{border-collapse:collapse;font-size:.95em}" +
    ".md-body th,.md-body td{border:1px solid var(--line);padding:4px 8px;text-align:left;vertical-align:top}" +
    ".md-body th{background:var(--fill);font-weight:700}" +
    ".md-body math{font-size:1.05em}" +
    ".md-body math[display=block]{display:block;margin:6px 0;overflow-x:auto}";

  Object.defineProperty(globalThis, "KeltoFormat", {
    value: Object.freeze({ toHtml: toHtml, escapeHtml: escapeHtml, growing: growing, css: CSS }),
  });
})();
