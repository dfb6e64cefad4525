// The page-side message scrubber, the global CorvanthScrub: scrubMessage
// turns any value into a message with nothing of the person's in it.
//
// It is the twin of the native scrubber (src/errors/scrub.cpp): the same
// steps, patterns and limits, and tests/golden/scrub_cases.json holds both to
// one table. It differs only where a page must: any value is turned into text
// first; there are no private words (the page knows none); lines are trimmed
// by String.prototype.trim (which removes U+FEFF and not U+0085); and the
// key-word rules take each letter in its upper and its lower case only, with
// no Unicode case folding, so the long s and the Kelvin sign do not stand
// for "s" and "k".
(function (global) {
  "use strict";
  if (global.CorvanthScrub) return;

  const MAX_INPUT = 2000; // characters (code points) of a message that are looked at
  const MAX_MESSAGE = 300; // characters of a scrubbed message at most, "…" included

  // The characters that end a path, as pattern text: line feed, "<", ">",
  // the three quotes, "|", "*", "?" and ":". A space does not end a path.
  const NOT_IN_PATH = "\\n<>\"'`|*?:";
  // What follows a path's prefix (the drive, the home folder, …): any run of
  // characters that do not end a path. A space does not end one, so a path
  // takes the rest of its line up to a quote, "<", ">", "|", "*", "?" or ":";
  // words after a file name go with it, which costs a few readable words and
  // never lets a folder or file name with spaces through.
  const PATH_REST = "[^" + NOT_IN_PATH + "]*";
  // Where an address ends: space, tab, line feed, "<", ">" and the three quotes.
  const ADDRESS_REST = "[^ \\t\\n<>\"'`]";

  // Pattern text that matches each letter of `text` in its upper and its
  // lower case and nothing else differently: no Unicode case folding (the
  // "iu" flags would let U+017F stand for "s" and U+212A for "k"). `text`
  // holds no letter inside brackets or escapes.
  function caseless(text) {
    return text.replace(/\p{L}/gu, (c) => {
      const upper = c.toUpperCase();
      const lower = c.toLowerCase();
      return upper === lower || [...upper].length !== 1 || [...lower].length !== 1 ? c : "[" + upper + lower + "]";
    });
  }

  // Key words whose value is a secret, however short ("PIN: 4821", "otp=318764"),
  // also at the end of a longer name (DB_PASSWORD, smtp.auth.pass, x-api-key).
  // Those of SECRET_WORDS may follow letters directly (mypassword, csrftoken);
  // the others stand alone or after "_", "." or "-" (REDIS_PASS, but not
  // bypass or hotkey). "authorization" has a rule of its own, which keeps the
  // scheme word.
  const PASSWORD_WORDS =
    "passwort|kennwort|contraseña|contrasena|mot[ _-]?de[ _-]?passe|пароль|senha|wachtwoord|hasło|haslo|lösenord|" +
    "losenord|salasana|heslo|şifre|sifre|passord|adgangskode|jelszó|jelszo|パスワード|密码|密碼|비밀번호";
  const SECRET_WORDS =
    "password|passwd|passphrase|passcode|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|" + PASSWORD_WORDS;
  const KEY_WORDS =
    "pass|pwd|psk|pin|otp|totp|key|auth|cookie|session_id|session-id|sessionid|session|sid|csrf|xsrf|cvc|cvc2|cvv|cvv2";
  // A name ending in a key word: up to six parts before it, each joined by
  // "_", "." or "-" (the bounds keep a long dotted run from costing much).
  const KEY_NAME =
    "_*(?:[A-Za-z0-9]{1,40}[_.-]){0,6}(?:[A-Za-z0-9]{0,40}(?:" + caseless(SECRET_WORDS) + ")|(?:" +
    caseless(KEY_WORDS) + "))";
  // Key words that give away a secret when a word with a digit follows them
  // after a space ("PIN 4821", "password hunter2", "OTP is 318764"); "token
  // expired" says nothing of the person's.
  const SPACED_KEY_WORDS =
    "password|passwd|passphrase|passcode|pwd|pin|otp|totp|token|secret|cvc2?|cvv2?|api[ _-]?key|" + PASSWORD_WORDS;
  // Words that make a "code" one sent to the person ("verification code 4821");
  // a bare "code" hides only six to eight digits, so that "exit code 1" and
  // "error code 404" stay.
  const CODE_KINDS =
    "verification|confirmation|security|one[ -]time|sign[ -]?in|log[ -]?in|2fa|two[ -]factor|mfa|sms|otp|totp|" +
    "auth|authentication|authorisation|authorization|backup|recovery|pairing|access|pin";
  // Prefixes that mark a service's secret key whatever follows.
  const PREFIXED_KEY =
    "(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{8,}|whsec_[A-Za-z0-9]{8,}|gh[pousr]_[A-Za-z0-9]{20,}|" +
    "github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{8,}|(?:AKIA|ASIA)[A-Z0-9]{16}|" +
    "sk-[A-Za-z0-9_-]{20,}|AIza[A-Za-z0-9_-]{30,}";
  // Key words that are secrets only in a query or form ("code=…&state=…"):
  // "exit code: 5" and "state: ready" say nothing of the person's.
  const QUERY_KEY_WORDS = "code|state";

  const re = (source) => new RegExp(source, "gu");

  const CODE = /^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\(\))?$/u;

  const RULES = {
    controls: re("[\\x00-\\x08\\x0B-\\x1F\\x7F]"),
    // quotes
    backtickSpan: re("`([^`]*)`"),
    doubleQuoteSpan: re('"([^"]*)"'),
    curlySpan: re("\u201c([^\u201d]*)\u201d"),
    guillemetSpan: re("\u00ab([^\u00bb]*)\u00bb"),
    singleQuoteSpan: re("(^|[^A-Za-z0-9])'([^'\\n]*)'([^A-Za-z0-9]|$)"),
    // secrets
    // Also with "://" percent-encoded, as inside another address's query.
    schemeAddress: re("[A-Za-z][A-Za-z0-9+.-]*(?:://|%3[Aa]%2[Ff]%2[Ff])" + ADDRESS_REST + "*"),
    wwwAddress: re("(^|[^A-Za-z0-9])(www\\." + ADDRESS_REST + "+)"),
    otherAddress: re("(^|[^A-Za-z0-9])((data|blob|javascript|mailto):" + ADDRESS_REST + "+)"),
    // Letters of any script on both sides of the "@" (josé@correo.es, иван@почта.рф),
    // an apostrophe in the name (o'brien@…), the "@" maybe percent-encoded once
    // or twice (alice%40example.com in a query).
    mailAddress: re(
      "[\\p{L}\\p{M}\\p{N}._%+'-]+(?:@|%40|%2540)[\\p{L}\\p{M}\\p{N}-]+(\\.[\\p{L}\\p{M}\\p{N}-]+)+",
    ),
    signedToken: re("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]*)?"),
    // The credential after an Authorization header's scheme, or its whole
    // value when it has no scheme word (group 4 is the scheme, when there is one).
    authorization: re(
      "(^|[^A-Za-z0-9_])(" + caseless("authori") + "[SsZz]" + caseless("ation") +
        ")( *[=:] *)(?:([A-Za-z][A-Za-z0-9-]*) +)?([^ \\t\\n<>]+)",
    ),
    // Any letter case: "BEARER abc" carries a credential as much as "Bearer abc".
    bearer: re("(" + caseless("bearer") + ") +[^ \\t\\n<>]+"),
    // The rules of key words look behind for their boundary, so that the
    // search starts only at a letter that can begin a key word; the lookahead
    // of keyValue passes over names that no "=" or ":" follows.
    prefixedKey: re("(?<![A-Za-z0-9_-])(?:" + PREFIXED_KEY + ")(?![A-Za-z0-9_-])"),
    keyValue: re(
      "(^|[^A-Za-z0-9_])(?=[^ \\t\\n<>=:]+ *[=:]|" + caseless("mot") + "[ _-])(" + KEY_NAME + ")" +
        "( *[=:] *)([^ \\t\\n<>]+)",
    ),
    // A command-line option named for a secret, and its value after a space
    // (--password hunter2, --api-key …), unless another option follows.
    keyOption: re("(?<![A-Za-z0-9_-])(--?" + KEY_NAME + ")( +)(?!-)([^ \\t\\n<>]+)"),
    keyWord: re(
      "(?<![A-Za-z0-9_-])(" + caseless(SPACED_KEY_WORDS) + ")((?: +(?:" + caseless("is|was") + "))? +)([^ \\t\\n<>]+)",
    ),
    // Group 3 is the word that makes it a sent code, when there is one.
    oneTimeCode: re(
      "(^|[^A-Za-z0-9_-])((?:(" + caseless(CODE_KINDS) + ")[ -])?" + caseless("code") + ")(?=[ :#])((?: +" +
        caseless("is") + ")? *[:#]? *)([^ \\t\\n<>]+)",
    ),
    queryValue: re("(^|[^A-Za-z0-9_])(" + caseless(QUERY_KEY_WORDS) + ")(=)([^ \\t\\n<>]+)"),
    uuid: re("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}"),
    serviceId: re("(^|[^A-Za-z0-9])((sk|pk|rk|whsec|user|sess|org|cus|acct)_[A-Za-z0-9_]{8,})"),
    // paths
    drivePath: re("(^|[^A-Za-z0-9])([A-Za-z]:[\\\\/]" + PATH_REST + ")"),
    networkPath: re("(^|[^A-Za-z0-9\\\\])(\\\\\\\\[^" + NOT_IN_PATH + "]+)"),
    homePath: re(
      "(^|[^A-Za-z0-9_.-])((~[A-Za-z0-9._-]*|/home|/Users|/root|/media|/mnt|/run/media|/var/home|/export/home|" +
        "/usr/home|/Volumes|/storage|/sdcard|/data/user|/data/media|/tmp|/var/tmp|/var/folders|/private)/" +
        PATH_REST +
        ")",
    ),
    // %USERPROFILE%\…, %HOMEDRIVE%%HOMEPATH%\…, $HOME/…, ${HOME}/…, $env:USERPROFILE\…
    variablePath: re("((%[A-Za-z_]+%)+|\\$(env:)?\\{?[A-Za-z_][A-Za-z0-9_]*\\}?)[\\\\/]" + PATH_REST),
    word: re("[^ \\t\\n<>]+"),
    programFile: re("[A-Za-z0-9_.-]+\\.[Ee][Xx][Ee]([^A-Za-z0-9]|$)"),
    // numbers
    // An IBAN candidate, compact or in groups of four; ibanLength() decides.
    iban: re("(?<![A-Za-z0-9])[A-Za-z]{2}[0-9]{2}(?: ?[A-Za-z0-9]{4}){2,7}(?: ?[A-Za-z0-9]{1,3})?(?![A-Za-z0-9])"),
    // An IPv6 address candidate, with a zone; ipv6Address() decides.
    ipv6: re(
      "(^|[^A-Za-z0-9_:.%])((?:[0-9A-Fa-f]{0,4}:){2,7}(?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f]{1,4})?)" +
        "(%[A-Za-z0-9_.~-]+)?(?![A-Za-z0-9_:]|\\.[A-Za-z0-9])",
    ),
    // Six hexadecimal pairs joined by ":" or "-", or three quads joined by dots.
    mac: re(
      "(^|[^A-Za-z0-9_:.])([0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\\3[0-9A-Fa-f]{2}){4}|" +
        "[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4})(?![A-Za-z0-9_]|[:.-][0-9A-Fa-f])",
    ),
    // Twelve hexadecimal digits in a row, a digit and a letter among them.
    bareMac: re(
      "(^|[^A-Za-z0-9_:.])((?=[0-9A-Fa-f]{0,11}[A-Fa-f])(?=[0-9A-Fa-f]{0,11}[0-9])[0-9A-Fa-f]{12})" +
        "(?![A-Za-z0-9_]|[:.-][0-9A-Fa-f])",
    ),
    longRun: re("[A-Za-z0-9+=_-]{20,}"),
    ipv4: re("(^|[^A-Za-z0-9.])([0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3})(\\.?)([^0-9.]|$)"),
    // Digit groups joined by any one sign (4111_1111_1111_1111, 6011,1111,…);
    // only a card number that passes the Luhn check is hidden.
    card: re("(^|[^A-Za-z0-9])([0-9]{3,6}(?:[^\\p{L}\\p{N}\\n<>][0-9]{3,6}){2,5})(?![0-9])"),
    digits: re("(^|[^A-Za-z0-9_])([0-9]{7,})"),
    phone: re("(^|[^A-Za-z0-9_.])(\\+?[0-9][0-9 ()-]{7,}[0-9])"),
    // Dotted phone numbers: +33.6.12.34.56.78, 06.12.34.56.78, 555.123.4567;
    // not versions such as 10.0.22631.4169 or dates such as 2026.05.20.
    dottedPhone: re(
      "(^|[^A-Za-z0-9_.])(\\+[0-9]{1,3}(?:\\.[0-9]{1,8}){2,}|[0-9]{2,4}(?:\\.[0-9]{2,4}){3,}|" +
        "[0-9]{3}\\.[0-9]{3}\\.[0-9]{4})(?![0-9A-Za-z_]|\\.[0-9])",
    ),
    // A 7-digit local number: 555-0142, 555.0199.
    localPhone: re("(^|[^A-Za-z0-9_.:/+-])([2-9][0-9]{2}[.-][0-9]{4})(?![0-9A-Za-z_]|[.-][0-9])"),
    // prose
    nonAsciiRun: re("[^\\x00-\\x7F]{8,}"),
    prose: re("\\p{L}[\\p{L}\\p{M}'\u2019-]*[.,;:!?]?(?: +\\p{L}[\\p{L}\\p{M}'\u2019-]*[.,;:!?]?){14,}"),
    // tidy
    spaces: re(" {2,}"),
  };

  // A replacement template: "${n}" is group n (empty when it took no part).
  function template(text) {
    return (...args) => text.replace(/\$\{(\d+)\}/g, (_, n) => args[Number(n)] ?? "");
  }

  const hasDigit = (text) => /[0-9]/.test(text);
  const hasLetter = (text) => /[A-Za-z]/.test(text);
  const digitCount = (text) => (text.match(/[0-9]/g) || []).length;

  // An IPv6 address as written (zone apart): eight groups, or fewer around one
  // "::", the last two maybe a dotted IPv4 address; at least one digit, so
  // that names such as "add::face" stay.
  function ipv6Address(text) {
    if (!hasDigit(text)) return false;
    let body = text;
    if (body.includes(".")) body = body.slice(0, body.lastIndexOf(":") + 1) + "0:0";
    const halves = body.split("::");
    if (halves.length > 2) return false;
    const groupsOf = (part) => (part === "" ? [] : part.split(":"));
    const groups = halves.flatMap(groupsOf);
    if (!groups.every((group) => /^[0-9A-Fa-f]{1,4}$/.test(group))) return false;
    return halves.length === 1 ? groups.length === 8 : groups.length <= 7;
  }

  // A card number: 13 to 19 digits that pass the Luhn check.
  function cardNumber(text) {
    const digits = text.replace(/[^0-9]/g, "");
    if (digits.length < 13 || digits.length > 19) return false;
    let sum = 0;
    for (let i = 0; i < digits.length; i += 1) {
      let digit = Number(digits[digits.length - 1 - i]);
      if (i % 2 === 1 && (digit *= 2) > 9) digit -= 9;
      sum += digit;
    }
    return sum % 10 === 0;
  }

  // Authorization schemes that stay readable before their hidden credential.
  const AUTH_SCHEMES = new Set([
    "basic", "bearer", "digest", "negotiate", "ntlm", "kerberos", "token", "apikey", "key", "oauth", "dpop",
    "gnap", "hoba", "mutual", "scram-sha-1", "scram-sha-256", "vapid", "aws4-hmac-sha256", "hawk", "signature",
    "ssws",
  ]);
  const asciiLower = (text) => text.replace(/[A-Z]/g, (c) => c.toLowerCase());

  // The length of the longest start of an IBAN candidate, ending where a
  // group ends, that is an IBAN: 15 to 34 letters and digits whose check
  // digits hold (ISO 13616, mod 97); 0 when none is.
  function ibanLength(candidate) {
    for (let end = candidate.length; end > 0; end -= 1) {
      if (end < candidate.length && candidate[end] !== " ") continue;
      const compact = candidate.slice(0, end).replace(/ /g, "").toUpperCase();
      if (compact.length < 15 || compact.length > 34) continue;
      let rest = 0;
      for (const c of compact.slice(4) + compact.slice(0, 4)) {
        const value = parseInt(c, 36);
        rest = (rest * (value < 10 ? 10 : 100) + value) % 97;
      }
      if (rest === 1) return end;
    }
    return 0;
  }

  // A value after a key word and a space that holds a secret: at least three
  // digits, or four characters or more with a digit or a sign among them
  // (brackets and closing punctuation aside).
  function secretLooking(value) {
    const bare = value.replace(/^[([]+/, "");
    if (/^[0-9]{3,}$/.test(bare)) return true;
    return [...bare].length >= 4 && /[^\p{L}'-]/u.test(bare);
  }

  // A value's closing punctuation, which stays after its placeholder.
  const closing = (value) => /[.,;:!?)\]]*$/.exec(value)[0];

  // The first `limit` characters (code points, not 16-bit units).
  function firstChars(text, limit) {
    let count = 0;
    let end = 0;
    for (const c of text) {
      if (count === limit) return text.slice(0, end);
      end += c.length;
      count += 1;
    }
    return text;
  }

  function charCount(text) {
    let count = 0;
    for (const _ of text) count += 1;
    return count;
  }

  // A quoted span's inner text: kept when it is a code path (names joined by
  // "::", or a name followed by "()"), else "<text>".
  function quoted(inner) {
    const codeLike = inner.includes("::") || inner.endsWith("()");
    return codeLike && CODE.test(inner) ? inner : "<text>";
  }

  function textOf(input) {
    if (input === null || input === undefined) return "";
    if (typeof input === "string") return input;
    try {
      return String(input);
    } catch {
      return "";
    }
  }

  function input(text) {
    return firstChars(text, MAX_INPUT)
      .replace(/\r\n?/g, "\n")
      .replace(/\t/g, " ")
      .replace(RULES.controls, "");
  }

  function quotes(text) {
    const inner = (_, span) => quoted(span);
    const single = (_, before, span, after) => before + quoted(span) + after;
    text = text
      .replace(RULES.backtickSpan, inner)
      .replace(RULES.doubleQuoteSpan, inner)
      .replace(RULES.curlySpan, inner)
      .replace(RULES.guillemetSpan, inner)
      // Twice: spans side by side share the character between them.
      .replace(RULES.singleQuoteSpan, single)
      .replace(RULES.singleQuoteSpan, single);
    // A quote that opens and never closes: everything from it on is withheld.
    const cuts = ['"', "`", "\u00ab", "\u201c"].map((q) => text.indexOf(q)).filter((at) => at >= 0);
    return cuts.length ? text.slice(0, Math.min(...cuts)) + "<text>" : text;
  }

  function secrets(text) {
    return text
      .replace(RULES.schemeAddress, "<url>")
      .replace(RULES.wwwAddress, template("${1}<url>"))
      .replace(RULES.otherAddress, template("${1}<url>"))
      .replace(RULES.mailAddress, "<email>")
      .replace(RULES.signedToken, "<token>")
      .replace(RULES.authorization, (match, before, key, sign, scheme, credential) => {
        // A first word that is no known scheme may be the credential itself.
        const kept = scheme === undefined ? "" : AUTH_SCHEMES.has(asciiLower(scheme)) ? scheme + " " : "<token> ";
        return before + key + sign + kept + "<token>";
      })
      .replace(RULES.bearer, template("${1} <token>"))
      .replace(RULES.prefixedKey, "<token>")
      .replace(RULES.keyValue, template("${1}${2}${3}<token>"))
      .replace(RULES.keyOption, (match, key, gap, value) => key + gap + "<token>" + closing(value))
      .replace(RULES.keyWord, (match, key, gap, value) => {
        const tail = closing(value);
        const bare = value.slice(0, value.length - tail.length);
        return secretLooking(bare) ? key + gap + "<token>" + tail : match;
      })
      .replace(RULES.oneTimeCode, (match, before, key, kind, gap, value) => {
        const tail = closing(value);
        const bare = value.slice(0, value.length - tail.length);
        const sent =
          kind !== undefined ? /^[A-Za-z0-9-]+$/.test(bare) && digitCount(bare) >= 3 : /^[0-9]{6,8}$/.test(bare);
        return sent ? before + key + gap + "<token>" + tail : match;
      })
      .replace(RULES.queryValue, template("${1}${2}${3}<token>"))
      .replace(RULES.uuid, "<id>")
      .replace(RULES.serviceId, (match, before, id) => (hasDigit(id) ? before + "<id>" : match));
  }

  function paths(text) {
    return text
      .replace(RULES.drivePath, template("${1}<path>"))
      .replace(RULES.networkPath, template("${1}<path>"))
      .replace(RULES.homePath, template("${1}<path>"))
      .replace(RULES.variablePath, "<path>")
      .replace(RULES.word, (run) => (/[/\\]/.test(run) && (hasDigit(run) || hasLetter(run)) ? "<path>" : run))
      .replace(RULES.programFile, template("<app>${1}"));
  }

  function numbers(text) {
    const withDigits = (least) => (match, before, number) => (digitCount(number) >= least ? before + "<number>" : match);
    return (
      text
        .replace(RULES.iban, (candidate) => {
          const length = ibanLength(candidate);
          return length > 0 ? "<number>" + candidate.slice(length) : candidate;
        })
        .replace(RULES.ipv6, (match, before, address) => (ipv6Address(address) ? before + "<ip>" : match))
        .replace(RULES.mac, template("${1}<id>"))
        .replace(RULES.bareMac, template("${1}<id>"))
        .replace(RULES.longRun, (run) => (hasDigit(run) && hasLetter(run) ? "<id>" : run))
        // Twice: addresses one space apart share that space.
        .replace(RULES.ipv4, template("${1}<ip>${3}${4}"))
        .replace(RULES.ipv4, template("${1}<ip>${3}${4}"))
        .replace(RULES.card, (match, before, number) => (cardNumber(number) ? before + "<number>" : match))
        .replace(RULES.dottedPhone, withDigits(7))
        .replace(RULES.digits, template("${1}<number>"))
        // Not a date with its hour (2026-05-20 14:03).
        .replace(RULES.phone, (match, before, number) =>
          digitCount(number) >= 9 && !/[0-9]{4}-[0-9]{2}-[0-9]{2}/.test(number) ? before + "<number>" : match,
        )
        .replace(RULES.localPhone, template("${1}<number>"))
    );
  }

  function prose(text) {
    return text.replace(RULES.nonAsciiRun, "<text>").replace(RULES.prose, "<text>");
  }

  function tidy(text) {
    const line = text
      .split("\n")
      .map((part) => part.trim())
      .filter((part) => part !== "")
      .join(" | ")
      .replace(RULES.spaces, " ")
      .trim();
    return charCount(line) > MAX_MESSAGE ? firstChars(line, MAX_MESSAGE - 1) + "\u2026" : line;
  }

  // Any value to a scrubbed message text, possibly empty.
  function scrubMessage(value) {
    return tidy(prose(numbers(paths(secrets(quotes(input(textOf(value))))))));
  }

  Object.defineProperty(global, "CorvanthScrub", {
    value: Object.freeze({ scrubMessage, MAX_INPUT, MAX_MESSAGE }),
  });
})(globalThis);

