#pragma once
// A compiled regular expression over UTF-8 text (PCRE2, 8-bit, UTF mode with
// Unicode properties), and what the report scrubber needs of it: a search,
// replace-all with a template or with a replacement computed per match, and
// escaping of a literal text.
//
// Every pattern matches code points, with \p{L}, \p{N} and \p{M} and "(?i)"
// by Unicode simple case folding; "^" and "$" stand only for the ends of the
// whole text (never at a line break, and "$" never before a final line
// feed). Matching is leftmost-first (Perl's backtracking order).
//
// Threads: a compiled pattern is read-only and any number of threads may
// search with it at once; each search has scratch space of its own.
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct pcre2_real_code_8;
struct pcre2_real_match_data_8;

namespace corvanth {

// One match inside a replace-all, valid only during the call that is given it.
class PatternMatch {
 public:
  PatternMatch(std::string_view subject, const std::size_t* offsets, std::size_t groups)
      : subject_(subject), offsets_(offsets), groups_(groups) {}
  std::string_view subject() const { return subject_; }
  std::size_t begin() const { return offsets_[0]; }
  std::size_t end() const { return offsets_[1]; }

 private:
  friend std::string_view group_text(const PatternMatch& match, std::size_t n);
  std::string_view subject_;
  const std::size_t* offsets_;
  std::size_t groups_;  // pairs in offsets_, group 0 included
};

// The text of group n (0 is the whole match); the empty text when the group
// took no part in the match or the pattern has no such group.
std::string_view group_text(const PatternMatch& match, std::size_t n);

class Pattern {
 public:
  using Choose = std::function<std::string(const PatternMatch&)>;

  // Room for the results of searches, kept over a run of searches by one
  // thread so that each search does not allocate its own (it also keeps the
  // engine's backtracking memory). Any pattern may use it; one thread at a time.
  class Scratch {
   public:
    Scratch();
    ~Scratch();
    Scratch(const Scratch&) = delete;
    Scratch& operator=(const Scratch&) = delete;

   private:
    friend class Pattern;
    pcre2_real_match_data_8* data_ = nullptr;  // nullptr when there was no memory for it
  };

  enum class Use { Often, Once };

  // Nothing when the engine refuses the text (bad syntax, invalid UTF-8, a
  // size limit). A pattern used often is also compiled to machine code,
  // which costs more than a few searches gain.
  static std::optional<Pattern> compile(std::string_view text, Use use = Use::Often);
  // For the program's own fixed patterns, compiled at start-up: one that does
  // not compile is a defect of the build and stops the program with
  // "a valid pattern".
  static Pattern fixed(std::string_view text);

  Pattern(Pattern&& other) noexcept;
  Pattern& operator=(Pattern&& other) noexcept;
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;
  ~Pattern();

  // True when the pattern matches somewhere in the text. An engine failure
  // (a text that is not UTF-8, a match limit) counts as no match.
  bool search(std::string_view text) const;
  bool search(std::string_view text, Scratch& scratch) const;

  // Replaces every non-overlapping match, left to right, the search going on
  // after the end of each match. In the template "${n}" stands for group n
  // (empty when it took no part); everything else is literal. False, with the
  // text unchanged, when the engine gave up (invalid UTF-8, a match limit).
  bool replace_all(std::string& text, std::string_view replacement) const;
  bool replace_all(std::string& text, const Choose& choose) const;
  bool replace_all(std::string& text, std::string_view replacement, Scratch& scratch) const;
  bool replace_all(std::string& text, const Choose& choose, Scratch& scratch) const;

 private:
  explicit Pattern(pcre2_real_code_8* code) : code_(code) {}
  pcre2_real_code_8* code_ = nullptr;
};

// A pattern text that matches exactly `text` (letter case aside under "(?i)").
std::string escape_literal(std::string_view text);

}  // namespace corvanth
