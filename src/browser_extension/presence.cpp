/*
 * Finds out from the browsers' own profile files where the extension is switched on. For each
 * browser family it goes through the channel folders, takes the profile names from "Local State",
 * reads both preference files of each profile and folds the records found into one state per
 * profile, then into two flags per family. Reader does the parsing in one forward pass, with the
 * callbacks consuming the values they are given. Bad JSON throws inside it, and the two functions
 * that own a Reader turn that into an empty answer or Unreadable, so one broken file does not stop
 * the rest.
 */
#include "browser_extension/presence.h"

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <set>
#include <system_error>

#include "os/environment.h"
#include "support/text.h"

namespace corvanth::browser_extension {

namespace {

// Deeper nesting than this makes a file unreadable; no browser writes near it.
constexpr std::size_t kMaxDepth = 128;

// Thrown by Reader::fail and caught in profile_names and prefs_extension_state; it carries no
// detail, since both treat every fault alike.
struct Unreadable {};

// One JSON value as the extension's records need it.
struct Scalar {
  enum class Kind { Null, Bool, Integer, OtherNumber, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t integer = 0;         // Kind::Integer: a whole number within the signed 64-bit range
  bool array_has_integer = false;   // Kind::Array: some element is such a number
};

// A strict, streaming reader over the whole text: what is not wanted is
// checked and skipped without being kept, so a large file costs no tree.
class Reader {
 public:
  // Holds a view, not a copy: the text must outlive the reader.
  explicit Reader(std::string_view text) : text_(text) {}

  // Called after the outermost value; anything but white space left over makes the whole text
  // unreadable.
  void finish() {
    space();
    if (at_ != text_.size()) fail();
  }

  [[noreturn]] static void fail() { throw Unreadable{}; }

  // Skips white space and shows the next character without taking it. The end of the text is a
  // failure here, so callers need no check of their own.
  char peek() {
    space();
    if (at_ >= text_.size()) fail();
    return text_[at_];
  }

  // Consumes the value only when it is null, so a caller can treat null like a missing field and
  // otherwise go on reading the same value.
  bool take_null() {
    if (peek() != 'n') return false;
    literal("null");
    return true;
  }

  std::string string() {
    std::string out;
    string_into(&out);
    return out;
  }

  // Reads any value, keeping only what a record field needs.
  Scalar scalar() {
    Scalar out;
    const char c = peek();
    if (c == '{') {
      skip();
      out.kind = Scalar::Kind::Object;
    } else if (c == '[') {
      out.kind = Scalar::Kind::Array;
      // Counted by hand because this loop does not go through skip(), and the depth limit must
      // hold for both ways.
      enter();
      ++at_;
      if (peek() == ']') {
        ++at_;
      } else {
        for (;;) {
          const char first = peek();
          // Only numbers matter in an array: [4, "x"] sets the flag, while [1.5], ["4"] and [[4]]
          // do not.
          if (first == '-' || (first >= '0' && first <= '9')) {
            if (number().kind == Scalar::Kind::Integer) out.array_has_integer = true;
          } else {
            skip();
          }
          if (!comma_or(']')) break;
        }
      }
      leave();
    } else if (c == '"') {
      skip_string();
      out.kind = Scalar::Kind::String;
    } else if (c == 't' || c == 'f') {
      out.kind = Scalar::Kind::Bool;
      out.boolean = c == 't';
      literal(c == 't' ? "true" : "false");
    } else if (c == 'n') {
      literal("null");
    } else {
      // Any other character lands here too, and number() fails on it.
      out = number();
    }
    return out;
  }

