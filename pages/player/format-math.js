// Maths in AI answers: a small LaTeX-to-MathML converter for the formulas an
// answer carries. It writes only the MathML elements the answer formatter
// allows, escapes every piece of source text, and never fails: a formula it
// cannot parse is shown as its escaped source. Defines the frozen global
// KeltoFormatMath:
//   toMathml(latex, display) → one <math> element as HTML text;
//   escapeHtml(value).
(function () {
  "use strict";
  if (globalThis.KeltoFormatMath) return;

  // Groups and arguments nest at most this deep (a braced group counts twice);
  // deeper is a parse failure (the source is then shown as text), so no
  // formula can exhaust the stack.
  const MAX_DEPTH = 64;

  function escapeHtml(value) {
    if (value === undefined || value === null) return "";
    return String(value).replace(/[&<>"]/g, function (c) {
      return c === "&" ? "&amp;" : c === "<" ? "&lt;" : c === ">" ? "&gt;" : "&quot;";
    });
  }

  function table(text) {
    const map = Object.create(null);
    for (const entry of text.split(" ")) {
      const at = entry.indexOf("=");
      map[entry.slice(0, at)] = entry.slice(at + 1);
    }
    return Object.freeze(map);
  }

  const GREEK = table(
    "alpha=\u03B1 beta=\u03B2 gamma=\u03B3 delta=\u03B4 epsilon=\u03B5 varepsilon=\u03B5 zeta=\u03B6 eta=\u03B7 " +
    "theta=\u03B8 vartheta=\u03D1 iota=\u03B9 kappa=\u03BA lambda=\u03BB mu=\u03BC nu=\u03BD xi=\u03BE pi=\u03C0 " +
    "rho=\u03C1 sigma=\u03C3 tau=\u03C4 upsilon=\u03C5 phi=\u03C6 varphi=\u03D5 chi=\u03C7 psi=\u03C8 omega=\u03C9 " +
    "Gamma=\u0393 Delta=\u0394 Theta=\u0398 Lambda=\u039B Xi=\u039E Pi=\u03A0 Sigma=\u03A3 Upsilon=\u03A5 " +
    "Phi=\u03A6 Psi=\u03A8 Omega=\u03A9");
  const OPERATORS = table(
    "times=\u00D7 cdot=\u22C5 div=\u00F7 pm=\u00B1 mp=\u2213 ast=\u2217 star=\u22C6 leq=\u2264 le=\u2264 " +
    "geq=\u2265 ge=\u2265 neq=\u2260 ne=\u2260 approx=\u2248 equiv=\u2261 sim=\u223C propto=\u221D to=\u2192 " +
    "rightarrow=\u2192 leftarrow=\u2190 Rightarrow=\u21D2 Leftarrow=\u21D0 leftrightarrow=\u2194 mapsto=\u21A6 " +
    "infty=\u221E partial=\u2202 nabla=\u2207 forall=\u2200 exists=\u2203 in=\u2208 notin=\u2209 subset=\u2282 " +
    "subseteq=\u2286 cup=\u222A cap=\u2229 emptyset=\u2205 angle=\u2220 perp=\u22A5 cdots=\u22EF ldots=\u2026 " +
    "dots=\u2026 vdots=\u22EE ddots=\u22F1 prime=\u2032");
  const LARGE = table("sum=\u2211 prod=\u220F int=\u222B oint=\u222E bigcup=\u22C3 bigcap=\u22C2 lim=lim");
  const FUNCTIONS = new Set(["sin", "cos", "tan", "cot", "sec", "csc", "log", "ln", "exp", "min", "max", "det", "gcd", "arg"]);
  const SPACES = new Set([",", ";", " ", "quad", "qquad"]);
  const SPACE = '<mspace width="0.4em"></mspace>';

  const own = function (map, key) { return Object.prototype.hasOwnProperty.call(map, key); };

  // Tokens: {type: "cmd" | "space" | "num" | "char", value, raw}.
  function tokenize(source) {
    const tokens = [];
    let at = 0;
    while (at < source.length) {
      const c = source[at];
      if (c === "\\") {
        const next = source[at + 1];
        if (next === undefined || next === "\n") {
          at += 1;  // a backslash at the end, or before a line break, is dropped
          continue;
        }
        let end = at + 1;
        while (end < source.length && /[A-Za-z]/.test(source[end])) end += 1;
        if (end === at + 1) end = at + 1 + (source.codePointAt(at + 1) > 0xffff ? 2 : 1);
        tokens.push({ type: "cmd", value: source.slice(at + 1, end), raw: source.slice(at, end) });
        at = end;
      } else if (/\s/.test(c)) {
        let end = at + 1;
        while (end < source.length && /\s/.test(source[end])) end += 1;
        tokens.push({ type: "space", value: " ", raw: source.slice(at, end) });
        at = end;
      } else if (c >= "0" && c <= "9") {
        const number = /^[0-9]+(?:\.[0-9]+)?/.exec(source.slice(at, at + 64))[0];
        tokens.push({ type: "num", value: number, raw: number });
        at += number.length;
      } else {
        const width = source.codePointAt(at) > 0xffff ? 2 : 1;
        const value = source.slice(at, at + width);
        tokens.push({ type: "char", value: value, raw: value });
        at += width;
      }
    }
    return tokens;
  }

  function isChar(token, value) {
    return !!token && token.type === "char" && token.value === value;
  }

  function atom(token) {
    if (token.type === "space") return "";
    if (token.type === "num") return "<mn>" + token.value + "</mn>";
    if (token.type === "cmd") {
      const name = token.value;
      if (own(GREEK, name)) return "<mi>" + GREEK[name] + "</mi>";
      if (own(OPERATORS, name)) return "<mo>" + OPERATORS[name] + "</mo>";
      if (own(LARGE, name)) return "<mo>" + LARGE[name] + "</mo>";
      if (FUNCTIONS.has(name)) return "<mi>" + name + "</mi>";
      if (SPACES.has(name)) return SPACE;
      return "<mi>" + escapeHtml(name) + "</mi>";
    }
    if (/^[A-Za-z]$/.test(token.value)) return "<mi>" + token.value + "</mi>";
    if (token.value === "*") return "<mo>\u2217</mo>";
    return "<mo>" + escapeHtml(token.value) + "</mo>";
  }

  function parse(tokens) {
    let at = 0;
    let depth = 0;

    function skipSpaces() {
      while (at < tokens.length && tokens[at].type === "space") at += 1;
    }

    function group() {
      at += 1;  // "{"
      depth += 1;
      if (depth > MAX_DEPTH) throw new RangeError("too deeply nested");
      const inner = sequence();
      if (isChar(tokens[at], "}")) at += 1;
      depth -= 1;
      return "<mrow>" + inner + "</mrow>";
    }

    function argument() {
      skipSpaces();
      if (at >= tokens.length) return "";
      if (isChar(tokens[at], "{")) return group();
      if (isChar(tokens[at], "}")) return "";
      return item();
    }

    // The braced text of \text and its kin, as written.
    function braced() {
      skipSpaces();
      if (!isChar(tokens[at], "{")) return null;
      at += 1;
      let open = 0;
      let text = "";
      while (at < tokens.length) {
        const token = tokens[at];
        if (isChar(token, "}") && open === 0) {
          at += 1;
          break;
        }
        if (isChar(token, "{")) open += 1;
        if (isChar(token, "}")) open -= 1;
        text += token.raw;
        at += 1;
      }
      return text;
    }

    function delimiter() {
      skipSpaces();
      if (at >= tokens.length) return "";
      const token = tokens[at];
      at += 1;
      if (isChar(token, ".")) return "";
      if (token.type === "cmd") {
        if (own(OPERATORS, token.value)) return "<mo>" + OPERATORS[token.value] + "</mo>";
        return "<mo>" + escapeHtml(token.value) + "</mo>";
      }
      return "<mo>" + escapeHtml(token.value) + "</mo>";
    }

    function item() {
      depth += 1;
      if (depth > MAX_DEPTH) throw new RangeError("too deeply nested");
      const made = itemBody();
      depth -= 1;
      return made;
    }

    function itemBody() {
      const token = tokens[at];
      if (isChar(token, "{")) return group();
      at += 1;
      if (token.type === "cmd") {
        const name = token.value;
        if (name === "frac" || name === "dfrac" || name === "tfrac") {
          const top = argument();
          const bottom = argument();
          return "<mfrac>" + top + bottom + "</mfrac>";
        }
        if (name === "sqrt") {
          let index = null;
          if (isChar(tokens[at], "[")) {
            at += 1;
            index = "";
            while (at < tokens.length && !isChar(tokens[at], "]")) {
              index += atom(tokens[at]);
              at += 1;
            }
            if (isChar(tokens[at], "]")) at += 1;
          }
          const body = argument();
          return index === null ? "<msqrt>" + body + "</msqrt>" : "<mroot>" + body + "<mrow>" + index + "</mrow></mroot>";
        }
        if (name === "text" || name === "mathrm" || name === "operatorname") {
          const text = braced();
          return text === null ? "" : "<mtext>" + escapeHtml(text) + "</mtext>";
        }
        if (name === "left" || name === "right") return delimiter();
      }
      return atom(token);
    }

    function withScripts(base) {
      let sup = null;
      let sub = null;
      while (isChar(tokens[at], "^") || isChar(tokens[at], "_")) {
        const marker = tokens[at].value;
        at += 1;
        const script = argument();
        if (marker === "^") sup = script;
        else sub = script;
      }
      if (sup !== null && sub !== null) return "<msubsup>" + base + sub + sup + "</msubsup>";
      if (sup !== null) return "<msup>" + base + sup + "</msup>";
      if (sub !== null) return "<msub>" + base + sub + "</msub>";
      return base;
    }

    function sequence() {
      let out = "";
      for (;;) {
        skipSpaces();
        if (at >= tokens.length || isChar(tokens[at], "}")) return out;
        out += withScripts(item());
      }
    }

    let out = "";
    for (;;) {
      out += sequence();
      if (at >= tokens.length) return out;
      // A closing brace with no group open: written as it stands, and the
      // rest of the formula still rendered.
      out += "<mo>}</mo>";
      at += 1;
    }
  }

  function toMathml(latex, display) {
    const source = latex === undefined || latex === null ? "" : String(latex);
    let inner;
    try {
      inner = parse(tokenize(source));
    } catch (_) {
      inner = "<mtext>" + escapeHtml(source) + "</mtext>";
    }
    return (display ? '<math display="block">' : "<math>") + "<mrow>" + inner + "</mrow></math>";
  }

  Object.defineProperty(globalThis, "KeltoFormatMath", {
    value: Object.freeze({ MAX_DEPTH: MAX_DEPTH, toMathml: toMathml, escapeHtml: escapeHtml }),
  });
})();
