#include "errors/scrub.h"

#include <algorithm>
#include <initializer_list>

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

std::string path_rest() { return "[^" + std::string(NOT_IN_PATH) + "]*"; }

// One character of an address: not a space, tab, line feed, "<", ">" or quote.
constexpr std::string_view ADDRESS_CHAR = "[^ \\t\\n<>\"'`]";

constexpr std::string_view KEY_WORDS =
    "password|passwd|pwd|secret|token|api[_-]?key|access[_-]?key|auth|authorization|cookie|session";

std::string concat(std::initializer_list<std::string_view> parts) {
  std::string joined;
  for (std::string_view part : parts) joined += part;
  return joined;
}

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
  Pattern scheme_address = Pattern::fixed(concat({"[A-Za-z][A-Za-z0-9+.-]*://", ADDRESS_CHAR, "*"}));
  Pattern www_address = Pattern::fixed(concat({"(^|[^A-Za-z0-9])(www\\.", ADDRESS_CHAR, "+)"}));
  Pattern other_address =
      Pattern::fixed(concat({"(^|[^A-Za-z0-9])((data|blob|javascript|mailto):", ADDRESS_CHAR, "+)"}));
  Pattern mail_address = Pattern::fixed("[A-Za-z0-9._%+-]+@[A-Za-z0-9-]+(\\.[A-Za-z0-9-]+)+");
  Pattern signed_token = Pattern::fixed("eyJ[A-Za-z0-9_-]*\\.[A-Za-z0-9_-]+(\\.[A-Za-z0-9_-]*)?");
  // Any letter case: "BEARER abc" carries a credential as much as "Bearer abc".
  Pattern bearer = Pattern::fixed("(?i)(bearer) +[^ \\t\\n<>]+");
  Pattern key_value = Pattern::fixed(concat({"(?i)(^|[^A-Za-z0-9_])(", KEY_WORDS, ")( *[=:] *)([^ \\t\\n<>]+)"}));
  Pattern uuid =
      Pattern::fixed("[0-9A-Fa-f]{8}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{4}-[0-9A-Fa-f]{12}");
  Pattern service_id = Pattern::fixed("(^|[^A-Za-z0-9])((sk|pk|rk|whsec|user|sess|org|cus|acct)_[A-Za-z0-9_]{8,})");

  // Step 4, paths.
  Pattern drive_path = Pattern::fixed("(^|[^A-Za-z0-9])([A-Za-z]:[\\\\/]" + path_rest() + ")");
  Pattern network_path = Pattern::fixed(concat({"(^|[^A-Za-z0-9\\\\])(\\\\\\\\[^", NOT_IN_PATH, "]+)"}));
  Pattern home_path = Pattern::fixed(
      "(^|[^A-Za-z0-9_.-])((~|/home|/Users|/root|/media|/mnt|/run/media|/var/home|/tmp|/private)/" + path_rest() +
      ")");
  Pattern variable_path = Pattern::fixed("%[A-Za-z_]+%[\\\\/]" + path_rest());
  Pattern word = Pattern::fixed("[^ \\t\\n<>]+");
  Pattern program_file = Pattern::fixed("[A-Za-z0-9_.-]+\\.[Ee][Xx][Ee]([^A-Za-z0-9]|\\z)");

  // Step 5, numbers.
  Pattern long_run = Pattern::fixed("[A-Za-z0-9+=_-]{20,}");
  Pattern ipv4 = Pattern::fixed(
      "(^|[^A-Za-z0-9.])([0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3}\\.[0-9]{1,3})(\\.?)([^0-9.]|\\z)");
  Pattern digits = Pattern::fixed("(^|[^A-Za-z0-9_])([0-9]{7,})");
  Pattern phone = Pattern::fixed("(^|[^A-Za-z0-9_.])(\\+?[0-9][0-9 ()-]{7,}[0-9])");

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
    if (!failed_ && !pattern.replace_all(text_, replacement)) failed_ = true;
  }
  void replace(const Pattern& pattern, const Pattern::Choose& choose) {
    if (!failed_ && !pattern.replace_all(text_, choose)) failed_ = true;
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
  for (const std::string& word : cleaned) {
    auto pattern = Pattern::compile("(?i)(^|[^\\p{L}\\p{N}])" + escape_literal(word) + "([^\\p{L}\\p{N}]|\\z)",
                                    Pattern::Use::Once);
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
  replace(patterns.backtick_span, inner);
  replace(patterns.double_quote_span, inner);
  replace(patterns.curly_span, inner);
  replace(patterns.guillemet_span, inner);
  // Twice: spans side by side share the character between them.
  const auto single = [](const PatternMatch& m) {
    return std::string(group_text(m, 1)) + quoted(group_text(m, 2)) + std::string(group_text(m, 3));
  };
  replace(patterns.single_quote_span, single);
  replace(patterns.single_quote_span, single);
  // A quote that opens and never closes: everything from it on is withheld.
  if (failed_) return;
  std::size_t cut = std::string::npos;
  for (std::string_view opener : {"\"", "`", "\u00ab", "\u201c"}) cut = std::min(cut, text_.find(opener));
  if (cut != std::string::npos) text_ = text_.substr(0, cut) + "<text>";
}

void Scrub::secrets() {
  replace(patterns.scheme_address, "<url>");
  replace(patterns.www_address, "${1}<url>");
  replace(patterns.other_address, "${1}<url>");
  replace(patterns.mail_address, "<email>");
  replace(patterns.signed_token, "<token>");
  replace(patterns.bearer, "${1} <token>");
  replace(patterns.key_value, "${1}${2}${3}<token>");
  replace(patterns.uuid, "<id>");
  replace(patterns.service_id, [](const PatternMatch& m) {
    if (has_digit(group_text(m, 2))) return std::string(group_text(m, 1)) + "<id>";
    return std::string(group_text(m, 0));
  });
}

void Scrub::paths() {
  replace(patterns.drive_path, "${1}<path>");
  replace(patterns.network_path, "${1}<path>");
  replace(patterns.home_path, "${1}<path>");
  replace(patterns.variable_path, "<path>");
  replace(patterns.word, [](const PatternMatch& m) {
    const std::string_view run = group_text(m, 0);
    const bool slash = run.find_first_of("/\\") != std::string_view::npos;
    if (slash && (has_digit(run) || has_letter(run))) return std::string("<path>");
    return std::string(run);
  });
  replace(patterns.program_file, "<app>${1}");
}

void Scrub::numbers() {
  replace(patterns.long_run, [](const PatternMatch& m) {
    const std::string_view run = group_text(m, 0);
    if (has_digit(run) && has_letter(run)) return std::string("<id>");
    return std::string(run);
  });
  replace(patterns.ipv4, "${1}<ip>${3}${4}");
  replace(patterns.digits, "${1}<number>");
  replace(patterns.phone, [](const PatternMatch& m) {
    const std::string_view number = group_text(m, 2);
    if (std::count_if(number.begin(), number.end(), is_ascii_digit) >= 9)
      return std::string(group_text(m, 1)) + "<number>";
    return std::string(group_text(m, 0));
  });
}

void Scrub::prose() {
  replace(patterns.non_ascii_run, "<text>");
  replace(patterns.prose, "<text>");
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
  if (!patterns.spaces.replace_all(joined, " ")) return "<text>";
  std::string result(trim_white_space(joined));
  if (scalar_count(result) <= kMaxMessage) return result;
  std::size_t pos = 0;
  for (std::size_t count = 0; count < kMaxMessage - 1; ++count) next_scalar(result, pos);
  result.resize(pos);
  result += "\u2026";
  return result;
}

}  // namespace

bool scrubber_available() { return true; }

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
