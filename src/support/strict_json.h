#pragma once
// A small JSON reader for records whose reading rules are strict: repeated
// keys are kept (so a record reader can refuse them), numbers keep whether
// they were written as integers, and every value knows where it ended in the
// text, so that a message can say " at line L column C".
//
// Record readers build on `read_record` and the field readers below; they
// fail by throwing `ReadError`, which carries the message and the place.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <initializer_list>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace corvanth::strict_json {

// 1-based line and column (in bytes) of a character of the text; 0 when the
// value did not come from text.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
  bool known() const { return line != 0; }
};

enum class Kind { Null, Bool, Number, String, Array, Object };

// A number as written: a non-negative integer that fits 64 bits, a negative
// one that fits 64 bits, or anything else (fraction, exponent, or too large),
// which is kept as a double.
struct Number {
  enum class Form { Unsigned, Negative, Float };
  Form form = Form::Unsigned;
  std::uint64_t unsigned_value = 0;
  std::int64_t negative_value = 0;
  double float_value = 0;
};

struct Member;

struct Value {
  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string text;              // a string's content
  std::vector<Value> items;      // an array's elements
  std::vector<Member> members;   // an object's members in order, repeats kept
  Position end;                  // the value's last character
};

struct Member {
  std::string key;
  Position key_end;  // the key's closing quotation mark
  Value value;
};

class ReadError : public std::runtime_error {
 public:
  ReadError(std::string message, Position at) : std::runtime_error(std::move(message)), at_(at) {}
  Position at() const { return at_; }
  // The message, followed by " at line L column C" when the place is known.
  std::string with_position() const;

 private:
  Position at_;
};

// Values nested more deeply than this are refused: no record of ours comes
// near it, and a hostile text must not exhaust the stack.
inline constexpr std::size_t kMaxDepth = 128;

// Where a value nested too deeply stood: the keys of the objects around it,
// outermost first (an array element adds no key).
struct TooDeep {
  std::vector<std::string> keys;
};

// Parses a whole text: one value, then only space, tab, carriage return or
// line feed. Throws ReadError on a syntax error. The text must be UTF-8.
// A value nested deeper than kMaxDepth fails the parse, unless `too_deep` is
// given: the value is then skipped without recursion (it reads as null) and
// the place of the first such value is written there.
Value parse(std::string_view text, std::optional<TooDeep>* too_deep = nullptr);

// The same tree for an already parsed value (no positions, no repeated keys).
Value from_json(const nlohmann::json& json);

// The same value as nlohmann JSON; of a key named twice the last one counts.
nlohmann::json to_json(const Value& value);

// Runs a record reader on a page's value: the record, or the reader's message.
template <class Reader>
auto read_from_json(const nlohmann::json& json, Reader reader)
    -> std::variant<decltype(reader(std::declval<const Value&>())), std::string> {
  try {
    return reader(from_json(json));
  } catch (const ReadError& error) {
    return std::string(error.what());
  }
}

// How a value is named in messages: null, boolean `true`, integer `5`,
// floating point `300.0`, string "x", sequence, map.
std::string describe(const Value& value);

// Message shapes shared by every record reader.
std::string invalid_type(const Value& value, std::string_view expected);
std::string invalid_value(const Value& value, std::string_view expected);
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants);
std::string duplicate_field(std::string_view key);
std::string invalid_length(std::size_t length, std::string_view expected);

[[noreturn]] void fail(const Value& at, std::string message);

// Reads a record given as an object (members matched by exact key; unknown
// keys skipped whatever they hold; a field named twice fails; missing fields
// are left alone) or as an array (fields in order; a shorter array leaves the
// rest alone; a longer one fails). Any other value fails with "invalid type:
// …, expected {type_name}". `read_field` gets the field's index in `keys`.
void read_record(const Value& value, std::string_view type_name, std::initializer_list<std::string_view> keys,
                 const std::function<void(std::size_t field, const Value& value)>& read_field);

// Field readers; each fails with the usual message naming `type_name`
// ("u32", "u64", "usize") or the JSON type expected.
std::uint64_t read_unsigned(const Value& value, std::uint64_t max, std::string_view type_name);
bool read_bool(const Value& value);
std::string read_string(const Value& value);
std::set<std::string> read_string_set(const Value& value);

}  // namespace corvanth::strict_json
