/*
 * Reads JSON text into a tree of values that remember where they ended, and turns such trees into
 * record fields, error messages or nlohmann JSON. parse runs a recursive-descent Parser with a
 * single cursor over the text. A record reader then hands the tree to read_record, which calls
 * back for each field it recognises, and the callback can take the field's value with
 * read_unsigned, read_bool, read_string or read_string_set. Trouble with the text or a field is
 * thrown as ReadError. Trees made by from_json carry no positions, so their messages name no
 * place.
 */
#include "support/strict_json.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include <nlohmann/json.hpp>

#include "support/text.h"

namespace corvanth::strict_json {

namespace {

// Reads one document; the cursor is not rewound. The text is only viewed, so it must outlive the
// parser. Each parse_ method starts with the cursor on the first character of its construct and
// leaves it just past the last one, which is what lets last() give the end of a value.
class Parser {
 public:
  Parser(std::string_view text, std::optional<TooDeep>* too_deep) : text_(text), too_deep_(too_deep) {}

  Value document() {
    skip_space();
    Value value = parse_value(0);
    skip_space();
    if (pos_ < text_.size()) throw ReadError("trailing characters", here());
    return value;
  }

 private:
  std::string_view text_;
  std::optional<TooDeep>* too_deep_;
  std::vector<std::string> keys_;  // the member keys around the value being read
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  // Offset of the current line's first byte. With a line starting at offset 10, offset 12 is
  // column 3.
  std::size_t line_start_ = 0;

  // Always uses the current line, so the offset must not lie before line_start_, or the
  // subtraction would wrap around. Hence last() is called right after a token, before more space
  // is skipped.
  Position at(std::size_t offset) const { return {line_, offset - line_start_ + 1}; }
  Position here() const { return at(pos_); }
  Position last() const { return at(pos_ == 0 ? 0 : pos_ - 1); }

  [[noreturn]] void error(const char* message) const { throw ReadError(message, here()); }

