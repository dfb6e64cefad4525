#include "selection/selection.h"

#include "private_window/rules.h"
#include "selection/accessible_read.h"
#include "selection/copy_rules.h"
#include "selection/excel_text.h"
#include "selection/trust.h"
#include "support/text.h"
#include "support/white_space.h"
#include "support/stage_trace.h"

namespace corvanth::selection {

namespace {

// What the steps decide before the pointer is read: a text with its
// editability (the empty selection is empty text, unknown editability).
struct Reached {
  std::string text;
  YesNo editable = YesNo::Unknown;
  bool password_manager = false;
  std::shared_ptr<CopyEnd> copy_end;
};

bool page_belongs_to_extension(SelectionReaders& readers, const ForegroundWindow& fg, const PageVerdict& page,
                               const ExtensionStatus& status) {
  const auto browser = readers.browser_family(fg.app);
  if (!browser) return false;
  return status.active(*browser) && page.works != YesNo::No &&
         (page.is_private != YesNo::Yes || status.private_allowed(*browser));
}

// The copy path's text, cleaned, or its problem.
std::variant<Reached, CaptureProblem> copied(const SelectionServices& s, const ForegroundWindow& fg,
                                             bool drop_repeats, bool early) {
  const CopyTarget target{fg.window ? s.desktop.window_process(fg.window) : 0, fg.console, fg.window};
  if (early) {
    auto copy = copy_fallback_early({s.clipboard, s.keyboard, s.clock, s.report}, target);
    if (auto* problem = std::get_if<CaptureProblem>(&copy)) return *problem;
    auto& first = std::get<EarlyCopy>(copy);
    Reached reached{clean_excel_text(fg.app, first.text), YesNo::Unknown};
    reached.copy_end = std::move(first.end);
    return reached;
  }
  auto result = copy_fallback({s.clipboard, s.keyboard, s.clock, s.report}, target);
  if (auto* problem = std::get_if<CaptureProblem>(&result)) return *problem;
  auto& text = std::get<std::string>(result);
  if (drop_repeats && is_repeated_copy(fg, text)) return Reached{};
  return Reached{clean_excel_text(fg.app, text), YesNo::Unknown};
}

std::variant<Reached, CaptureProblem> reach(const SelectionServices& s, const ForegroundWindow& fg, bool gesture,
                                            bool explicit_read, bool space_held, bool page_is_extensions,
                                            bool early_copy) {
  auto& readers = s.readers;
  // A mouse selection in our own window (a drag over the snip overlay or
  // the card) is never read: the pill's verdict drops it anyway.
  if (gesture && !explicit_read && is_own_program(fg.app)) return Reached{};
  // By any of the window's names: its WM_CLASS names the program where its
  // process does not (a password manager on a managed runtime).
  if (readers.is_password_manager(fg)) {
    if (explicit_read) return CaptureProblem::Nothing;
    return Reached{{}, YesNo::Unknown, true};
  }
  if ((!gesture && !explicit_read) || page_is_extensions) return Reached{};

  ReadAnswer answer = readers.uia_selected_text();
  if (answer.kind == ReadAnswer::Kind::NotFound) {
    ReadAnswer edit = readers.edit_control_selection(fg.window);
    if (edit.kind == ReadAnswer::Kind::Stop) return CaptureProblem::Nothing;
    // An edit control's text keeps its own line breaks.
    if (edit.kind == ReadAnswer::Kind::Found) return Reached{std::move(edit.text), edit.editable};
  }
  const bool first_silent = answer.kind == ReadAnswer::Kind::NotFound;
  const bool first_terminal = answer.terminal;
  if (readers.needs_uia_retry(fg.class_name)) answer = readers.uia_selected_text_retry(answer);
  // A terminal by its window's names, or by what the tree says its focused
  // element is (a terminal whose name no list knows).
  const AppKind kind = app_kind(fg.app, fg.class_name, fg.console || first_terminal || answer.terminal);
  // A browser builds its page's tree when first asked: an empty answer right
  // after none is the tree half-built, not the page's word that nothing is
  // selected.
  if (kind == AppKind::Browser && first_silent && answer.kind == ReadAnswer::Kind::Found &&
      trim_white_space(answer.text).empty()) {
    answer = ReadAnswer::not_found_not_password();
  }

  switch (answer.kind) {
    case ReadAnswer::Kind::Found:
      // Offsets the tree had to put right: the window's own fresh PRIMARY,
      // where it is trusted, is the selection as the window shows it.
      if (answer.unsure && primary_trusted(kind, true, explicit_read)) {
        ReadAnswer primary = readers.primary_selection(fg.window, explicit_read);
        if (primary.kind == ReadAnswer::Kind::Found && !same_selection(answer.text, primary.text))
          return Reached{std::move(primary.text), answer.editable};
      }
      return Reached{readers.normalize_newlines(answer.text), answer.editable};
    case ReadAnswer::Kind::Stop:
      return CaptureProblem::Nothing;
    case ReadAnswer::Kind::NotFound:
      break;
  }
  // X11's PRIMARY, when fresh and trusted (selection/trust.h): quiet, and
  // the way a terminal's or Emacs's selection is read.
  if (primary_trusted(kind, answer.focus_not_password, explicit_read)) {
    ReadAnswer primary = readers.primary_selection(fg.window, explicit_read);
    if (primary.kind == ReadAnswer::Kind::Found) {
      // Bullets alone are a hidden field's mask (GTK and Swing put them on
      // PRIMARY): a password field the tree did not speak for. Where the
      // tree said the focus is no password field, or in a terminal or
      // Emacs, they are text like any other.
      if (!answer.focus_not_password && kind != AppKind::Terminal && kind != AppKind::Emacs &&
          is_password_mask(without_nul(primary.text))) {
        return CaptureProblem::Nothing;
      }
      return Reached{std::move(primary.text), primary.editable};
    }
  }
  if (kind == AppKind::Terminal) return Reached{};  // never a copy key in a terminal
  if (copy_keys(kind) == CopyKeys::None) return Reached{};
  if (explicit_read) {
    // A clipboard manager would keep what a private window gave.
    if (readers.private_window(fg.app, fg.window)) return CaptureProblem::Private;
    return copied(s, fg, false, early_copy);
  }
  if (!copy_on_gesture(s.desktop, fg.app, space_held)) return Reached{};
  return copied(s, fg, true, false);
}

}  // namespace

std::variant<Selection, CaptureProblem> read_selection(const SelectionServices& s, bool gesture, bool explicit_read,
                                                       bool space_held, bool early_copy) {
  const ForegroundWindow fg = foreground_window(s.desktop);
  trace_stage("selection-foreground");
  PageVerdict page;
  if (gesture && !explicit_read) page = s.readers.extension_handles_page(fg.app, fg.window);
  const ExtensionStatus status = s.readers.extension_status();
  const bool page_is_extensions = gesture && !explicit_read && page_belongs_to_extension(s.readers, fg, page, status);

  trace_stage("selection-checks");
  auto reached = reach(s, fg, gesture, explicit_read, space_held, page_is_extensions, early_copy);
  if (auto* problem = std::get_if<CaptureProblem>(&reached)) return *problem;
  trace_stage("selection-reached");
  auto& r = std::get<Reached>(reached);
  // Whichever way it came, a text is cleaned the same: no U+0000 (a word
  // processor ends each text it gives with one).
  if (r.text.find('\0') != std::string::npos) r.text = without_nul(r.text);
  const auto cursor = s.desktop.pointer_position();
  if (!cursor) return CaptureProblem::Nothing;
  return Selection{std::move(r.text), fg.app,          fg.title, fg.window, fg.focus,          r.editable,
                   *cursor,           page.works,      page.is_private, fg.quiet, gesture, r.password_manager,
                   std::move(r.copy_end)};
}

std::optional<std::string> finish_copy(Selection& selection) {
  if (!selection.copy_end) return std::nullopt;
  const CopyEnd::Outcome outcome = selection.copy_end->finish();
  selection.copy_end.reset();
  // A second copy with no text in it leaves the first text standing: it is
  // what the application copied.
  if (outcome.after != CopyEnd::After::Changed) return std::nullopt;
  // Cleaned as the first text was.
  return clean_excel_text(selection.app, without_nul(outcome.text));
}

std::string capture_problem_text(CaptureProblem problem, std::string_view keys) {
  switch (problem) {
    case CaptureProblem::Nothing:
      return "Select some text first, then press " + std::string(keys) + ".";
    case CaptureProblem::TooBig:
      return "Corvanth reads this app's text by copying it, but your clipboard holds more than 128 MB, too much to "
             "set aside and put back. Copy something smaller, then try again.";
    case CaptureProblem::Private:
      return "This window may be private and did not say what is selected, and Corvanth never copies from a "
             "private window. Nothing was read.";
    case CaptureProblem::TooSlow:
      break;
  }
  return "Corvanth reads this app's text by copying it, but your clipboard took more than a second to set aside (the "
         "app you copied from was slow to hand it over), so it was left as it was. Press " +
         std::string(keys) + " again: it's usually quicker the second time.";
}

}  // namespace corvanth::selection
