#include "ask/read.h"

#include <nlohmann/json.hpp>

#include "capture/encode.h"
#include "capture/scale.h"
#include "capture/take.h"
#include "parallel/run_parallel.h"
#include "private_window/rules.h"
#include "selection/edit_control.h"
#include "support/base64.h"
#include "support/stage_trace.h"
#include "support/text.h"
#include "support/white_space.h"

namespace corvanth {

std::string_view ask_kind_name(AskKind kind) {
  switch (kind) {
    case AskKind::Text:
      return "text";
    case AskKind::Picture:
      return "picture";
    case AskKind::Closed:
      return "closed";
    case AskKind::Unreadable:
      break;
  }
  return "unreadable";
}

std::size_t count_words(std::string_view text) {
  std::size_t words = 0;
  bool in_word = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const bool space = is_white_space(next_scalar(text, pos));
    if (!space && !in_word) ++words;
    in_word = !space;
  }
  return words;
}

std::string normalize_line_ends(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      out.push_back(text[i]);
      continue;
    }
    out.push_back('\n');
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return out;
}

bool may_read_window(const AskReaders& readers, os::WindowHandle window) {
  if (browser_kind(readers.windows.window_process_name(window)) != BrowserKind::NotBrowser &&
      has_private_title(readers.windows.window_title(window)))
    return false;
  // A window whose focus cannot be told is read: it was offered on the same
  // terms, and a password field is never read by the accessibility search.
  const auto client = readers.windows.uia_client(kAskPasswordTimeout);
  return !client || readers.windows.focus_is_password(*client, window, field_holds_secret) != true;
}

namespace {

// A text as Ask keeps it: without U+0000; a blank text is no text.
std::optional<std::string> unless_blank(std::optional<std::string> text) {
  if (!text) return text;
  if (text->find('\0') != std::string::npos) text = without_nul(*text);
  if (trim_white_space(*text).empty()) return std::nullopt;
  return text;
}

}  // namespace

std::optional<std::string> read_window_text(const AskReaders& readers, os::WindowHandle window) {
  const auto reader = readers.texts.reader(kAskAutomationTimeout, field_holds_secret);
  if (!reader) return std::nullopt;
  os::FoundText documents = reader->window_text(window, os::TextSearch::Documents, kAskTextChars);
  if (documents.program_absent) return std::nullopt;
  std::optional<std::string> text = unless_blank(std::move(documents.text));
  if (!text) text = unless_blank(reader->window_text(window, os::TextSearch::Any, kAskTextChars).text);
  if (!text)
    text = unless_blank(selection::edit_control_text(readers.edit_controls, window, selection::kAskEditTextLimit,
                                                     selection::ask_accepts_edit_area));
  if (!text) return std::nullopt;
  return normalize_line_ends(*text);
}

std::optional<PngBytes> window_png(os::ScreenPictures& pictures, os::WindowHandle window) {
  auto taken = picture_window(pictures, window);
  if (!std::holds_alternative<Picture>(taken)) return std::nullopt;
  Picture picture = halve_until_fits(std::get<Picture>(std::move(taken)), kAskPictureLimit);
  auto png = encode_png(picture.width, picture.height, picture.pixels);
  if (auto* bytes = std::get_if<Bytes8>(&png)) return std::move(*bytes);
  return std::nullopt;
}

AskPeek peek_window(const AskReaders& readers, os::WindowHandle window) {
  if (!readers.windows.window_exists(window)) return {AskKind::Closed, 0};
  if (!may_read_window(readers, window)) return {AskKind::Unreadable, 0};
  const auto text = read_window_text(readers, window);
  if (!text) return {AskKind::Picture, 0};
  return {AskKind::Text, count_words(*text)};
}

AskContent read_ask_content(const AskReaders& readers, const AskItem& item) {
  AskContent content{item, AskKind::Closed, std::nullopt, std::nullopt};
  if (!readers.windows.window_exists(item.window)) return content;
  content.kind = AskKind::Unreadable;
  if (!may_read_window(readers, item.window)) return content;
  if (auto text = read_window_text(readers, item.window)) {
    trace_stage("ask-window-read");
    content.kind = AskKind::Text;
    content.text = std::move(text);
    return content;
  }
  if (auto png = readers.picture_png(item.window)) {
    content.kind = AskKind::Picture;
    content.png = std::move(png);
  }
  trace_stage("ask-window-read");
  return content;
}

namespace {

using Ordered = nlohmann::ordered_json;

// Text from other programs may be broken UTF-8: the page gets U+FFFD.
std::string dump(const Ordered& value) { return value.dump(-1, ' ', false, Ordered::error_handler_t::replace); }

}  // namespace

std::string ask_peek_json(const AskPeek& peek) {
  Ordered out;
  out["kind"] = ask_kind_name(peek.kind);
  out["words"] = peek.words;
  return dump(out);
}

std::string ask_content_json(const AskContent& content) {
  Ordered entry;
  entry["id"] = content.item.id;
  entry["app"] = content.item.app;
  entry["title"] = content.item.title;
  entry["kind"] = ask_kind_name(content.kind);
  entry["text"] = content.text ? Ordered(*content.text) : Ordered(nullptr);
  if (content.png) {
    Ordered image;
    image["mimeType"] = "image/png";
    image["base64"] = base64_encode(content.png->data(), content.png->size());
    entry["image"] = std::move(image);
  } else {
    entry["image"] = nullptr;
  }
  return dump(entry);
}

std::string read_ask_contents_json(const AskReaders& readers, const std::vector<AskItem>& items) {
  const auto entries = run_parallel<std::string, AskItem>(
      std::span<const AskItem>(items), kAskParallelReads, [] { return 0; },
      [&readers](int, const AskItem& item) { return ask_content_json(read_ask_content(readers, item)); });
  std::size_t size = 2 + entries.size();
  for (const std::string& entry : entries) size += entry.size();
  std::string out;
  out.reserve(size);
  out.push_back('[');
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i > 0) out.push_back(',');
    out += entries[i];
  }
  out.push_back(']');
  return out;
}

}  // namespace corvanth