  void skip_space() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        // The only place where lines are counted: parse_string refuses a raw line feed, so none
        // can pass unnoticed inside a string.
        line_start_ = pos_ + 1;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        return;
      }
      ++pos_;
    }
  }

  bool at_end() const { return pos_ >= text_.size(); }
  // Needs a character to look at; callers check at_end() first.
  char peek() const { return text_[pos_]; }

  void expect_word(std::string_view word) {
    // substr stops at the end of the text, so a cut-off "tru" simply differs from "true". What
    // follows the word is left to the caller: "nullx" fails there as trailing characters.
    if (text_.substr(pos_, word.size()) != word) error("expected ident");
    pos_ += word.size();
  }

  // depth is the number of arrays and objects around this value, 0 for the outermost. It grows by
  // one with each nested call, which bounds the recursion.
  Value parse_value(int depth) {
    if (at_end()) error("EOF while parsing a value");
    Value value;
    switch (peek()) {
      case 'n':
        expect_word("null");
        break;
      case 't':
        expect_word("true");
        value.kind = Kind::Bool;
        value.boolean = true;
        break;
      case 'f':
        expect_word("false");
        value.kind = Kind::Bool;
        break;
      case '"':
        value.kind = Kind::String;
        value.text = parse_string();
        break;
      case '[':
      case '{':
        // An array or object at depth 127 is level 128 and is still read; one at depth 128 would
        // be level 129 and is refused or skipped.
        if (static_cast<std::size_t>(depth) + 1 > kMaxDepth) {
          if (!too_deep_) error("recursion limit exceeded");
          // Copies the keys now, because keys_ shrinks again as the enclosing objects are left.
          // Later too-deep values do not replace the first.
          if (!*too_deep_) *too_deep_ = TooDeep{keys_};
          skip_nested();  // reads as null
          break;
        }
        value.kind = peek() == '[' ? Kind::Array : Kind::Object;
        if (value.kind == Kind::Array)
          parse_array(value, depth + 1);
        else
          parse_object(value, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          value.kind = Kind::Number;
          value.number = parse_number();
          break;
        }
        error("expected value");
    }
    // Taken before any following space is skipped, so it names the value's own last character,
    // such as the closing bracket.
    value.end = last();
    return value;
  }

  // Steps over one array or object without building it and without
  // recursion; its syntax is still checked as far as brackets and strings go.
  void skip_nested() {
    // The closing brackets still owed, innermost last. The caller stands on an opening bracket, so
    // the first round pushes one, and the loop ends as soon as the stack is empty; open.back()
    // therefore has an element to look at.
    std::vector<char> open;
    do {
      skip_space();
      if (at_end()) error("EOF while parsing a value");
      char c = peek();
      if (c == '[' || c == '{') {
        open.push_back(c == '[' ? ']' : '}');
        ++pos_;
      } else if (c == ']' || c == '}') {
        if (open.back() != c) error("expected value");
        open.pop_back();
        ++pos_;
      } else if (c == '"') {
        // The text is thrown away, but the string must be read as one so that a bracket inside it,
        // as in ["]"], closes nothing.
        parse_string();
      } else {
        ++pos_;  // numbers, words, commas and colons
      }
    } while (!open.empty());
  }

  void parse_array(Value& value, int depth) {
    ++pos_;  // [
    skip_space();
    // The empty array is settled here, because the loop below demands a value each time round.
    // That also refuses "[1,]": after the comma parse_value meets ']' and fails.
    if (!at_end() && peek() == ']') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      value.items.push_back(parse_value(depth));
      skip_space();
      if (at_end()) error("EOF while parsing a list");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == ']') {
        ++pos_;
        return;
      }
      error("expected `,` or `]`");
    }
  }

  void parse_object(Value& value, int depth) {
    ++pos_;  // {
    skip_space();
    if (!at_end() && peek() == '}') {
      ++pos_;
      return;
    }
    for (;;) {
      skip_space();
      if (at_end()) error("EOF while parsing an object");
      // After a comma the loop comes back here, so a trailing comma as in {"a":1,} fails on the
      // '}'.
      if (peek() != '"') error("key must be a string");
      Member member;
      member.key = parse_string();
      // Taken before the space ahead of the colon is skipped; read_record reports a repeated field
      // at this place.
      member.key_end = last();
      skip_space();
      if (at_end() || peek() != ':') error("expected `:`");
      ++pos_;
      skip_space();
      // The key stays on the stack only while its value is read. In {"a":{"b":[...]}} the array is
      // read with "a", "b" on the stack.
      keys_.push_back(member.key);
      member.value = parse_value(depth);
      keys_.pop_back();
      value.members.push_back(std::move(member));
      skip_space();
      if (at_end()) error("EOF while parsing an object");
      if (peek() == ',') {
        ++pos_;
        continue;
      }
      if (peek() == '}') {
        ++pos_;
        return;
      }
      error("expected `,` or `}`");
    }
  }

  unsigned hex4() {
    // pos_ never passes the end of the text, so the subtraction cannot wrap around.
    if (text_.size() - pos_ < 4) error("EOF while parsing a string");
    unsigned unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      unit <<= 4;
      if (c >= '0' && c <= '9') unit |= static_cast<unsigned>(c - '0');
      else if (c >= 'a' && c <= 'f') unit |= static_cast<unsigned>(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F') unit |= static_cast<unsigned>(c - 'A' + 10);
      else error("invalid escape");
    }
    return unit;
  }

  std::string parse_string() {
    ++pos_;  // opening quotation mark
    std::string out;
    for (;;) {
      if (at_end()) error("EOF while parsing a string");
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return out;
      }
      // Tested on the unsigned byte, since bytes of 0x80 and above may be negative as char and
      // would pass for control characters. Those bytes are copied unchanged.
      if (static_cast<unsigned char>(c) < 0x20) error("control character (\\u0000-\\u001F) found while parsing a string");
      ++pos_;
      if (c != '\\') {
        out.push_back(c);
        continue;
      }
      if (at_end()) error("EOF while parsing a string");
      char e = text_[pos_++];
      switch (e) {
        case '"': out.push_back('"'); break;
        case '\\': out.push_back('\\'); break;
        case '/': out.push_back('/'); break;
        case 'b': out.push_back('\b'); break;
        case 'f': out.push_back('\f'); break;
        case 'n': out.push_back('\n'); break;
        case 'r': out.push_back('\r'); break;
        case 't': out.push_back('\t'); break;
        case 'u': {
          unsigned unit = hex4();
          char32_t scalar = unit;
          if (unit >= 0xDC00 && unit <= 0xDFFF) error("lone trailing surrogate in hex escape");
          if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (text_.substr(pos_, 2) != "\\u") error("lone leading surrogate in hex escape");
            pos_ += 2;
            unsigned low = hex4();
            if (low < 0xDC00 || low > 0xDFFF) error("lone leading surrogate in hex escape");
            scalar = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
          }
          append_utf8(out, scalar);
          break;
        }
        default:
          error("invalid escape");
      }
    }
  }

  // Answers how many digits were stepped over, so that callers can refuse "1." and "1e", where at
  // least one is needed.
  std::size_t digits() {
    std::size_t start = pos_;
    while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
    return pos_ - start;
  }

  // Checks the JSON grammar by hand before converting, because from_chars is more lenient: it
  // would take "01" or "1.". The conversion then has to use up exactly the characters stepped over
  // here.
  Number parse_number() {
    const std::size_t start = pos_;
    const bool negative = peek() == '-';
    if (negative) ++pos_;
    if (at_end() || peek() < '0' || peek() > '9') error("invalid number");
    if (peek() == '0') {
      ++pos_;
      if (!at_end() && peek() >= '0' && peek() <= '9') error("invalid number");
    } else {
      digits();
    }
    bool integer = true;
    if (!at_end() && peek() == '.') {
      ++pos_;
      integer = false;
      if (digits() == 0) error("invalid number");
    }
    if (!at_end() && (peek() == 'e' || peek() == 'E')) {
      ++pos_;
      integer = false;
      if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
      if (digits() == 0) error("invalid number");
    }
    const char* first = text_.data() + start;
    const char* last = text_.data() + pos_;
    Number number;
    // An integer that does not fit 64 bits falls through to the double below: 18446744073709551615
    // stays an integer, 18446744073709551616 becomes a float.
    if (integer) {
      if (!negative) {
        auto [end, ec] = std::from_chars(first, last, number.unsigned_value);
        if (ec == std::errc() && end == last) return number;
      } else {
        auto [end, ec] = std::from_chars(first, last, number.negative_value);
        if (ec == std::errc() && end == last) {
          // -0 is plain zero.
          if (number.negative_value != 0) number.form = Number::Form::Negative;
          return number;
        }
      }
    }
    // A fraction, an exponent, or an integer too large for 64 bits.
    number.form = Number::Form::Float;
    auto [end, ec] = std::from_chars(first, last, number.float_value);
    if (ec != std::errc() || end != last || !std::isfinite(number.float_value)) {
      // Moves the cursor back so that the message points at the start of the number, as for 1e400.
      pos_ = start;
      error("number out of range");
    }
    return number;
  }
};

