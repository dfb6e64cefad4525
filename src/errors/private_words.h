#pragma once
// The words a report's message hides: the user's and the computer's names
// from the environment and /etc/hostname, and the texts that the player
// window showed last (`recent_private_words`).
//
// Threads: the recent list has one lock and nothing else is taken while it
// is held. A show (remember_private_words) waits for it; gathering the words
// (private_words, also inside the crash hook) only tries it and goes without
// the recent texts when it is taken, by another thread or by this very one.
#include <cstddef>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace corvanth {

// The texts of the last three shows of the player window, newest first.
class RecentPrivateWords {
 public:
  static constexpr std::size_t kShows = 3;
  static constexpr std::size_t kMinAppChars = 5;    // shorter program names are not kept
  static constexpr std::size_t kMaxTextChars = 500;  // longer shown texts are not kept (never cut)

  // Holds the list's lock as a show does while it puts its entry in; the
  // thread that holds it is known, so that its own try never waits on itself.
  class Hold {
   public:
    explicit Hold(const RecentPrivateWords& list);
    ~Hold();
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

   private:
    const RecentPrivateWords& list_;
    const RecentPrivateWords* outer_;
  };

  // One show: the title always (also when empty), then the program name when
  // it has at least 5 characters, then the text when it has at most 500.
  // Waits for the lock.
  void remember(std::string_view text, std::string_view app, std::string_view title);

  // Appends every text of every entry, newest entry first, each entry in its
  // stored order (title, program, text), as stored. Never waits: false, with
  // nothing appended, when the lock is taken.
  bool try_append(std::vector<std::string>& words) const;

 private:
  mutable std::mutex lock_;
  std::vector<std::vector<std::string>> entries_;  // newest first
};

// The process-wide list; empty at start, never written to disk.
RecentPrivateWords& recent_private_words();

// Records one show of the player window for a ShowText, before anything else
// of that show.
void remember_private_words(std::string_view text, std::string_view app, std::string_view title);

// Where the words come from; the defaults are the real ones.
struct PrivateWordSources {
  std::optional<std::string> (*environment)(const char* name) = nullptr;  // nullptr: the process environment
  std::filesystem::path hostname_file = "/etc/hostname";
  const RecentPrivateWords* recent = nullptr;  // nullptr: recent_private_words()
};

// Gathered afresh at every call, in this order: the trimmed values of
// USERNAME, USER, COMPUTERNAME and HOSTNAME; the trimmed last folder names
// of USERPROFILE and HOME; the trimmed host-name file; the recent texts
// (when the lock is free). Variables that are unset or not UTF-8, and a
// host-name file that is missing, unreadable, over 4 KiB or not UTF-8, give
// nothing. Neither sorted nor made unique. Never fails, never waits.
std::vector<std::string> private_words(const PrivateWordSources& sources = {});

}  // namespace corvanth