  // Checks one value of any kind and moves past it, without recursion.
  void skip() {
    // The value is finished when the depth is back at this mark. Called at depth 2 on [[1]], the
    // depth goes to 3 and 4, then back to 2, and the loop returns.
    const std::size_t base = depth_;
    bool value_expected = true;
    for (;;) {
      if (value_expected) {
        const char c = peek();
        if (c == '{' || c == '[') {
          enter();
          ++at_;
          // Remembers which kind of bracket has to close; depth_ alone could not tell "[}" from
          // "[]".
          open_.push_back(c);
          const char next = peek();
          if ((c == '{' && next == '}') || (c == '[' && next == ']')) {
            ++at_;
            open_.pop_back();
            leave();
            value_expected = false;
          } else if (c == '{') {
            // The first key is taken here and later ones after their comma, so the loop above
            // always starts on a value.
            skip_string();
            expect(':');
          }
          // True for an empty container that was itself the value to skip; an empty one further in
          // goes on to the comma or closing mark after it.
          if (depth_ == base && !value_expected) return;
          continue;
        }
        if (c == '"') skip_string();
        else if (c == 't') literal("true");
        else if (c == 'f') literal("false");
        else if (c == 'n') literal("null");
        else number();
        value_expected = false;
        // A plain value outside any container opened here is the whole of what was to be skipped.
        if (depth_ == base) return;
        continue;
      }
      // After a value inside a container: a comma, or its end.
      const char open = open_.back();
      const char c = peek();
      ++at_;
      if (c == ',') {
        if (open == '{') {
          // A key must follow the comma, so {"a":1,} fails here; [1,] fails on the next round,
          // where "]" is no value.
          skip_string();
          expect(':');
        }
        value_expected = true;
      } else if ((open == '{' && c == '}') || (open == '[' && c == ']')) {
        open_.pop_back();
        leave();
        if (depth_ == base) return;
      } else {
        fail();
      }
    }
  }

  // An object: calls member(key) for each member; member consumes the value.
  template <class Member>
  void object(Member member) {
    // Repeated keys are passed on as often as they stand. The callback must consume exactly one
    // value, or the comma check after it meets the wrong character.
    expect('{');
    enter();
    if (peek() == '}') {
      ++at_;
    } else {
      for (;;) {
        std::string key = string();
        expect(':');
        member(key);
        if (!comma_or('}')) break;
      }
    }
    leave();
  }

  // A record: an object whose fields are matched by exact key (each at most
  // once; other keys skipped), or an array of the fields in order. field(i)
  // consumes the value.
  template <class Field>
  void record(std::initializer_list<std::string_view> keys, Field field) {
    // With the keys a, b, c, both {"b":2} and [1,2] are accepted: the first calls field(1), the
    // second field(0) and field(1). Fields left out get no call, so the caller's defaults stand.
    const char c = peek();
    if (c == '{') {
      std::vector<bool> seen(keys.size(), false);
      object([&](const std::string& key) {
        const auto found = std::find(keys.begin(), keys.end(), key);
        if (found == keys.end()) {
          skip();
          return;
        }
        const auto index = static_cast<std::size_t>(found - keys.begin());
        // A second "state" in one record, say, makes the whole text unreadable rather than letting
        // either value win.
        if (seen[index]) fail();
        seen[index] = true;
        field(index);
      });
      return;
    }
    if (c != '[') fail();
    enter();
    ++at_;
    if (peek() == ']') {
      ++at_;
    } else {
      std::size_t index = 0;
      for (;;) {
        // An array may be shorter than the key list but not longer.
        if (index >= keys.size()) fail();
        field(index++);
        if (!comma_or(']')) break;
      }
    }
    leave();
  }

 private:
  // Just the four white space characters JSON allows; isspace would also let through others, such
  // as a form feed.
  void space() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r'))
      ++at_;
  }

  void expect(char c) {
    if (peek() != c) fail();
    ++at_;
  }

  // After an element: true on a comma (more follow), false on the closing mark.
  bool comma_or(char close) {
    const char c = peek();
    ++at_;
    if (c == ',') return true;
    if (c == close) return false;
    fail();
  }

  // Callers have already peeked, so at_ stands on the first letter. Letters after the word, as in
  // "nullx", are caught by whatever is read next.
  void literal(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) fail();
    at_ += word.size();
  }

  // Takes exactly four hex digits, in either case, with no white space skipped between them.
  char32_t hex4() {
    if (at_ + 4 > text_.size()) fail();
    char32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[at_++];
      value <<= 4;
      if (c >= '0' && c <= '9') value |= static_cast<char32_t>(c - '0');
      else if (c >= 'a' && c <= 'f') value |= static_cast<char32_t>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') value |= static_cast<char32_t>(c - 'A' + 10);
      else fail();
    }
    return value;
  }