// to_chars gives the shortest text that reads back as the same double, so 300.0 comes out as
// "300". The added ".0" keeps it from looking like an integer in a message.
std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, ec == std::errc() ? end : buffer);
  if (text.find_first_of(".eE") == std::string::npos) text += ".0";
  return text;
}

// With the replace handler, invalid UTF-8 shows as U+FFFD; the default handler would throw while
// an error message is being built.
std::string json_quoted(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string ReadError::with_position() const {
  std::string message = what();
  if (at_.known()) message += " at line " + std::to_string(at_.line) + " column " + std::to_string(at_.column);
  return message;
}

// An optional that already holds a place on entry is not overwritten, so pass an empty one.
Value parse(std::string_view text, std::optional<TooDeep>* too_deep) { return Parser(text, too_deep).document(); }

nlohmann::json to_json(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return nullptr;
    case Kind::Bool: return value.boolean;
    case Kind::Number:
      switch (value.number.form) {
        case Number::Form::Unsigned: return value.number.unsigned_value;
        case Number::Form::Negative: return value.number.negative_value;
        case Number::Form::Float: return value.number.float_value;
      }
      break;
    case Kind::String: return value.text;
    case Kind::Array: {
      // A default nlohmann value is null, so the explicit array() keeps an empty array from
      // turning into null. The object case does the same.
      nlohmann::json array = nlohmann::json::array();
      for (const Value& item : value.items) array.push_back(to_json(item));
      return array;
    }
    case Kind::Object: {
      nlohmann::json object = nlohmann::json::object();
      // Assigning through the key overwrites an earlier repeat: {"a":1,"a":2} becomes {"a":2}.
      for (const Member& member : value.members) object[member.key] = to_json(member.value);
      return object;
    }
  }
  return nullptr;
}

