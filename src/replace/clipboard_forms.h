#pragma once
// The bytes an answer goes on the clipboard as: plain text in the
// clipboard's own encoding, and HTML in the form the clipboard's readers
// expect ("HTML Format" with its offset header on Windows, the bare
// fragment as text/html on X11). Pure.
#include <string>
#include <string_view>

#include "os/clipboard.h"

namespace corvanth {

// "Version:0.9" and four 10-digit offsets, then the fragment between its
// comments; the offsets count bytes from the start of the text. Without the
// final 0 byte the clipboard block carries.
std::string html_clipboard_text(std::string_view html);

// Windows: UTF-16LE ended by one 0 unit (an empty text is that unit alone).
// X11: the UTF-8 bytes. Bad UTF-8 becomes U+FFFD.
std::string clipboard_text_bytes(os::ClipboardRules rules, std::string_view text);

// The registered name of the HTML format and its block for this clipboard.
struct HtmlForm {
  std::string_view name;
  std::string bytes;
};
HtmlForm clipboard_html(os::ClipboardRules rules, std::string_view html);

}  // namespace corvanth
