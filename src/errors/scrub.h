#pragma once
// The message scrubber: rewrites an error message so that it still says what
// went wrong and where in the program's own code, but holds nothing that
// could be the person's (quoted text, addresses, tokens, keys, identifiers,
// paths, program file names, IP addresses, long numbers, prose, the private
// words). Each removed span becomes a placeholder word in angle brackets;
// the result is one line of at most kMaxMessage characters.
//
// Threads: any thread, several at once, the crash hook's included. The fixed
// patterns are compiled before main runs (never on a first use, so a crash
// inside a first use cannot wait on itself) and are read-only afterwards;
// a call takes no lock and keeps nothing.
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

// Lengths are counted in Unicode scalar values, never in bytes. (The page
// twin calls the first two MAX_INPUT and MAX_MESSAGE; here those would meet
// <limits.h>'s MAX_INPUT macro.)
inline constexpr std::size_t kMaxInput = 2000;   // characters looked at; the rest is dropped first
inline constexpr std::size_t kMaxMessage = 300;  // characters of a result at most, "…" included
inline constexpr std::size_t kMinPrivateWord = 3;  // characters of a trimmed private word at least

// The scrubbed message; never fails, possibly empty. `words` (in any order,
// repeats allowed) are hidden as "<private>" wherever they stand alone, in
// any letter case; words shorter than kMinPrivateWord after trimming hide
// nothing. A text that is not UTF-8 is read with U+FFFD for each bad byte.
std::string scrub_message(std::string_view message, const std::vector<std::string>& words);

}  // namespace corvanth