Value from_json(const nlohmann::json& json) {
  Value value;
  switch (json.type()) {
    case nlohmann::json::value_t::boolean:
      value.kind = Kind::Bool;
      value.boolean = json.get<bool>();
      break;
    case nlohmann::json::value_t::number_unsigned:
      value.kind = Kind::Number;
      value.number.unsigned_value = json.get<std::uint64_t>();
      break;
    // nlohmann also uses this type for non-negative numbers built from signed C++ integers. Those
    // are stored as Unsigned, as parse would do, since read_unsigned refuses the Negative form.
    case nlohmann::json::value_t::number_integer: {
      value.kind = Kind::Number;
      const auto n = json.get<std::int64_t>();
      if (n < 0) {
        value.number.form = Number::Form::Negative;
        value.number.negative_value = n;
      } else {
        value.number.unsigned_value = static_cast<std::uint64_t>(n);
      }
      break;
    }
    case nlohmann::json::value_t::number_float:
      value.kind = Kind::Number;
      value.number.form = Number::Form::Float;
      value.number.float_value = json.get<double>();
      break;
    case nlohmann::json::value_t::string:
      value.kind = Kind::String;
      value.text = json.get<std::string>();
      break;
    case nlohmann::json::value_t::array:
      value.kind = Kind::Array;
      for (const auto& item : json) value.items.push_back(from_json(item));
      break;
    case nlohmann::json::value_t::object:
      value.kind = Kind::Object;
      // The empty position marks the key as not coming from text.
      for (const auto& [key, item] : json.items()) value.members.push_back({key, {}, from_json(item)});
      break;
    default:  // null, and binary values, which no page can send
      break;
  }
  return value;
}

