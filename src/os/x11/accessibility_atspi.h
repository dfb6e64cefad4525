#pragma once
// The accessibility tree on X11: AT-SPI 2, spoken over D-Bus (GDBus) on the
// accessibility bus. The bus's address comes from the session bus
// (org.a11y.Bus) or, without one, from the root window's AT_SPI_BUS.
//
// The focused element is the one the active window's application last
// said took the focus (the bus's focus events, kept as they arrive: see
// atspi_focus_log.h) while it is still focused and showing. Without such an
// event it is found by walking the registry's applications to their active
// frame and down to the showing element with STATE_FOCUSED, level by level;
// the walk visits at most kMaxWalk elements and skips the children of an
// element that manages its descendants (a huge table or list, a word
// processor's document). The element found in an application's active
// frame is asked first by the next look (two questions instead of a walk)
// and taken while the frame is still active and it is still focused and
// showing.
//
// The focused element's selection is read from it; from its descendants
// that hold one when it has no text of its own (a document view showing
// pages); and from it and its neighbours when it is a paragraph whose
// selection runs on (a word processor's paragraphs, followed along their
// flow relations past the ones on screen). Browsers' units are put right
// (atspi_text.h).
//
// Questions that do not wait on each other's answers (the states of one
// level, the element's role, selection count and first range) are sent
// together and their replies awaited together: the application answers in
// turn, but a read waits about one round trip for the lot.
//
// Threads: any thread. The connection is one GDBus connection shared by
// every thread (GDBus is thread-safe); each call waits at most 400 ms and
// never past the caller's deadline, so a stalled application costs a read
// its time-out and nothing more; at quit (end_reads) not even that. A text
// is asked for by a bounded range; a hostile answer larger than that is
// cut, and its time is bounded the same.
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "os/accessibility.h"
#include "os/window_text.h"

namespace corvanth::os::x11 {

class AtspiTree final : public AccessibilityTree {
 public:
  AtspiTree() = default;
  ~AtspiTree() override;
  AtspiTree(const AtspiTree&) = delete;
  AtspiTree& operator=(const AtspiTree&) = delete;

  // Connects to the accessibility bus in the background and listens for
  // focus changes from then on (called at start: the focus a read needs may
  // have moved long before it).
  void watch_focus();

  std::unique_ptr<FocusedElement> focused_element(Deadline deadline) override;
  FocusedPage focused_page_element(Deadline deadline) override;
  bool may_answer_later() override;
  void end_reads() override;

  // The accessible name of the frame of process `pid` that shows the window
  // titled `title`: the one frame whose name is the title or begins with it
  // (a browser may add a marker to its frame's name that the title lacks);
  // for the `active` window, when no frame's name fits the title, its
  // application's one active frame (a browser renames its frame before it
  // retitles its window). None when the process has no application on the
  // bus, no frame or more than one fits, or anything fails or passes the
  // deadline.
  std::optional<std::string> frame_name(std::uint32_t pid, std::string_view title, bool active, Deadline deadline);

  // Whether the focused element inside process `pid`'s active frame is a
  // password field, or a text field `secret_field` tells a secret by its
  // name, labels and attributes; false when the process has no application
  // on the bus (the registry listed them all and the bus told each one's
  // process); none when anything else cannot be told, `pid` 0 included.
  std::optional<bool> focus_is_password(std::uint32_t pid, SecretField secret_field, Deadline deadline);

  // Where a window shows on the screen: its client area, in pixels.
  struct Box {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
  };

  // The whole text (at most `max_chars` characters) of the largest element
  // offering text in process `pid`'s frame that shows the window titled
  // `title` at `box`: with `documents_only`, documents, multi-line text
  // views and terminals; otherwise any element offering text that covers a
  // quarter of the frame. Password text is never read, nor a text field
  // whose facts (name, labels, attributes) `secret_field`, when given,
  // tells a secret. None when the frame
  // cannot be told, nothing fits, the text is blank, or anything fails or
  // passes the deadline (the text itself gets `text_deadline`); and
  // program_absent when there is no bus or `pid` has no application on it.
  FoundText window_text(std::uint32_t pid, std::string_view title, const Box& box, bool documents_only,
                        std::size_t max_chars, SecretField secret_field, Deadline deadline, Deadline text_deadline);

  struct Bus;      // the shared connection
  struct Attempt;  // a connection being made

 private:
  std::shared_ptr<Bus> bus(Deadline deadline);

  std::mutex lock_;
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<Attempt> in_flight_;
};

// The program's tree (one per process).
AtspiTree& atspi_tree();

}  // namespace corvanth::os::x11
