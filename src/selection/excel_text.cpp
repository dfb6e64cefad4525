#include "selection/excel_text.h"

namespace corvanth::selection {

namespace {

bool is_excel(std::string_view app) {
  constexpr std::string_view name = "excel";
  if (app.size() != name.size()) return false;
  for (std::size_t i = 0; i < app.size(); ++i) {
    char c = app[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != name[i]) return false;
  }
  return true;
}

bool starts_with(std::string_view text, std::size_t at, std::string_view what) {
  return text.substr(at, what.size()) == what;
}

// A quoted cell starting at `at` (a double quote): its content and the
// position just after the closing quote, when that quote is followed by the
// end, a tab or CR LF. Otherwise nothing, and the cell is read plainly.
bool read_quoted(std::string_view text, std::size_t at, std::string& content, std::size_t& after) {
  content.clear();
  std::size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == '"') {
      if (i + 1 < text.size() && text[i + 1] == '"') {
        content += '"';
        i += 2;
        continue;
      }
      after = i + 1;
      return after == text.size() || text[after] == '\t' || starts_with(text, after, "\r\n");
    }
    content += text[i++];
  }
  return false;  // no closing quote
}

}  // namespace

std::string clean_excel_text(std::string_view app, std::string_view text) {
  if (!is_excel(app)) return std::string(text);
  if (text.size() > 1 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);

  std::string out;
  out.reserve(text.size());
  std::string quoted;
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t end;  // where the cell's separator (or the text's end) is
    if (text[i] == '"' && read_quoted(text, i, quoted, end)) {
      out += quoted;
    } else {
      end = i;
      while (end < text.size() && text[end] != '\t' && !starts_with(text, end, "\r\n")) ++end;
      out.append(text.substr(i, end - i));
    }
    if (end >= text.size()) break;
    if (text[end] == '\t') {
      out += '\t';
      i = end + 1;
    } else {
      out += '\n';
      i = end + 2;
    }
  }
  return out;
}

}  // namespace corvanth::selection