// Turns a value a page threw into an error report with nothing of the
// person's in it: a scrubbed message, a checked code, and only frames that
// point into the app's own page files. Loaded first in every page, as a plain
// script; it touches neither the document nor the bridge.
//
// Defines the frozen global CorvanthErrorScrub: scrubMessage, appFile,
// framesOf, reportOf, fingerprint, gate and MAX_MESSAGE.
//
// The message rules themselves live in the scrubber (global CorvanthScrub,
// its scrubMessage); CorvanthErrorScrub.scrubMessage hands every message to it,
// looked up at each call so the order of the two definitions does not matter.
// Without that scrubber no message text leaves the page at all.
(function () {
  "use strict";
  if (globalThis.CorvanthErrorScrub) return;

  const MAX_MESSAGE = 300;
  const MAX_FRAMES = 8;
  const MAX_STACK_LINES = 50;
  // Longer lines are no real stack lines; skipping them keeps the two
  // lazy patterns below from working through a huge forged stack text.
  const MAX_STACK_LINE = 1000;
  const MAX_FILE = 120;
  const MAX_PLACE = 10000000;
  // The scrubber looks at the first 2000 characters of a message only; 4000
  // UTF-16 units always hold them, and it is spared the copy of a huge text.
  const MAX_WORDS = 4000;

  // The shell serves the app's pages as corvanth://localhost/… in WebKitGTK;
  // a Chromium-based web view would serve them from http(s)://corvanth.localhost/….
  const APP_SCHEME = "corvanth";
  const APP_HOST = "corvanth.localhost";

  const FILE = /^[A-Za-z0-9_.@+-]+(\/[A-Za-z0-9_.@+-]+)*$/;
  const FUNCTION = /^[A-Za-z0-9_$.<> ]{1,80}$/;
  const CODE_TOKEN = /^[a-z0-9_]{1,40}$/;
  const ERROR_NAME = /^[A-Za-z]{1,40}$/;
  const ADDRESS = /^([a-z][a-z0-9+.-]*):\/\/([^/?#]*)([^?#]*)/i;
  // "    at fn (file:line:col)" or "    at file:line:col" (Chromium engines).
  const CHROMIUM_LINE = /^\s*at (?:(.+?) \()?(.+?):(\d+):(\d+)\)?\s*$/;
  // "fn@file:line:col" or "@file:line:col" (WebKit/JavaScriptCore, also Gecko).
  const WEBKIT_LINE = /^\s*(.*?)@(.+?):(\d+):(\d+)\s*$/;

  // A property of a value the page threw; getters and proxies may throw.
  function read(value, key) {
    try {
      return value[key];
    } catch (_) {
      return undefined;
    }
  }

  function isObject(value) {
    return (typeof value === "object" && value !== null) || typeof value === "function";
  }

  function scrubMessage(input) {
    try {
      const scrubber = globalThis.CorvanthScrub;
      const scrub = scrubber && scrubber.scrubMessage;
      if (typeof scrub !== "function") return "";
      const text = scrub(input);
      return typeof text === "string" ? text : "";
    } catch (_) {
      return "";
    }
  }

  function appFile(url, origin) {
    const address = typeof url === "string" ? url.trim() : "";
    const parts = ADDRESS.exec(address);
    if (!parts) return null;
    const base = typeof origin === "string" ? origin : "";
    const own =
      parts[1].toLowerCase() === APP_SCHEME ||
      parts[2].toLowerCase() === APP_HOST ||
      (base !== "" && address.startsWith(base + "/"));
    if (!own) return null;
    // Not decoded on purpose: an escaped character fails FILE.
    const file = parts[3].replace(/^\/+/, "");
    if (file.length > MAX_FILE || !FILE.test(file)) return null;
    if (file.split("/").includes("..")) return null;
    return file;
  }

  // A line or column number: a whole number from 0 to MAX_PLACE, else 0.
  function lineNumber(value) {
    let number = 0;
    if (typeof value === "number") number = value;
    else if (typeof value === "string" && /^\d{1,16}$/.test(value)) number = Number(value);
    return Number.isInteger(number) && number > 0 && number <= MAX_PLACE ? number : 0;
  }

  function frame(name, address, line, column, origin) {
    const file = appFile(address, origin);
    if (file === null) return null;
    const trimmed = typeof name === "string" ? name.trim() : "";
    return {
      file: file,
      line: lineNumber(line),
      column: lineNumber(column),
      function: FUNCTION.test(trimmed) ? trimmed : null,
    };
  }

  function framesOf(stack, origin) {
    const frames = [];
    if (typeof stack !== "string") return frames;
    let start = 0;
    for (let n = 0; n < MAX_STACK_LINES && start <= stack.length; n++) {
      let end = stack.indexOf("\n", start);
      if (end < 0) end = stack.length;
      const line = stack.slice(start, end);
      start = end + 1;
      if (line.length > MAX_STACK_LINE) continue;
      const parts = CHROMIUM_LINE.exec(line) || WEBKIT_LINE.exec(line);
      if (!parts) continue;
      const found = frame(parts[1], parts[2], parts[3], parts[4], origin);
      if (!found) continue;
      frames.push(found);
      if (frames.length === MAX_FRAMES) break;
    }
    return frames;
  }

  // The words of a thrown value: "Name: message" for an error, a text as it stands.
  function wordsOf(error, fallback) {
    if (typeof error === "string") return error;
    if (isObject(error)) {
      const message = read(error, "message");
      if (typeof message === "string") {
        const given = read(error, "name");
        const name = typeof given === "string" && ERROR_NAME.test(given) ? given : "";
        if (name !== "" && message !== "") return name + ": " + message;
        return message !== "" ? message : name;
      }
    }
    return typeof fallback === "string" ? fallback : "";
  }

  function reportOf(kind, error, extra, origin) {
    const facts = isObject(extra) ? extra : {};
    const stackFrames = isObject(error) ? framesOf(read(error, "stack"), origin) : [];
    const file = read(facts, "file");
    let frames = stackFrames;
    if (frames.length === 0 && file !== undefined && file !== null && file !== "") {
      const place = frame(null, file, read(facts, "line"), read(facts, "column"), origin);
      if (place) frames = [place];
    }
    const code = read(facts, "code");
    const words = wordsOf(error, read(facts, "message"));
    const message = scrubMessage(words.length > MAX_WORDS ? words.slice(0, MAX_WORDS) : words);
    return {
      kind: kind,
      code: typeof code === "string" && CODE_TOKEN.test(code) ? code : null,
      message: message !== "" ? message : "(no message)",
      frames: frames,
    };
  }

  // What makes two reports the same one: the page's gate lets each through once.
  function fingerprint(report) {
    const first = report.frames && report.frames[0];
    return [
      report.kind,
      report.code === null || report.code === undefined ? "" : report.code,
      report.message,
      first ? first.file + ":" + first.line : "",
    ].join("|");
  }

  function gate(max) {
    const seen = new Set();
    return function admit(report) {
      const key = fingerprint(report);
      if (seen.has(key) || seen.size >= max) return false;
      seen.add(key);
      return true;
    };
  }

  Object.defineProperty(globalThis, "CorvanthErrorScrub", {
    value: Object.freeze({
      scrubMessage: scrubMessage,
      appFile: appFile,
      framesOf: framesOf,
      reportOf: reportOf,
      fingerprint: fingerprint,
      gate: gate,
      MAX_MESSAGE: MAX_MESSAGE,
    }),
  });
})();