std::string describe(const Value& value) {
  switch (value.kind) {
    case Kind::Null: return "null";
    case Kind::Bool: return std::string("boolean `") + (value.boolean ? "true" : "false") + "`";
    case Kind::Number:
      switch (value.number.form) {
        case Number::Form::Unsigned: return "integer `" + std::to_string(value.number.unsigned_value) + "`";
        case Number::Form::Negative: return "integer `" + std::to_string(value.number.negative_value) + "`";
        case Number::Form::Float: return "floating point `" + float_text(value.number.float_value) + "`";
      }
      break;
    case Kind::String: return "string " + json_quoted(value.text);
    case Kind::Array: return "sequence";
    case Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type(const Value& value, std::string_view expected) {
  return "invalid type: " + describe(value) + ", expected " + std::string(expected);
}

std::string invalid_value(const Value& value, std::string_view expected) {
  return "invalid value: " + describe(value) + ", expected " + std::string(expected);
}

// With three variants the message reads: unknown variant `x`, expected one of `a`, `b`, `c`.
std::string unknown_variant(std::string_view name, std::initializer_list<std::string_view> variants) {
  std::string message = "unknown variant `" + std::string(name) + "`, expected ";
  if (variants.size() == 0) return message + "nothing";
  if (variants.size() == 1) return message + "`" + std::string(*variants.begin()) + "`";
  if (variants.size() == 2)
    return message + "`" + std::string(*variants.begin()) + "` or `" + std::string(*(variants.begin() + 1)) + "`";
  message += "one of ";
  bool first = true;
  for (std::string_view variant : variants) {
    if (!first) message += ", ";
    message += "`" + std::string(variant) + "`";
    first = false;
  }
  return message;
}

std::string duplicate_field(std::string_view key) { return "duplicate field `" + std::string(key) + "`"; }

std::string invalid_length(std::size_t length, std::string_view expected) {
  return "invalid length " + std::to_string(length) + ", expected " + std::string(expected);
}

// The place given is the value's last character: in {"n":"x"} a wrong type for n is reported at
// column 8.
void fail(const Value& at, std::string message) { throw ReadError(std::move(message), at.end); }

// Calls read_field while it is still checking, so when it throws, the caller's record may already
// be partly filled.
void read_record(const Value& value, std::string_view type_name, std::initializer_list<std::string_view> keys,
                 const std::function<void(std::size_t field, const Value& value)>& read_field) {
  if (value.kind == Kind::Object) {
    std::vector<bool> seen(keys.size(), false);
    for (const Member& member : value.members) {
      std::size_t field = 0;
      while (field < keys.size() && *(keys.begin() + field) != member.key) ++field;
      if (field == keys.size()) continue;  // not ours: skipped whatever it holds
      // A repeat is refused before its value is read, and the place is that of the second key.
      if (seen[field]) throw ReadError(duplicate_field(member.key), member.key_end);
      seen[field] = true;
      read_field(field, member.value);
    }
    return;
  }
  if (value.kind == Kind::Array) {
    // The fitting elements are read before the length is checked, so a bad element is reported
    // ahead of an overlong array.
    for (std::size_t i = 0; i < value.items.size() && i < keys.size(); ++i) read_field(i, value.items[i]);
    if (value.items.size() > keys.size()) fail(value, invalid_length(value.items.size(), "fewer elements in array"));
    return;
  }
  fail(value, invalid_type(value, type_name));
}

std::uint64_t read_unsigned(const Value& value, std::uint64_t max, std::string_view type_name) {
  // 3.0 is refused although it is whole, and so is an integer beyond 64 bits, because both are
  // kept as Float.
  if (value.kind != Kind::Number || value.number.form == Number::Form::Float) fail(value, invalid_type(value, type_name));
  // The form is tested first because a negative number leaves unsigned_value at 0, which would
  // pass the limit.
  if (value.number.form == Number::Form::Negative || value.number.unsigned_value > max)
    fail(value, invalid_value(value, type_name));
  return value.number.unsigned_value;
}

bool read_bool(const Value& value) {
  if (value.kind != Kind::Bool) fail(value, invalid_type(value, "a boolean"));
  return value.boolean;
}

std::string read_string(const Value& value) {
  if (value.kind != Kind::String) fail(value, invalid_type(value, "a string"));
  return value.text;
}

// Repeated strings merge silently. An element that is not a string fails at its own place, not at
// the array's.
std::set<std::string> read_string_set(const Value& value) {
  if (value.kind != Kind::Array) fail(value, invalid_type(value, "a sequence"));
  std::set<std::string> set;
  for (const Value& item : value.items) set.insert(read_string(item));
  return set;
}

}  // namespace corvanth::strict_json
