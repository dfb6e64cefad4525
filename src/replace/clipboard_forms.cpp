/*
 * Builds clipboard blocks as byte strings, by the clipboard rules it is given. For X11,
 * clipboard_html runs the bare fragment through clipboard_text_bytes; otherwise it wraps it with
 * html_clipboard_text and adds the closing 0. Nothing here opens the clipboard: paste.cpp writes
 * the results.
 */
#include "replace/clipboard_forms.h"

#include <cstdio>

#include "support/text.h"

namespace corvanth {

namespace {

constexpr std::string_view kFragmentStart = "<html><body>\r\n<!--StartFragment-->";
constexpr std::string_view kFragmentEnd = "<!--EndFragment-->\r\n</body></html>";

std::string header(std::size_t start_html, std::size_t end_html, std::size_t start_fragment, std::size_t end_fragment) {
  char text[160];
  const int n = std::snprintf(text, sizeof text,
                              "Version:0.9\r\nStartHTML:%010zu\r\nEndHTML:%010zu\r\nStartFragment:%010zu\r\n"
                              "EndFragment:%010zu\r\n",
                              start_html, end_html, start_fragment, end_fragment);
  return std::string(text, static_cast<std::size_t>(n));
}

}  // namespace

std::string html_clipboard_text(std::string_view html) {
  // Every number has ten digits, so the header written with zeros is as long as the real one.
  const std::size_t start_html = header(0, 0, 0, 0).size();
  // A fragment of 8 bytes, after the 105-byte header and the 34-byte opening, runs from 139 to
  // 147, and the whole text ends at 181.
  const std::size_t start_fragment = start_html + kFragmentStart.size();
  const std::size_t end_fragment = start_fragment + html.size();
  const std::size_t end_html = end_fragment + kFragmentEnd.size();
  std::string out = header(start_html, end_html, start_fragment, end_fragment);
  out.reserve(end_html);
  out += kFragmentStart;
  out += html;
  out += kFragmentEnd;
  return out;
}

std::string clipboard_text_bytes(os::ClipboardRules rules, std::string_view text) {
  std::string out;
  if (rules == os::ClipboardRules::X11) {
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) append_utf8(out, next_scalar(text, pos));
    return out;
  }
  // A UTF-8 byte never needs more than one 16-bit unit, so two bytes for each, plus the closing
  // unit, is enough.
  out.reserve(text.size() * 2 + 2);
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_scalar(text, pos);
    if (c >= 0x10000) {
      // U+1F600 less 0x10000 is 0xF600: its top ten bits give 0xD83D, its low ten 0xDE00.
      unit(0xD800 + ((c - 0x10000) >> 10));
      unit(0xDC00 + ((c - 0x10000) & 0x3FF));
    } else {
      unit(c);
    }
  }
  unit(0);
  return out;
}

HtmlForm clipboard_html(os::ClipboardRules rules, std::string_view html) {
  if (rules == os::ClipboardRules::X11) return {"text/html", clipboard_text_bytes(rules, html)};
  std::string bytes = html_clipboard_text(html);
  // Added after the offsets are fixed, so EndHTML does not count it.
  bytes.push_back('\0');
  return {"HTML Format", std::move(bytes)};
}

}  // namespace corvanth