  void skip_string() { string_into(nullptr); }

  // Checks one string and moves past it; `out`, when given, gets its text.
  void string_into(std::string* out) {
    expect('"');
    for (;;) {
      // Read straight from the text and not through peek(), which would swallow the spaces inside
      // the string.
      if (at_ >= text_.size()) fail();
      const char c = text_[at_++];
      if (c == '"') return;
      // JSON wants control characters escaped, so a raw line break inside a string fails.
      if (static_cast<unsigned char>(c) < 0x20) fail();
      if (c != '\\') {
        if (out) out->push_back(c);
        continue;
      }
      if (at_ >= text_.size()) fail();
      const char e = text_[at_++];
      char32_t unit = 0;
      switch (e) {
        case '"': unit = '"'; break;
        case '\\': unit = '\\'; break;
        case '/': unit = '/'; break;
        case 'b': unit = '\b'; break;
        case 'f': unit = '\f'; break;
        case 'n': unit = '\n'; break;
        case 'r': unit = '\r'; break;
        case 't': unit = '\t'; break;
        case 'u': {
          unit = hex4();
          if (unit >= 0xDC00 && unit <= 0xDFFF) fail();  // a lone trailing surrogate
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (at_ + 2 > text_.size() || text_[at_] != '\\' || text_[at_ + 1] != 'u') fail();
            at_ += 2;
            const char32_t low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) fail();
            unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          break;
        }
        default: fail();
      }
      if (out) append_utf8(*out, unit);
    }
  }

  // A number by the JSON grammar; a whole number written without fraction
  // or exponent that fits the signed 64-bit range is an integer.
  Scalar number() {
    Scalar out;
    out.kind = Scalar::Kind::OtherNumber;
    space();
    const bool negative = at_ < text_.size() && text_[at_] == '-';
    if (negative) ++at_;
    const std::size_t digits = at_;
    if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') fail();
    // A leading zero stands alone: "01" is read as 0, and the 1 left over fails at the next comma
    // or closing mark.
    if (text_[at_] == '0') {
      ++at_;
    } else {
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    const std::size_t digits_end = at_;
    bool whole = true;
    if (at_ < text_.size() && text_[at_] == '.') {
      whole = false;
      ++at_;
      if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') fail();
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    if (at_ < text_.size() && (text_[at_] == 'e' || text_[at_] == 'E')) {
      whole = false;
      ++at_;
      if (at_ < text_.size() && (text_[at_] == '+' || text_[at_] == '-')) ++at_;
      if (at_ >= text_.size() || text_[at_] < '0' || text_[at_] > '9') fail();
      while (at_ < text_.size() && text_[at_] >= '0' && text_[at_] <= '9') ++at_;
    }
    // 1.0 and 1e0 are therefore OtherNumber, although their value is whole.
    if (!whole) return out;
    // Magnitude, refused past 2^63 (the most a negative value may reach).
    const std::uint64_t limit = std::uint64_t{1} << 63;
    std::uint64_t magnitude = 0;
    for (std::size_t i = digits; i < digits_end; ++i) {
      const std::uint64_t digit = static_cast<std::uint64_t>(text_[i] - '0');
      // Tested before multiplying, so magnitude cannot overflow. After 922337203685477580 a last
      // digit 8 passes and gives 2^63 exactly; a 9 makes the right side one smaller, and the
      // number stays OtherNumber.
      if (magnitude > (limit - digit) / 10) return out;
      magnitude = magnitude * 10 + digit;
    }
    if (negative) {
      // 2^63 does not fit the signed type before it is negated, so the smallest value is given
      // directly.
      out.integer = magnitude == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    } else {
      // Without a minus sign 2^63 is one more than the signed type can hold.
      if (magnitude == limit) return out;
      out.integer = static_cast<std::int64_t>(magnitude);
    }
    out.kind = Scalar::Kind::Integer;
    return out;
  }

  // Level 128 is accepted and level 129 fails. Each enter needs its leave on the normal way out;
  // after a throw the reader is given up, so nothing has to be undone.
  void enter() {
    if (++depth_ > kMaxDepth) fail();
  }
  void leave() { --depth_; }

  std::string_view text_;
  std::size_t at_ = 0;
  std::size_t depth_ = 0;
  // The brackets opened by the running skip(); it pops each one it pushed, so the list is empty
  // again when skip() returns.
  std::vector<char> open_;
};

// One extension entry's own state.
ExtensionState record_state(Reader& reader) {
  // A field missing from the record stays Null, which counts below as no reason to disable, no
  // state and not allowed in private windows.
  Scalar reasons, state, incognito;
  reader.record({"disable_reasons", "state", "incognito"}, [&](std::size_t field) {
    Scalar value = reader.scalar();
    (field == 0 ? reasons : field == 1 ? state : incognito) = value;
  });
  bool disabled = false;
  // 0, null, a text or an array without whole numbers leaves the entry on; a nonzero number, one
  // that is not a signed 64-bit integer, or an array with a whole number turns it off.
  if (reasons.kind == Scalar::Kind::Integer) disabled = reasons.integer != 0;
  else if (reasons.kind == Scalar::Kind::OtherNumber) disabled = true;
  else if (reasons.kind == Scalar::Kind::Array) disabled = reasons.array_has_integer;
  if (disabled) return ExtensionState::Disabled;
  // Looked at after the reasons, so an entry with a reason is Disabled whatever its state. State 0
  // is Disabled and 2 or more counts as no record; 1, a missing state or one of another kind goes
  // on to the private flag.
  if (state.kind == Scalar::Kind::Integer) {
    if (state.integer == 0) return ExtensionState::Disabled;
    if (state.integer >= 2) return ExtensionState::NoRecord;
  }
  const bool in_private = incognito.kind == Scalar::Kind::Bool && incognito.boolean;
  return in_private ? ExtensionState::EnabledInPrivate : ExtensionState::Enabled;
}

bool enabled(ExtensionState state) {
  return state == ExtensionState::Enabled || state == ExtensionState::EnabledInPrivate;
}

// The fold of one more record into a file's state.
ExtensionState fold(ExtensionState so_far, ExtensionState next) {
  // Disabled wins from either side and NoRecord changes nothing. Of two enabled records both must
  // allow private windows: EnabledInPrivate with Enabled gives Enabled.
  if (so_far == ExtensionState::Disabled || next == ExtensionState::Disabled) return ExtensionState::Disabled;
  if (next == ExtensionState::NoRecord) return so_far;
  if (so_far == ExtensionState::NoRecord) return next;
  return so_far == ExtensionState::EnabledInPrivate && next == ExtensionState::EnabledInPrivate
             ? ExtensionState::EnabledInPrivate
             : ExtensionState::Enabled;
}

// A path from UTF-8 text, whatever the system's own narrow encoding.
std::filesystem::path utf8_path(std::string_view text) {
  // The char8_t text tells the path that its input is UTF-8; plain char would be read in the
  // system's code page on Windows.
  return std::filesystem::path(std::u8string(reinterpret_cast<const char8_t*>(text.data()), text.size()));
}

bool is_our_id(std::string_view key) {
  return std::find(std::begin(kExtensionIds), std::end(kExtensionIds), key) != std::end(kExtensionIds);
}

// The name becomes one folder below the channel, so separators, drive colons and the two dot names
// are refused.
bool safe_profile_name(const std::string& name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The length 4 is given because the set ends in a zero character, which a view made from the
  // bare literal would leave out.
  return name.find_first_of(std::string_view("/:\\\0", 4)) == std::string::npos;
}

// Appends part by part, so the table's slashes become the system's own separators.
// "Google/Chrome/User Data" is cut at 6, 13 and its end at 23; from is then 24 and the loop stops.
std::filesystem::path joined(std::filesystem::path base, std::string_view relative) {
  std::size_t from = 0;
  while (from <= relative.size()) {
    const std::size_t slash = std::min(relative.find('/', from), relative.size());
    base /= utf8_path(relative.substr(from, slash - from));
    from = slash + 1;
  }
  return base;
}

std::optional<std::filesystem::path> absolute_folder(const char* variable) {
  auto value = os::environment_text(variable);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path path = utf8_path(*value);
  // A relative value would depend on the working directory, so it counts as unset.
  if (!path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

// The folders are relative to profile_root() and written with "/", which joined() splits. The
// table is built on the first call and shared after that.
const std::vector<BrowserChannels>& channel_table() {
#ifdef _WIN32
  static const std::vector<BrowserChannels> table = {
      {BrowserFamily::Chrome,
       {"Google/Chrome/User Data", "Google/Chrome Beta/User Data", "Google/Chrome Dev/User Data",
        "Google/Chrome SxS/User Data"}},
      {BrowserFamily::Edge,
       {"Microsoft/Edge/User Data", "Microsoft/Edge Beta/User Data", "Microsoft/Edge Dev/User Data",
        "Microsoft/Edge SxS/User Data"}},
      {BrowserFamily::Brave,
       {"BraveSoftware/Brave-Browser/User Data", "BraveSoftware/Brave-Browser-Beta/User Data",
        "BraveSoftware/Brave-Browser-Nightly/User Data"}},
  };
#else
  // Chromium takes the Chrome Web Store's extension and counts as Chrome.
  static const std::vector<BrowserChannels> table = {
      {BrowserFamily::Chrome, {"google-chrome", "google-chrome-beta", "google-chrome-unstable", "chromium"}},
      {BrowserFamily::Edge, {"microsoft-edge", "microsoft-edge-beta", "microsoft-edge-dev"}},
      {BrowserFamily::Brave, {"BraveSoftware/Brave-Browser"}},
  };
#endif
  return table;
}

std::optional<std::filesystem::path> profile_root() {
#ifdef _WIN32
  return absolute_folder("LOCALAPPDATA");
#else
  // An unset, empty or relative XDG_CONFIG_HOME falls through to .config under HOME.
  if (auto config = absolute_folder("XDG_CONFIG_HOME")) return config;
  if (auto home = absolute_folder("HOME")) return *home / ".config";
  return std::nullopt;
#endif
}

std::optional<std::string> read_profile_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto size = std::filesystem::file_size(path, error);
  // The cap is checked before the buffer is made, so an oversized file costs no memory. A missing
  // file comes back as an error code here, not as an exception.
  if (error || size > kMaxProfileFile) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text;
  text.resize(static_cast<std::size_t>(size));
  in.read(text.data(), static_cast<std::streamsize>(size));
  // Fewer bytes than the size promised means the file shrank or failed while being read, and half
  // a file is not used.
  if (in.gcount() != static_cast<std::streamsize>(size)) return std::nullopt;
  // A file that grew since its size was read is not read past the cap.
  if (in.peek() != std::char_traits<char>::eof()) return std::nullopt;
  // Reader copies bytes from 0x80 up without looking at them, so the encoding has to be checked
  // here.
  if (!valid_utf8(text)) return std::nullopt;
  return text;
}

std::optional<std::vector<std::string>> profile_names(std::string_view local_state) {
  try {
    Reader reader(local_state);
    // Kept apart from an empty set: no info_cache gives no answer, while an empty one gives an
    // empty list.
    std::optional<std::set<std::string>> names;
    reader.record({"profile"}, [&](std::size_t) {
      if (reader.take_null()) return;
      reader.record({"info_cache"}, [&](std::size_t) {
        if (reader.take_null()) return;
        if (reader.peek() != '{') Reader::fail();
        names.emplace();
        reader.object([&](const std::string& key) {
          // The value has to be passed over even though only the key is wanted, or the reader
          // would stand in the wrong place.
          reader.skip();
          names->insert(key);  // a key standing twice counts once
        });
      });
    });
    reader.finish();
    if (!names) return std::nullopt;
    std::vector<std::string> out;
    // A name that cannot be a folder is left out by itself; the others still count.
    for (const std::string& name : *names)
      if (safe_profile_name(name)) out.push_back(name);
    return out;
  } catch (const Unreadable&) {
    return std::nullopt;
  }
}

ExtensionState prefs_extension_state(std::string_view text) {
  try {
    Reader reader(text);
    bool found_settings = false;
    ExtensionState state = ExtensionState::NoRecord;
    reader.record({"extensions"}, [&](std::size_t) {
      if (reader.take_null()) return;
      reader.record({"settings"}, [&](std::size_t) {
        if (reader.take_null()) return;
        if (reader.peek() != '{') Reader::fail();
        found_settings = true;
        reader.object([&](const std::string& key) {
          if (!is_our_id(key)) {
            reader.skip();
            return;
          }
          // Several of our ids, or one id standing twice, are merged: a single disabled entry
          // makes the file's answer Disabled.
          state = fold(state, record_state(reader));
        });
      });
    });
    // The rest of the text must be sound as well: a file cut off after our record is Unreadable,
    // not Enabled.
    reader.finish();
    return found_settings ? state : ExtensionState::NoRecord;
  } catch (const Unreadable&) {
    return ExtensionState::Unreadable;
  }
}

ExtensionState file_extension_state(const std::filesystem::path& profile, std::string_view file_name) {
  auto text = read_profile_file(profile / utf8_path(file_name));
  // A missing file and one over the size cap end here as well.
  if (!text) return ExtensionState::Unreadable;
  return prefs_extension_state(*text);
}

ExtensionState profile_extension_state(const std::filesystem::path& channel, std::string_view name) {
  const std::filesystem::path profile = channel / utf8_path(name);
  const ExtensionState secure = file_extension_state(profile, "Secure Preferences");
  const ExtensionState plain = file_extension_state(profile, "Preferences");
  // Being off in one file outweighs being on in the other. After this line NoRecord and Unreadable
  // mean the same: that file has no say.
  if (secure == ExtensionState::Disabled || plain == ExtensionState::Disabled) return ExtensionState::Disabled;
  if (enabled(secure) && enabled(plain)) {
    // When both files say on, private windows need the word of both; when one file is silent, the
    // other's answer is taken whole below.
    return secure == ExtensionState::EnabledInPrivate && plain == ExtensionState::EnabledInPrivate
               ? ExtensionState::EnabledInPrivate
               : ExtensionState::Enabled;
  }
  if (enabled(secure)) return secure;
  if (enabled(plain)) return plain;
  return ExtensionState::NoRecord;
}

std::vector<ExtensionState> channel_profile_states(const std::filesystem::path& channel) {
  std::vector<ExtensionState> states;
  auto text = read_profile_file(channel / "Local State");
  // Without a readable "Local State" the channel counts as having no profiles, which is also the
  // usual case of a browser that is not installed.
  if (!text) return states;
  auto names = profile_names(*text);
  if (!names) return states;
  for (const std::string& name : *names) states.push_back(profile_extension_state(channel, name));
  return states;
}

std::pair<bool, bool> family_extension_state(const std::vector<std::string_view>& folders,
                                             const std::filesystem::path& root) {
  bool active = false, in_private = false;
  for (std::string_view folder : folders) {
    for (ExtensionState state : channel_profile_states(joined(root, folder))) {
      // One profile in one channel is enough for either flag, unlike the merging within a profile,
      // where a disabled record wins.
      if (enabled(state)) active = true;
      if (state == ExtensionState::EnabledInPrivate) in_private = true;
    }
  }
  return {active, in_private};
}

ExtensionStatus extension_status_under(const std::optional<std::filesystem::path>& root,
                                       const std::vector<BrowserChannels>& table) {
  ExtensionStatus status;
  // With no root the status keeps its default flags.
  if (!root) return status;
  for (const BrowserChannels& browser : table) {
    const auto [active, in_private] = family_extension_state(browser.folders, *root);
    // Two flags stand side by side for each family: Brave, as number 2, has its active flag at 4
    // and its private flag at 5. PageVerdict's callers and the settings line depend on this order
    // through ExtensionStatus.
    const auto at = 2 * static_cast<std::size_t>(browser.browser);
    status.flags[at] = active;
    status.flags[at + 1] = in_private;
  }
  return status;
}

ExtensionStatus extension_status() { return extension_status_under(profile_root(), channel_table()); }

}  // namespace corvanth::browser_extension
