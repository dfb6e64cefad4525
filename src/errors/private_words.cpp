#include "errors/private_words.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "os/environment.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

namespace {

// The list whose lock this thread holds, if any: a report built on that
// thread (a crash in the middle of a show) must not try the lock it holds,
// which would wait forever or be undefined.
thread_local const RecentPrivateWords* held_here = nullptr;

// No host-name file is near this size; a larger one names no host.
constexpr std::size_t kMaxHostnameFileBytes = 4096;

std::size_t scalar_count(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) next_scalar(text, pos);
  return count;
}

void add_trimmed(std::vector<std::string>& words, std::string_view text) {
  const std::string_view word = trim_white_space(text);
  if (!word.empty()) words.emplace_back(word);
}

std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes(kMaxHostnameFileBytes + 1, '\0');
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (in.bad()) return std::nullopt;
  const auto got = static_cast<std::size_t>(in.gcount());
  if (got > kMaxHostnameFileBytes) return std::nullopt;
  bytes.resize(got);
  return bytes;
}

}  // namespace

RecentPrivateWords::Hold::Hold(const RecentPrivateWords& list) : list_(list), outer_(held_here) {
  list_.lock_.lock();
  held_here = &list_;
}

RecentPrivateWords::Hold::~Hold() {
  held_here = outer_;
  list_.lock_.unlock();
}

void RecentPrivateWords::remember(std::string_view text, std::string_view app, std::string_view title) {
  std::vector<std::string> entry;
  entry.emplace_back(title);
  if (scalar_count(app) >= kMinAppChars) entry.emplace_back(app);
  if (scalar_count(text) <= kMaxTextChars) entry.emplace_back(text);
  std::vector<std::string> dropped;  // freed after the lock is let go
  {
    Hold hold(*this);
    entries_.insert(entries_.begin(), std::move(entry));
    if (entries_.size() > kShows) {
      dropped = std::move(entries_.back());
      entries_.pop_back();
    }
  }
}

bool RecentPrivateWords::try_append(std::vector<std::string>& words) const {
  if (held_here == this) return false;
  std::unique_lock lock(lock_, std::try_to_lock);
  if (!lock.owns_lock()) return false;
  for (const auto& entry : entries_) words.insert(words.end(), entry.begin(), entry.end());
  return true;
}

RecentPrivateWords& recent_private_words() {
  // A mutex and an empty list: made on first use, which cannot fail (and on
  // Linux, whose mutex is constexpr, before anything runs).
  static RecentPrivateWords list;
  return list;
}

void remember_private_words(std::string_view text, std::string_view app, std::string_view title) {
  recent_private_words().remember(text, app, title);
}

std::vector<std::string> private_words(const PrivateWordSources& sources) {
  const auto environment = sources.environment ? sources.environment : os::environment_text;
  const auto unicode_value = [&](const char* name) -> std::optional<std::string> {
    auto value = environment(name);
    if (!value || !valid_utf8(*value)) return std::nullopt;
    return value;
  };
  std::vector<std::string> words;
  for (const char* name : {"USERNAME", "USER", "COMPUTERNAME", "HOSTNAME"})
    if (auto value = unicode_value(name)) add_trimmed(words, *value);
  for (const char* name : {"USERPROFILE", "HOME"}) {
    if (auto value = unicode_value(name)) {
      std::replace(value->begin(), value->end(), '\\', '/');
      const std::size_t slash = value->rfind('/');
      add_trimmed(words, slash == std::string::npos ? std::string_view(*value)
                                                    : std::string_view(*value).substr(slash + 1));
    }
  }
  try {
    if (auto host = read_small_file(sources.hostname_file); host && valid_utf8(*host)) add_trimmed(words, *host);
  } catch (...) {
    // an unreadable file gives no word
  }
  const RecentPrivateWords& recent = sources.recent ? *sources.recent : recent_private_words();
  recent.try_append(words);
  return words;
}

}  // namespace corvanth
