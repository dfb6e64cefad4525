#include "errors/scrub.h"

#include <algorithm>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "errors/pattern.h"
#include "support/text.h"
#include "support/white_space.h"

// The page twin, pages/error-scrub.js, runs the same steps over the same
// patterns; tests/golden/scrub_cases.json holds both to one table. Change
// them together.

namespace corvanth {

namespace {

// The characters that end a path, as pattern text: line feed, "<", ">", the
// double quote, the single quote, the backtick, "|", "*", "?" and ":". A
// space does not end a path.
constexpr std::string_view NOT_IN_PATH = "\\n<>\"'`|*?:";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined += part;
  return joined;
}

// What follows a path's prefix (the drive, the home folder, …): any run of
// characters that do not end a path. A space does not end one, so a path
// takes the rest of its line up to a quote, "<", ">", "|", "*", "?" or ":";
// words after a file name go with it, which costs a few readable words and
// never lets a folder or file name with spaces through.
std::string path_rest() { return concat({"[^", NOT_IN_PATH, "]*"}); }

// One character of an address: not a space, tab, line feed, "<", ">" or quote.
constexpr std::string_view ADDRESS_CHAR = "[^ \\t\\n<>\"'`]";

// Key words whose value is a secret, however short ("PIN: 4821", "otp=318764"),
// also at the end of a longer name (DB_PASSWORD, smtp.auth.pass, x-api-key).
// Those of SECRET_WORDS may follow letters directly (mypassword, csrftoken);
// the others stand alone or after "_", "." or "-" (REDIS_PASS, but not bypass
// or hotkey). "authorization" has a rule of its own, which keeps the scheme
// word.
constexpr std::string_view PASSWORD_WORDS =
    "passwort|kennwort|contraseña|contrasena|mot[ _-]?de[ _-]?passe|пароль|senha|wachtwoord|hasło|haslo|lösenord|"
    "losenord|salasana|heslo|şifre|sifre|passord|adgangskode|jelszó|jelszo|パスワード|密码|密碼|비밀번호";
constexpr std::string_view SECRET_WORDS =
    "password|passwd|passphrase|passcode|secret|token|api[_-]?key|access[_-]?key|private[_-]?key|";
constexpr std::string_view KEY_WORDS =
    "pass|pwd|psk|pin|otp|totp|key|auth|cookie|session_id|session-id|sessionid|session|sid|csrf|xsrf|cvc|cvc2|cvv|cvv2";
// A name ending in a key word: up to six parts before it, each joined by "_",
// "." or "-" (the bounds keep a long dotted run from costing much).
const std::string KEY_NAME = concat({"_*(?:[A-Za-z0-9]{1,40}[_.-]){0,6}(?:[A-Za-z0-9]{0,40}(?:", SECRET_WORDS,
                                     PASSWORD_WORDS, ")|(?:", KEY_WORDS, "))"});
// The last letters of every key word of key_value that is written in ASCII
// letters (the part after its last "]" or "?"), in lower case: a text holds
// no key-value pair unless one of them stands right before "=" or ":", or it
// holds a letter past ASCII.
std::vector<std::string> make_key_word_endings() {
  std::vector<std::string> endings;
  const std::string words = concat({SECRET_WORDS, PASSWORD_WORDS, "|", KEY_WORDS});
  for (std::size_t start = 0; start <= words.size();) {
    std::size_t bar = words.find('|', start);
    if (bar == std::string::npos) bar = words.size();
    std::string_view word = std::string_view(words).substr(start, bar - start);
    const std::size_t meta = word.find_last_of("]?");
    if (meta != std::string_view::npos) word.remove_prefix(meta + 1);
    if (!word.empty() &&
        std::all_of(word.begin(), word.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
      endings.emplace_back(word);
    start = bar + 1;
  }
  return endings;
}
const std::vector<std::string> KEY_WORD_ENDINGS = make_key_word_endings();

// Key words that give away a secret when a word with a digit follows them
// after a space ("PIN 4821", "password hunter2", "OTP is 318764"); "token
// expired" says nothing of the person's.
constexpr std::string_view SPACED_KEY_WORDS =
    "password|passwd|passphrase|passcode|pwd|pin|otp|totp|token|secret|cvc2?|cvv2?|api[ _-]?key|";
// Words that make a "code" one sent to the person ("verification code 4821");
// a bare "code" hides only six to eight digits, so that "exit code 1" and
// "error code 404" stay.
constexpr std::string_view CODE_KINDS =
    "verification|confirmation|security|one[ -]time|sign[ -]?in|log[ -]?in|2fa|two[ -]factor|mfa|sms|otp|totp|"
    "auth|authentication|authorisation|authorization|backup|recovery|pairing|access|pin";
// Prefixes that mark a service's secret key whatever follows.
constexpr std::string_view PREFIXED_KEY =
    "(?:sk|pk|rk)_(?:live|test)_[A-Za-z0-9]{8,}|whsec_[A-Za-z0-9]{8,}|gh[pousr]_[A-Za-z0-9]{20,}|"
    "github_pat_[A-Za-z0-9_]{20,}|glpat-[A-Za-z0-9_-]{20,}|xox[abposr]-[A-Za-z0-9-]{8,}|(?:AKIA|ASIA)[A-Z0-9]{16}|"
    "sk-[A-Za-z0-9_-]{20,}|AIza[A-Za-z0-9_-]{30,}";

// Key words that are secrets only in a query or form ("code=…&state=…"):
// "exit code: 5" and "state: ready" say nothing of the person's.
constexpr std::string_view QUERY_KEY_WORDS = "code|state";

// Scripts written without spaces between words: a name in them stands
// directly beside other letters.
constexpr std::string_view SPACELESS = "\\p{Han}\\p{Hiragana}\\p{Katakana}\\p{Thai}\\p{Lao}\\p{Khmer}\\p{Myanmar}";

// Every fixed pattern, compiled once before main runs and read-only after.
struct Patterns {
  // A code path that a quoted span may keep: names joined by "::", maybe "()".
  Pattern code = Pattern::fixed("^[A-Za-z_][A-Za-z0-9_]*(::[A-Za-z_][A-Za-z0-9_]*)*(\\(\\))?\\z");

  // Step 2, quotes.
  Pattern backtick_span = Pattern::fixed("`([^`]*)`");
  Pattern double_quote_span = Pattern::fixed("\"([^\"]*)\"");
  Pattern curly_span = Pattern::fixed("\u201c([^\u201d]*)\u201d");
  Pattern guillemet_span = Pattern::fixed("\u00ab([^\u00bb]*)\u00bb");
  Pattern single_quote_span = Pattern::fixed("(^|[^A-Za-z0-9])'([^'\\n]*)'([^A-Za-z0-9]|\\z)");

  // Step 3, secrets.
  // Also with "://" percent-encoded, as inside another address's query.
  Pattern scheme_address =
      Pattern::fixed(concat({"[A-Za-z][A-Za-z0-9+.-]*(?:://|%3[Aa]%2[Ff]%2[Ff])", ADDRESS_CHAR, "*"}));
  Pattern www_address = Pattern::fixed(concat({"(^|[^A-Za-z0-9])(www\\.", ADDRESS_CHAR, "+)"}));
  Pattern other_address =
      Pattern::fixed(concat({"(^|[^A-Za-z0-9])((data|blob|javascript|mailto):", ADDRESS_CHAR, "+)"}));
  // Letters of any script on both sides of the "@" (josé@correo.es, иван@почта.рф),
  // an apostrophe in the name (o'brien@…), the "@" maybe percent-encoded once
  // or twice (alice%40example.com in a query).
  Pattern mail_address = Pattern::fixed(
      "[\\p{L}\\p{M}\\p{N}._%+'-]+(?:@|%40|%2540)[\\p{L}\\p{M}\\p{N}-]+(\\.[\\p{L}\\p{M}\\p{N}-]+)+");
  Pattern signed_token = Pattern::fixed("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]*)?");
  // The credential after an Authorization header's scheme, or its whole
  // value when it has no scheme word (group 4 is the scheme, when there is one).
  Pattern authorization = Pattern::fixed(
      "(?i)(^|[^A-Za-z0-9_])(authori[sz]ation)( *[=:] *)(?:([A-Za-z][A-Za-z0-9-]*) +)?([^ \\t\\n<>]+)");
  // Any letter case: "BEARER abc" carries a credential as much as "Bearer abc".
  Pattern bearer = Pattern::fixed("(?i)(bearer) +[^ \\t\\n<>]+");
  // The rules of key words look behind for their boundary, so that the search
  // starts only at a letter that can begin a key word; the lookahead of
  // key_value passes over names that no "=" or ":" follows.
  Pattern prefixed_key = Pattern::fixed(concat({"(?<![A-Za-z0-9_-])(?:", PREFIXED_KEY, ")(?![A-Za-z0-9_-])"}));
  Pattern key_value = Pattern::fixed(concat({"(?i)(^|[^A-Za-z0-9_])(?=[^ \\t\\n<>=:]+ *[=:]|mot[ _-])(", KEY_NAME,
                                             ")( *[=:] *)([^ \\t\\n<>]+)"}));
  // A command-line option named for a secret, and its value after a space
  // (--password hunter2, --api-key …), unless another option follows.
  Pattern key_option = Pattern::fixed(concat({"(?i)(?<![A-Za-z0-9_-])(--?", KEY_NAME, ")( +)(?!-)([^ \\t\\n<>]+)"}));
  Pattern key_word = Pattern::fixed(concat({"(?i)(?<![A-Za-z0-9_-])(", SPACED_KEY_WORDS, PASSWORD_WORDS,
                                            ")((?: +(?:is|was))? +)([^ \\t\\n<>]+)"}));
  // Group 3 is the word that makes it a sent code, when there is one.
  Pattern one_time_code = Pattern::fixed(concat({"(?i)(^|[^A-Za-z0-9_-])((?:(", CODE_KINDS,
                                                 ")[ -])?code)(?=[ :#])((?: +is)? *[:#]? *)([^ \\t\\n<>]+)"}));
  Pattern query_value = Pattern::fixed(concat({"(?i)(^|[^A-Za-z0-9_])(", QUERY_KEY_WORDS, ")(=)([^ \\t\\n<>]+)"}));
  Pattern uuid =
      Pattern::fixed("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  Pattern service_id = Pattern::fixed("(^|[^A-Za-z0-9])((sk|pk|rk|whsec|user|sess|org|cus|acct)_[A-Za-z0-9_]{8,})");

  // Step 4, paths.
  Pattern drive_path = Pattern::fixed("(^|[^A-Za-z0-9])([A-Za-z]:[\\\\/]" + path_rest() + ")");
  Pattern network_path = Pattern::fixed(concat({"(^|[^A-Za-z0-9\\\\])(\\\\\\\\[^", NOT_IN_PATH, "]+)"}));
  Pattern home_path = Pattern::fixed(
      "(^|[^A-Za-z0-9_.-])((~[A-Za-z0-9._-]*|/home|/Users|/root|/media|/mnt|/run/media|/var/home|/export/home|"
      "/usr/home|/Volumes|/storage|/sdcard|/data/user|/data/media|/tmp|/var/tmp|/var/folders|/private)/" +
      path_rest() + ")");
  // %USERPROFILE%\…, %HOMEDRIVE%%HOMEPATH%\…, $HOME/…, ${HOME}/…, $env:USERPROFILE\…
  Pattern variable_path = Pattern::fixed("((%[A-Za-z_]+%)+|\\$(env:)?\\{?[A-Za-z_][A-Za-z0-9_]*\\}?)[\\\\/]" +
                                         path_rest());
  Pattern word = Pattern::fixed("[^ \\t\\n<>]+");
  Pattern program_file = Pattern::fixed("[A-Za-z0-9_.-]+\\.[Ee][Xx][Ee]([^A-Za-z0-9]|\\z)");

  // Step 5, numbers.
  // An IBAN candidate, compact or in groups of four; iban_length() decides.
  Pattern iban = Pattern::fixed(
      "(?<![A-Za-z0-9])[A-Za-z]{2}[0-9]{2}(?: ?[A-Za-z0-9]{4}){2,7}(?: ?[A-Za-z0-9]{1,3})?(?![A-Za-z0-9])");
  // An IPv6 address candidate, with a zone; ipv6_address() decides.
  Pattern ipv6 = Pattern::fixed(
      "(^|[^A-Za-z0-9_:.%])((?:[0-9A-Fa-f]{0,4}:){2,7}(?:[0-9]{1,3}(?:\\.[0-9]{1,3}){3}|[0-9A-Fa-f]{1,4})?)"
      "(%[A-Za-z0-9_.~-]+)?(?![A-Za-z0-9_:]|\\.[A-Za-z0-9])");
  // Six hexadecimal pairs joined by ":" or "-", or three quads joined by dots.
  Pattern mac = Pattern::fixed(
      "(^|[^A-Za-z0-9_:.])([0-9A-Fa-f]{2}([:-])[0-9A-Fa-f]{2}(?:\\3[0-9A-Fa-f]{2}){4}|"
      "[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4}\\.[0-9A-Fa-f]{4})(?![A-Za-z0-9_]|[:.-][0-9A-Fa-f])");
  // Twelve hexadecimal digits in a row, a digit and a letter among them.
  Pattern bare_mac = Pattern::fixed(
      "(^|[^A-Za-z0-9_:.])((?=[0-9A-Fa-f]{0,11}[A-Fa-f])(?=[0-9A-Fa-f]{0,11}[0-9])[0-9A-Fa-f]{12})"
      "(?![A-Za-z0-9_]|[:.-][0-9A-Fa-f])");
  Pattern long_run = Pattern::fixed("[A-Za-z0-9+=_-]{20,}");
  Pattern ipv4 = Pattern::fixed(
      "(^|[^A-Za-z0-9.])([0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3})(\\.?)([^0-9.]|\\z)");
  // Digit groups joined by any one sign (4111_1111_1111_1111, 6011,1111,…);
  // only a card number that passes the Luhn check is hidden.
  Pattern card = Pattern::fixed("(^|[^A-Za-z0-9])([0-9]{3,6}(?:[^\\p{L}\\p{N}\\n<>][0-9]{3,6}){2,5})(?![0-9])");
  Pattern digits = Pattern::fixed("(^|[^A-Za-z0-9_])([0-9]{7,})");
  Pattern phone = Pattern::fixed("(^|[^A-Za-z0-9_.])(\\+?[0-9][0-9 ()-]{7,}[0-9])");
  // Dotted phone numbers: +33.6.12.34.56.78, 06.12.34.56.78, 555.123.4567;
  // not versions such as 10.0.22631.4169 or dates such as 2026.05.20.
  Pattern dotted_phone = Pattern::fixed(
      "(^|[^A-Za-z0-9_.])(\\+[0-9]{1,3}(?:\\.[0-9]{1,8}){2,}|[0-9]{2,4}(?:\\.[0-9]{2,4}){3,}|"
      "[0-9]{3}\\.[0-9]{3}\\.[0-9]{4})(?![0-9A-Za-z_]|\\.[0-9])");
  Pattern iso_date = Pattern::fixed("[0-9]{4}-[0-9]{2}-[0-9]{2}");
  // A 7-digit local number: 555-0142, 555.0199.
  Pattern local_phone =
      Pattern::fixed("(^|[^A-Za-z0-9_.:/+-])([2-9][0-9]{2}[.-][0-9]{4})(?![0-9A-Za-z_]|[.-][0-9])");

  // What makes a value after a key word look like a secret (secret_looking).
  Pattern not_word_letter = Pattern::fixed("[^\\p{L}'-]");

  // Step 6, prose.
  Pattern non_ascii_run = Pattern::fixed("[^\\x00-\\x7F]{8,}");
  Pattern prose = Pattern::fixed(
      "\\p{L}[\\p{L}\\p{M}'\u2019-]*[.,;:!?]?(?: +\\p{L}[\\p{L}\\p{M}'\u2019-]*[.,;:!?]?){14,}");

  // Step 7, tidy.
  Pattern spaces = Pattern::fixed(" {2,}");
};

const Patterns patterns;

// What a private word becomes until the rules have run: ASCII letters, which
// every rule reads as part of the path, address, mail address or identifier
// that the word stands in, so that the word never cuts such a span short and
// lets its rest through (C:\Users\alice\My Letter.docx, alice@corp.example,
// mailto:alice@…?subject=…). Those that no rule took become "<private>".
constexpr std::string_view kPrivateMark = "zqprivqz";

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool has_digit(std::string_view text) { return std::any_of(text.begin(), text.end(), is_ascii_digit); }
bool has_letter(std::string_view text) { return std::any_of(text.begin(), text.end(), is_ascii_letter); }

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
  return count;
}

// The first `limit` characters as UTF-8, a bad byte read as U+FFFD (the
// engine takes only well-formed text); then carriage returns become line
// feeds (a CR LF pair one line feed), tabs spaces, and the other control
// characters but the line feed, and U+007F, are gone.
std::string clean_input(std::string_view text, std::size_t limit) {
  std::string out;
  out.reserve(text.size());
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size() && count < limit; ++count) {
    // A run of printable ASCII characters, the most of a message, is copied as it is.
    std::size_t run = pos;
    while (run < text.size() && run - pos < limit - count && text[run] >= 0x20 && text[run] < 0x7F) ++run;
    if (run > pos) {
      out.append(text, pos, run - pos);
      count += run - pos - 1;  // the loop counts the last one
      pos = run;
      continue;
    }
    const char32_t c = next_scalar(text, pos);
    if (c == '\r') {
      // A line feed right after it (within the limit) is the same line break.
      if (pos < text.size() && text[pos] == '\n' && count + 1 < limit) {
        ++pos;
        ++count;
      }
      out += '\n';
    } else if (c == '\t') {
      out += ' ';
    } else if ((c <= 0x08) || (c >= 0x0B && c <= 0x1F) || c == 0x7F) {
      // dropped without a trace
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::size_t digit_count(std::string_view text) {
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), is_ascii_digit));
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool is_hex_group(std::string_view group) {
  if (group.empty() || group.size() > 4) return false;
  return std::all_of(group.begin(), group.end(), [](char c) {
    return is_ascii_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f');
  });
}

// Groups of an IPv6 text between colons; "" gives none.
std::vector<std::string_view> colon_groups(std::string_view text) {
  std::vector<std::string_view> groups;
  if (text.empty()) return groups;
  for (std::size_t start = 0;;) {
    const std::size_t colon = text.find(':', start);
    groups.push_back(text.substr(start, colon == std::string_view::npos ? std::string_view::npos : colon - start));
    if (colon == std::string_view::npos) return groups;
    start = colon + 1;
  }
}

// An IPv6 address as written (zone apart): eight groups, or fewer around one
// "::", the last two maybe a dotted IPv4 address; at least one digit, so that
// names such as "add::face" stay.
bool ipv6_address(std::string_view text) {
  if (!has_digit(text)) return false;
  std::string body(text);
  if (body.find('.') != std::string::npos) body = body.substr(0, body.rfind(':') + 1) + "0:0";
  const std::size_t gap = body.find("::");
  if (gap != std::string::npos && body.find("::", gap + 1) != std::string::npos) return false;
  std::vector<std::string_view> groups;
  if (gap == std::string::npos) {
    groups = colon_groups(body);
  } else {
    groups = colon_groups(std::string_view(body).substr(0, gap));
    const auto tail = colon_groups(std::string_view(body).substr(gap + 2));
    groups.insert(groups.end(), tail.begin(), tail.end());
  }
  if (!std::all_of(groups.begin(), groups.end(), is_hex_group)) return false;
  return gap == std::string::npos ? groups.size() == 8 : groups.size() <= 7;
}

// A card number: 13 to 19 digits that pass the Luhn check.
bool card_number(std::string_view text) {
  std::string digits;
  std::copy_if(text.begin(), text.end(), std::back_inserter(digits), is_ascii_digit);
  if (digits.size() < 13 || digits.size() > 19) return false;
  int sum = 0;
  bool twice = false;
  for (auto it = digits.rbegin(); it != digits.rend(); ++it, twice = !twice) {
    int digit = *it - '0';
    if (twice && (digit *= 2) > 9) digit -= 9;
    sum += digit;
  }
  return sum % 10 == 0;
}

// Authorization schemes that stay readable before their hidden credential.
bool known_auth_scheme(std::string_view word) {
  static constexpr std::string_view kSchemes[] = {
      "basic", "bearer", "digest", "negotiate", "ntlm", "kerberos", "token", "apikey", "key", "oauth", "dpop",
      "gnap", "hoba", "mutual", "scram-sha-1", "scram-sha-256", "vapid", "aws4-hmac-sha256", "hawk", "signature",
      "ssws"};
  const std::string lowered = ascii_lowered(word);
  return std::find(std::begin(kSchemes), std::end(kSchemes), lowered) != std::end(kSchemes);
}

bool is_ascii_alnum(char c) { return is_ascii_digit(c) || is_ascii_letter(c); }

// The length of the longest start of an IBAN candidate, ending where a group
// ends, that is an IBAN: 15 to 34 letters and digits whose check digits hold
// (ISO 13616, mod 97); 0 when none is.
std::size_t iban_length(std::string_view candidate) {
  for (std::size_t end = candidate.size(); end > 0; --end) {
    if (end < candidate.size() && candidate[end] != ' ') continue;
    std::string compact;
    for (char c : candidate.substr(0, end))
      if (c != ' ') compact += is_ascii_letter(c) ? static_cast<char>(c & ~0x20) : c;
    if (compact.size() < 15 || compact.size() > 34) continue;
    int rest = 0;
    for (char c : compact.substr(4) + compact.substr(0, 4)) {
      const int value = is_ascii_digit(c) ? c - '0' : c - 'A' + 10;
      rest = (rest * (value < 10 ? 10 : 100) + value) % 97;
    }
    if (rest == 1) return end;
  }
  return 0;
}

// A value's closing punctuation, which stays after its placeholder.
std::string_view closing(std::string_view value) {
  std::size_t start = value.size();
  while (start > 0 && std::string_view(".,;:!?)]").find(value[start - 1]) != std::string_view::npos) --start;
  return value.substr(start);
}

// A value after a key word and a space that holds a secret: at least three
// digits, or four characters or more with a digit or a sign among them
// (opening brackets aside; `value` is without its closing punctuation).
bool secret_looking(std::string_view value) {
  while (!value.empty() && (value.front() == '(' || value.front() == '[')) value.remove_prefix(1);
  if (value.size() >= 3 && std::all_of(value.begin(), value.end(), is_ascii_digit)) return true;
  return scalar_count(value) >= 4 && patterns.not_word_letter.search(value);
}

// A quoted span's inner text: kept when it is a code path (two names joined
// by "::", or a name followed by "()"), else "<text>".
std::string quoted(std::string_view inner) {
  const bool code_like = inner.find("::") != std::string_view::npos || inner.ends_with("()");
  if (code_like && patterns.code.search(inner)) return std::string(inner);
  return "<text>";
}

// Runs the rules of one call; a rule the engine gave up on marks the whole
// message as withheld.
class Scrub {
 public:
  explicit Scrub(std::string text) : text_(std::move(text)) {}

  void replace(const Pattern& pattern, std::string_view replacement) {
    if (!failed_ && !pattern.replace_all(text_, replacement, scratch_)) failed_ = true;
  }
  // `choose` must not search with this call's scratch: it holds the match.
  void replace(const Pattern& pattern, const Pattern::Choose& choose) {
    if (!failed_ && !pattern.replace_all(text_, choose, scratch_)) failed_ = true;
  }

  // What a rule's pattern cannot match without: a rule is skipped when the
  // text lacks it, which changes nothing and spares most of the passes.
  bool has(std::string_view part) const { return text_.find(part) != std::string::npos; }
  bool has_any(std::string_view chars) const { return text_.find_first_of(chars) != std::string::npos; }
  bool has_folded(std::string_view lower_part) const {
    const auto same = [](char a, char b) { return ascii_lower(a) == b; };
    return std::search(text_.begin(), text_.end(), lower_part.begin(), lower_part.end(), same) != text_.end();
  }
  std::size_t digits() const { return digit_count(text_); }
  // A key word (in ASCII letters) right before "=" or ":", spaces apart, or a
  // letter past ASCII anywhere: what key_value cannot match without, found
  // without the cost of its pattern trying every word.
  bool may_hold_key_value() const {
    if (std::any_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      return true;
    for (std::size_t at = text_.find_first_of(":="); at != std::string::npos; at = text_.find_first_of(":=", at + 1)) {
      std::size_t end = at;
      while (end > 0 && text_[end - 1] == ' ') --end;
      const std::string_view before = std::string_view(text_).substr(0, end);
      for (const std::string& ending : KEY_WORD_ENDINGS) {
        if (before.size() < ending.size()) continue;
        const std::string_view tail = before.substr(before.size() - ending.size());
        if (std::equal(tail.begin(), tail.end(), ending.begin(), [](char a, char b) { return ascii_lower(a) == b; }))
          return true;
      }
    }
    return false;
  }
  // Where an IBAN can begin: two letters and two digits, not after a letter or digit.
  bool has_iban_start() const {
    for (std::size_t at = 0; at + 4 <= text_.size(); ++at) {
      if (is_ascii_letter(text_[at]) && is_ascii_letter(text_[at + 1]) && is_ascii_digit(text_[at + 2]) &&
          is_ascii_digit(text_[at + 3]) && (at == 0 || !is_ascii_alnum(text_[at - 1])))
        return true;
    }
    return false;
  }
  bool has_hex_run(std::size_t length) const {
    std::size_t run = 0;
    for (char c : text_) {
      run = (is_ascii_digit(c) || (ascii_lower(c) >= 'a' && ascii_lower(c) <= 'f')) ? run + 1 : 0;
      if (run >= length) return true;
    }
    return false;
  }

  void private_words(const std::vector<std::string>& words);
  void quotes();
  void secrets();
  void paths();
  void numbers();
  void prose();
  void unmark();
  std::string tidy();

 private:
  std::string text_;
  bool failed_ = false;
  Pattern::Scratch scratch_;
};

void Scrub::private_words(const std::vector<std::string>& words) {
  // Each word is read the way the message was (bad bytes, line breaks, tabs,
  // control characters), so a shown text with a tab or a CR LF in it still
  // finds itself in the message.
  std::vector<std::string> cleaned;
  cleaned.reserve(words.size());
  for (const std::string& raw : words) {
    std::string word(trim_white_space(clean_input(trim_white_space(raw), std::string::npos)));
    if (scalar_count(word) >= kMinPrivateWord) cleaned.push_back(std::move(word));
  }
  // Longest first: a word inside a longer one ("marta" in "marta-thinkpad")
  // would otherwise leave the rest of the longer one standing.
  std::stable_sort(cleaned.begin(), cleaned.end(),
                   [](const std::string& a, const std::string& b) { return scalar_count(a) > scalar_count(b); });
  // A word may stand right beside a letter of a script written without
  // spaces, or right before a Korean particle ("김민준님의", "は田中太郎で",
  // "Robertさん"). Those letters are all past U+07FF: a text without them
  // takes the plain boundaries, which compile and match faster.
  const bool beside_scripts = std::any_of(text_.begin(), text_.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0xE0;
  });
  const std::string before = beside_scripts ? concat({"(^|[^\\p{L}\\p{N}]|(?<=[", SPACELESS, "\\p{Hangul}]))"})
                                            : "(^|[^\\p{L}\\p{N}])";
  const std::string after = beside_scripts ? concat({"([^\\p{L}\\p{N}]|\\z|(?=[", SPACELESS, "\\p{Hangul}]))"})
                                           : "([^\\p{L}\\p{N}]|\\z)";
  for (const std::string& word : cleaned) {
    auto pattern = Pattern::compile("(?i)" + before + escape_literal(word) + after, Pattern::Use::Once);
    if (!pattern) continue;  // over the engine's limits: the other words still apply
    // Twice: the second pass finds an occurrence whose leading boundary the
    // first pass took as the trailing boundary of the one before it.
    const std::string replacement = "${1}" + std::string(kPrivateMark) + "${2}";
    replace(*pattern, replacement);
    replace(*pattern, replacement);
  }
}

void Scrub::quotes() {
  const auto inner = [](const PatternMatch& m) { return quoted(group_text(m, 1)); };
  if (has("`")) replace(patterns.backtick_span, inner);
  if (has("\"")) replace(patterns.double_quote_span, inner);
  if (has("\u201c")) replace(patterns.curly_span, inner);
  if (has("\u00ab")) replace(patterns.guillemet_span, inner);
  // Twice: spans side by side share the character between them.
  const auto single = [](const PatternMatch& m) {
    return std::string(group_text(m, 1)) + quoted(group_text(m, 2)) + std::string(group_text(m, 3));
  };
  if (has("'")) {
    replace(patterns.single_quote_span, single);
    replace(patterns.single_quote_span, single);
  }
  // A quote that opens and never closes: everything from it on is withheld.
  if (failed_) return;
  std::size_t cut = std::string::npos;
  for (std::string_view opener : {"\"", "`", "\u00ab", "\u201c"}) cut = std::min(cut, text_.find(opener));
  if (cut != std::string::npos) text_ = text_.substr(0, cut) + "<text>";
}

void Scrub::secrets() {
  if (has("://") || has_folded("%3a%2f%2f")) replace(patterns.scheme_address, "<url>");
  if (has("www.")) replace(patterns.www_address, "${1}<url>");
  if (has(":")) replace(patterns.other_address, "${1}<url>");
  if (has("@") || has("%40") || has("%2540")) replace(patterns.mail_address, "<email>");
  if (has("eyJ")) replace(patterns.signed_token, "<token>");
  const auto authorization = [](const PatternMatch& m) {
    std::string out = std::string(group_text(m, 1)) + std::string(group_text(m, 2)) + std::string(group_text(m, 3));
    const std::string_view scheme = group_text(m, 4);
    // A first word that is no known scheme may be the credential itself.
    if (!scheme.empty()) out += known_auth_scheme(scheme) ? std::string(scheme) + " " : "<token> ";
    return out + "<token>";
  };
  // Unicode case folding lets U+017F stand for the "s" of "authorisation".
  if (has_any(":=") && (has_folded("authori") || has("\u017f"))) replace(patterns.authorization, authorization);
  replace(patterns.bearer, "${1} <token>");
  if (has_any("_-") || has("AKIA") || has("ASIA") || has("AIza")) replace(patterns.prefixed_key, "<token>");
  if (may_hold_key_value()) replace(patterns.key_value, "${1}${2}${3}<token>");
  // The value's closing punctuation stays after the placeholder.
  if (has("-")) replace(patterns.key_option, [](const PatternMatch& m) {
    return concat({group_text(m, 1), group_text(m, 2), "<token>", closing(group_text(m, 3))});
  });
  replace(patterns.key_word, [](const PatternMatch& m) {
    const std::string_view value = group_text(m, 3);
    const std::string_view tail = closing(value);
    if (!secret_looking(value.substr(0, value.size() - tail.size()))) return std::string(group_text(m, 0));
    return concat({group_text(m, 1), group_text(m, 2), "<token>", tail});
  });
  if (has_folded("code")) replace(patterns.one_time_code, [](const PatternMatch& m) {
    const std::string_view value = group_text(m, 5);
    const std::string_view bare = value.substr(0, value.size() - closing(value).size());
    const auto all = [&](auto test) { return !bare.empty() && std::all_of(bare.begin(), bare.end(), test); };
    const bool sent = !group_text(m, 3).empty()
                          ? all([](char c) { return is_ascii_alnum(c) || c == '-'; }) && digit_count(bare) >= 3
                          : bare.size() >= 6 && bare.size() <= 8 && all(is_ascii_digit);
    if (!sent) return std::string(group_text(m, 0));
    return concat({group_text(m, 1), group_text(m, 2), group_text(m, 4), "<token>", closing(value)});
  });
  if (has("=")) replace(patterns.query_value, "${1}${2}${3}<token>");
  if (has("-")) replace(patterns.uuid, "<id>");
  if (has("_")) replace(patterns.service_id, [](const PatternMatch& m) {
    if (has_digit(group_text(m, 2))) return std::string(group_text(m, 1)) + "<id>";
    return std::string(group_text(m, 0));
  });
}

void Scrub::paths() {
  if (has(":")) replace(patterns.drive_path, "${1}<path>");
  if (has("\\\\")) replace(patterns.network_path, "${1}<path>");
  if (has("/")) replace(patterns.home_path, "${1}<path>");
  if (has_any("%$")) replace(patterns.variable_path, "<path>");
  if (has_any("/\\")) replace(patterns.word, [](const PatternMatch& m) {
    const std::string_view run = group_text(m, 0);
    const bool slash = run.find_first_of("/\\") != std::string_view::npos;
    if (slash && (has_digit(run) || has_letter(run))) return std::string("<path>");
    return std::string(run);
  });
  if (has_folded(".exe")) replace(patterns.program_file, "<app>${1}");
}

void Scrub::numbers() {
  const auto ipv6 = [](const PatternMatch& m) {
    if (ipv6_address(group_text(m, 2))) return std::string(group_text(m, 1)) + "<ip>";
    return std::string(group_text(m, 0));
  };
  if (text_.size() >= 15 && has_iban_start()) replace(patterns.iban, [](const PatternMatch& m) {
    const std::string_view candidate = group_text(m, 0);
    const std::size_t length = iban_length(candidate);
    if (length == 0) return std::string(candidate);
    return concat({"<number>", candidate.substr(length)});
  });
  if (has(":") && digits() > 0) replace(patterns.ipv6, ipv6);
  if (has_any(":-.")) replace(patterns.mac, "${1}<id>");
  if (has_hex_run(12)) replace(patterns.bare_mac, "${1}<id>");
  if (text_.size() >= 20) replace(patterns.long_run, [](const PatternMatch& m) {
    const std::string_view run = group_text(m, 0);
    if (has_digit(run) && has_letter(run)) return std::string("<id>");
    return std::string(run);
  });
  // Twice: addresses one space apart share that space.
  if (has(".")) {
    replace(patterns.ipv4, "${1}<ip>${3}${4}");
    replace(patterns.ipv4, "${1}<ip>${3}${4}");
  }
  if (digits() >= 13) replace(patterns.card, [](const PatternMatch& m) {
    if (card_number(group_text(m, 2))) return std::string(group_text(m, 1)) + "<number>";
    return std::string(group_text(m, 0));
  });
  const auto with_digits = [](std::size_t least) {
    return [least](const PatternMatch& m) {
      if (digit_count(group_text(m, 2)) >= least) return std::string(group_text(m, 1)) + "<number>";
      return std::string(group_text(m, 0));
    };
  };
  if (digits() < 7) return;
  if (has(".")) replace(patterns.dotted_phone, with_digits(7));
  replace(patterns.digits, "${1}<number>");
  // Not a date with its hour (2026-05-20 14:03).
  if (digits() >= 9) replace(patterns.phone, [](const PatternMatch& m) {
    const std::string_view number = group_text(m, 2);
    if (digit_count(number) < 9 || patterns.iso_date.search(number)) return std::string(group_text(m, 0));
    return std::string(group_text(m, 1)) + "<number>";
  });
  if (digits() >= 7 && has_any(".-")) replace(patterns.local_phone, "${1}<number>");
}

void Scrub::prose() {
  if (std::any_of(text_.begin(), text_.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
    replace(patterns.non_ascii_run, "<text>");
  if (std::count(text_.begin(), text_.end(), ' ') >= 14) replace(patterns.prose, "<text>");
}

void Scrub::unmark() {
  if (failed_) return;
  std::string out;
  std::size_t from = 0;
  for (std::size_t at; (at = text_.find(kPrivateMark, from)) != std::string::npos; from = at + kPrivateMark.size())
    out.append(text_, from, at - from).append("<private>");
  if (from == 0) return;
  text_ = out.append(text_, from, std::string::npos);
}

std::string Scrub::tidy() {
  if (failed_) return "<text>";  // never pass on what a rule could not look at
  std::string joined;
  std::size_t start = 0;
  while (start <= text_.size()) {
    std::size_t end = text_.find('\n', start);
    if (end == std::string::npos) end = text_.size();
    const std::string_view line = trim_white_space(std::string_view(text_).substr(start, end - start));
    if (!line.empty()) {
      if (!joined.empty()) joined += " | ";
      joined += line;
    }
    start = end + 1;
  }
  if (joined.find("  ") != std::string::npos && !patterns.spaces.replace_all(joined, " ", scratch_)) return "<text>";
  std::string result(trim_white_space(joined));
  if (scalar_count(result) <= kMaxMessage) return result;
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kMaxMessage - 1; ++count) next_scalar(result, pos);
  result.resize(pos);
  result += "\u2026";
  return result;
}

}  // namespace

std::string scrub_message(std::string_view message, const std::vector<std::string>& words) {
  Scrub scrub(clean_input(message, kMaxInput));
  scrub.private_words(words);
  scrub.quotes();
  scrub.secrets();
  scrub.paths();
  scrub.numbers();
  scrub.prose();
  scrub.unmark();
  return scrub.tidy();
}

}  // namespace corvanth
