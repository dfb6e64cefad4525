#include "errors/pattern.h"

#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "support/text.h"

namespace corvanth {

namespace {

// "$" only at the very end, never before a final line feed; no "\C", which
// could split a character.
constexpr std::uint32_t kCompileOptions = PCRE2_UTF | PCRE2_UCP | PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C;

// One search. The JIT's small machine stack may run out on a long text; the
// interpreter, whose backtracking lives on the heap, then does the same search.
int search_at(const pcre2_code* code, std::string_view text, std::size_t from, pcre2_match_data* data,
              std::uint32_t options) {
  const auto* subject = reinterpret_cast<PCRE2_SPTR>(text.data());
  int rc = pcre2_match(code, subject, text.size(), from, options, data, nullptr);
  if (rc == PCRE2_ERROR_JIT_STACKLIMIT) rc = pcre2_match(code, subject, text.size(), from, options | PCRE2_NO_JIT, data, nullptr);
  return rc;
}

// Pairs of offsets a scratch holds: more than any of the program's patterns has groups.
constexpr std::uint32_t kScratchPairs = 20;

// A template with each "${n}" replaced by group n of the match.
std::string expand_template(std::string_view replacement, const PatternMatch& match) {
  std::string out;
  std::size_t literal_start = 0;
  for (std::size_t pos = 0; pos < replacement.size(); ++pos) {
    if (replacement.substr(pos, 2) != "${") continue;
    std::size_t digits_end = pos + 2;
    std::size_t group = 0;
    while (digits_end < replacement.size() && replacement[digits_end] >= '0' && replacement[digits_end] <= '9' &&
           digits_end - pos < 6)
      group = group * 10 + static_cast<std::size_t>(replacement[digits_end++] - '0');
    if (digits_end == pos + 2 || digits_end >= replacement.size() || replacement[digits_end] != '}') continue;
    out.append(replacement.substr(literal_start, pos - literal_start));
    out.append(group_text(match, group));
    pos = digits_end;
    literal_start = digits_end + 1;
  }
  out.append(replacement.substr(literal_start));
  return out;
}

}  // namespace

std::string_view group_text(const PatternMatch& match, std::size_t n) {
  if (n >= match.groups_) return {};
  const std::size_t start = match.offsets_[2 * n];
  const std::size_t end = match.offsets_[2 * n + 1];
  if (start == PCRE2_UNSET || end == PCRE2_UNSET || end < start) return {};
  return match.subject_.substr(start, end - start);
}

std::optional<Pattern> Pattern::compile(std::string_view text, Use use) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), kCompileOptions, &error,
                                   &offset, nullptr);
  if (!code) return std::nullopt;
  // Without the JIT (not built, or no memory for it) the interpreter does the same work.
  if (use == Use::Often) pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
  return Pattern(code);
}

Pattern Pattern::fixed(std::string_view text) {
  if (auto pattern = compile(text)) return std::move(*pattern);
  std::fprintf(stderr, "CORVANTH_ERROR a valid pattern was expected: %.*s\n", static_cast<int>(text.size()),
               text.data());
  std::abort();
}

Pattern::Pattern(Pattern&& other) noexcept : code_(other.code_) { other.code_ = nullptr; }

Pattern& Pattern::operator=(Pattern&& other) noexcept {
  if (this != &other) {
    pcre2_code_free(code_);
    code_ = other.code_;
    other.code_ = nullptr;
  }
  return *this;
}

Pattern::~Pattern() { pcre2_code_free(code_); }

Pattern::Scratch::Scratch() : data_(pcre2_match_data_create(kScratchPairs, nullptr)) {}

Pattern::Scratch::~Scratch() { pcre2_match_data_free(data_); }

bool Pattern::search(std::string_view text) const {
  Scratch scratch;
  return search(text, scratch);
}

bool Pattern::search(std::string_view text, Scratch& scratch) const {
  if (!scratch.data_) return false;
  return search_at(code_, text, 0, scratch.data_, 0) >= 0;
}

bool Pattern::replace_all(std::string& text, std::string_view replacement) const {
  Scratch scratch;
  return replace_all(text, replacement, scratch);
}

bool Pattern::replace_all(std::string& text, const Choose& choose) const {
  Scratch scratch;
  return replace_all(text, choose, scratch);
}

bool Pattern::replace_all(std::string& text, std::string_view replacement, Scratch& scratch) const {
  return replace_all(
      text, [&](const PatternMatch& match) { return expand_template(replacement, match); }, scratch);
}

bool Pattern::replace_all(std::string& text, const Choose& choose, Scratch& scratch) const {
  if (!scratch.data_) return false;
  pcre2_match_data* data = scratch.data_;
  const PCRE2_SIZE* offsets = pcre2_get_ovector_pointer(data);
  std::string out;
  std::size_t copied = 0;  // text before this is in `out`
  std::size_t from = 0;
  std::uint32_t options = 0;  // the text is checked for UTF-8 once, at the first search
  bool changed = false;
  while (from <= text.size()) {
    const int rc = search_at(code_, text, from, data, options);
    options = PCRE2_NO_UTF_CHECK;
    if (rc == PCRE2_ERROR_NOMATCH) break;
    if (rc < 0) return false;
    const std::size_t begin = offsets[0];
    const std::size_t end = offsets[1];
    out.append(text, copied, begin - copied);
    // Only the first `rc` pairs are this match's: a scratch may hold more,
    // left from another pattern (0: the scratch had too few for every group).
    const std::size_t groups = rc > 0 ? static_cast<std::size_t>(rc) : pcre2_get_ovector_count(data);
    out += choose(PatternMatch(text, offsets, groups));
    copied = end;
    changed = true;
    if (end > begin) {
      from = end;
      continue;
    }
    // An empty match: step over one character so the search moves on.
    if (end >= text.size()) break;
    std::size_t next = end;
    next_scalar(text, next);
    out.append(text, end, next - end);
    copied = next;
    from = next;
  }
  if (!changed) return true;
  out.append(text, copied, std::string::npos);
  text = std::move(out);
  return true;
}

std::string escape_literal(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool alnum = (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
    if (byte >= 0x80 || alnum) {
      out += c;  // letters, digits and non-ASCII characters stand for themselves
    } else if (byte < 0x20 || byte == 0x7F) {
      out += "\\x{";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
      out += '}';
    } else {
      out += '\\';  // any other ASCII character escaped is itself
      out += c;
    }
  }
  return out;
}

}  // namespace corvanth
