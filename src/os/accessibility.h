#pragma once
// The desktop's accessibility tree, as far as a quiet read of the selection
// needs it: the focused element, the ranges of its selected text, whether it
// is a password field and whether it takes text, and the table cells and
// paragraphs one range spans (some applications leave the line breaks out of
// a range's text, and these put them back). UI Automation on Windows,
// AT-SPI 2 on X11.
//
// Threads: any thread may ask for the focused element; the FocusedElement it
// gets belongs to that thread (its COM apartment, its D-Bus connection) and
// is used and dropped there. Every call that reaches into another
// application returns by its deadline: a slower answer is a failure.
// Texts are UTF-8.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "support/yes_no.h"

namespace corvanth::os {

using Deadline = std::chrono::steady_clock::time_point;

// UI Automation's control type of a data item (a row or cell of a list or
// grid view). Backends without control types map their nearest role to it
// (AT-SPI: a table cell); 0 is "unknown".
inline constexpr std::int32_t kDataItemControlType = 50029;

// One table cell a range spans: its text as the element reads it, and its
// place in the grid as the grid reports it.
struct TableCell {
  std::string text;
  std::int32_t row = 0;
  std::int32_t column = 0;
  bool operator==(const TableCell&) const = default;
};

// What a focused element is, beyond a password field, for the rules that go
// by what a program is rather than by its name.
enum class ElementKind : std::uint8_t {
  Unknown,    // it cannot be told
  Terminal,   // a terminal emulator's screen (AT-SPI's terminal role)
  TextField,  // a field of text (AT-SPI's text and entry roles; UI Automation's Edit)
  Other,
};

// What the tree says of a field that may hold a secret, beyond its role: its
// accessible name, the names of the labels joined to it by relation
// (labelled-by, which a mnemonic label or a buddy sets), and its attributes
// (a toolkit's input purpose or a web input's type, where it sets them).
struct FieldFacts {
  std::optional<std::string> name;
  std::vector<std::string> labels;
  std::vector<std::pair<std::string, std::string>> attributes;
};

// The rule that tells from a field's facts whether it holds a secret,
// handed to the backends that search other programs' trees.
using SecretField = bool (*)(const FieldFacts& field);

// The element that has the keyboard focus, held for one read. A range is
// named by its index among the element's selected ranges, as
// selected_ranges counted them.
class FocusedElement {
 public:
  virtual ~FocusedElement() = default;

  // Yes for a password field (UI Automation's IsPassword; AT-SPI's
  // password-text role). Unknown when the fact cannot be read, which the
  // caller treats as a password field.
  virtual YesNo is_password(Deadline deadline) = 0;

  // How many ranges of the element's text are selected (0: nothing is
  // selected). None when the element exposes no text or its selection
  // cannot be read.
  virtual std::optional<std::size_t> selected_ranges(Deadline deadline) = 0;

  // The text of one selected range, at most `max_chars` characters (the
  // backend may count UTF-16 units; the caller cuts to scalar values
  // again). None when it cannot be read.
  virtual std::optional<std::string> range_text(std::size_t range, std::size_t max_chars, Deadline deadline) = 0;

  // The table cells one range spans, in the order the tree gives them. Empty
  // when there are none, when the walk fails, or when it would collect
  // `limit` cells or more (a huge grid is not rebuilt). A cell whose facts
  // cannot all be read is left out.
  virtual std::vector<TableCell> range_cells(std::size_t range, std::size_t limit, Deadline deadline) = 0;

  // The texts of the paragraphs one range spans, in order, each cut to the
  // range: at most `limit`. The walk stops at its first failure and answers
  // what it collected; a paragraph whose text cannot be read adds nothing.
  virtual std::vector<std::string> range_paragraphs(std::size_t range, std::size_t limit, Deadline deadline) = 0;

  // UI Automation's control type id (see kDataItemControlType); 0 when
  // unknown or unreadable.
  virtual std::int32_t control_type(Deadline deadline) = 0;

  // The toolkit's class name of the element (UI Automation's ClassName; a
  // web element's class attribute); empty when unknown or unreadable.
  virtual std::string class_name(Deadline deadline) = 0;

  // Whether the element takes text: Yes, No, or Unknown when it cannot be
  // told (Windows: its value pattern's IsReadOnly; AT-SPI: STATE_EDITABLE).
  virtual YesNo writable(Deadline deadline) = 0;

  // What the element is (above).
  virtual ElementKind kind(Deadline deadline) = 0;

  // The element's accessible name: a field's label, which a password field
  // keeps when it shows its text. None when it cannot be read.
  virtual std::optional<std::string> name(Deadline deadline) = 0;

  // The field's facts above. A tree that knows no relations nor attributes
  // gives the name alone.
  virtual FieldFacts field_facts(Deadline deadline) { return {name(deadline), {}, {}}; }

  // Whether the ranges read so far may be off: the application counts its
  // offsets in other units than it says and the backend put them right by
  // a rule that a later version of it may break, or had to guess. A fresh
  // selection of the window's own (X11's PRIMARY) that disagrees is then
  // the better word.
  virtual bool unsure() { return false; }
};

// One element on the way up from the focused one, for the browser
// extension's page verdict. Its kind is read when it is reached (UI
// Automation: through a cache request, one call per element).
class PageElement {
 public:
  virtual ~PageElement() = default;
  // A web page's document (UI Automation: the Document control type;
  // AT-SPI: the role document-web).
  virtual bool is_document() const = 0;
  // A browser window's root view (UI Automation: the class
  // "BrowserRootView"; AT-SPI: the frame, the top of a window).
  virtual bool is_root_view() const = 0;
  // A document's address (UI Automation: its value; AT-SPI: the document
  // attribute DocURL). None when it cannot be read.
  virtual std::optional<std::string> address(Deadline deadline) = 0;
  // The element's accessible name; none when it cannot be read.
  virtual std::optional<std::string> name(Deadline deadline) = 0;
  // The element above; null at the top, or when the step fails.
  virtual std::unique_ptr<PageElement> parent(Deadline deadline) = 0;
};

// What a look for the focused page element found: nothing at all when the
// desktop has no accessibility tree to ask; else the element, null when
// none has the focus or the look failed.
struct FocusedPage {
  bool available = false;
  std::unique_ptr<PageElement> element;
};

class AccessibilityTree {
 public:
  virtual ~AccessibilityTree() = default;
  // The focused element, to be walked up by the page verdict.
  virtual FocusedPage focused_page_element(Deadline) { return {}; }
  // The desktop's focused element; null when there is no accessibility
  // tree, no focused element, or the lookup failed or passed the deadline.
  virtual std::unique_ptr<FocusedElement> focused_element(Deadline deadline) = 0;
  // Whether asking again a moment later may find what this thread's last
  // focused_element did not. UI Automation providers wake on the first
  // question; an application that is not on the AT-SPI bus will not join
  // it within the retry's wait, so asking again only costs the wait.
  virtual bool may_answer_later() { return true; }
  // The program is quitting: every read into another application's tree,
  // whichever service asks (the selection, a window's text, a focus check),
  // ends at once as failed, and none starts after, so that a stalled
  // application does not hold the quit up. A tree that never waits on
  // another program has nothing to end.
  virtual void end_reads() {}
};

// A desktop without an accessibility tree: no element is ever focused.
class NoAccessibilityTree final : public AccessibilityTree {
 public:
  std::unique_ptr<FocusedElement> focused_element(Deadline) override { return nullptr; }
};

// UI Automation (the Windows backend); the X11 backend hands its own tree
// to system_services.
AccessibilityTree& system_accessibility();

}  // namespace corvanth::os
