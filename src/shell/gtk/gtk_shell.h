#pragma once
// The desktop shell on GTK 3 + WebKitGTK: windows with web views made by
// label, the page bridge, the program's own page origin and the "freeze"
// scheme, and the URL opener.
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bridge/message.h"
#include "shell/app_context.h"
#include "shell/shell.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace corvanth {

// The scheme that serves the embedded pages: the program's own origin.
inline constexpr const char* kPageScheme = "corvanth";

// An answer of the "freeze" scheme: `head` then `*tail`, sent without a copy.
struct FreezeReply {
  int status = 404;
  std::string mime;
  std::string head;
  std::shared_ptr<const std::vector<std::uint8_t>> tail;
};

class GtkShell final : public Shell {
 public:
  using FreezeHandler = std::function<FreezeReply(const std::string& path)>;

  GtkShell();
  ~GtkShell() override;

  // Sets the web engine's process-wide environment. Changing the environment
  // races with any thread reading it, so this runs first in the process,
  // before any other thread starts.
  static void prepare_environment();

  // The program's identity, policy and pages; must come before the first
  // window and outlive the shell.
  void use_context(const AppContext& context);
  // Registers the "freeze" scheme's handler; must come before the first
  // window. Only the program's own pages are answered.
  void register_freeze_scheme(FreezeHandler handler);
  // Where pages' command messages go (the command dispatch).
  void set_message_handler(std::function<void(Message)> handler);

  std::optional<std::string> create_window(const WindowSpec& spec) override;
  bool has_window(std::string_view label) const override;
  void on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) override;
  void show(std::string_view label) override;
  void hide(std::string_view label) override;
  void show_inactive(std::string_view label) override;
  void show_when_painted(std::string_view label, std::chrono::milliseconds wait) override;
  void painted(std::string_view label) override;
  void set_backdrop(std::string_view label, Backdrop picture) override;
  bool focus(std::string_view label) override;
  void set_position(std::string_view label, std::int32_t x, std::int32_t y) override;
  void set_size(std::string_view label, std::int32_t width, std::int32_t height) override;
  std::optional<std::uint64_t> native_handle(std::string_view label) const override;
  void run_on_main(std::function<void()> job) override;
  bool is_visible(std::string_view label) const override;
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_size(std::string_view label) const override;
  std::optional<std::pair<std::int32_t, std::int32_t>> outer_position(std::string_view label) const override;
  std::optional<std::pair<std::int32_t, std::int32_t>> inner_position(std::string_view label) const override;
  std::optional<double> scale_factor(std::string_view label) const override;
  void begin_move_drag(std::string_view label) override;
  void emit_to(std::string_view label, std::string_view event, std::string payload_json) override;
  void open_url(std::string_view address, std::function<void(std::string reason)> failed) override;
  void quit() override;
  void on_web_process_failed(std::function<void(std::string label, os::ProcessFailure failure)> handler) override;
  void on_web_process_recovered(std::function<void(std::string label)> handler) override;

  void run();  // the GTK main loop, until quit()

  struct Window;
  // A show waiting for a page being made again; a later one is stronger.
  enum class DeferredShow { Nothing, ShowInactive, Show, Present };

 private:
  Window* find(std::string_view label) const;
  // The window's web view and page, loading its page; events wait until it has loaded.
  void make_view(Window& w);
  static void size_view(Window& w);
  // Before a show: true when the page is there to show at once; otherwise it
  // is being made again and the show (`how`) runs once it has loaded.
  bool page_wanted(Window& w, DeferredShow how);
  void run_deferred_show(Window& w);
  // Maps a window kept painted that was only taken off the screen.
  void reveal(Window& w, DeferredShow how);
  // Maps it once its frame is no longer the one it left the screen with.
  void reveal_when_new(Window& w);
  // Lets a hidden window's web view and page go.
  void drop_page(Window& w);
  // The web process behind a window's page: its end (a WebKitWebProcessTerminationReason)
  // and its answering, watched from the view's creation.
  void watch_web_process(Window& w);
  void web_process_ended(Window& w, int reason);
  void web_process_answering_changed(Window& w);
  bool every_page_answers() const;
  // A web view of one of our windows showing one of the program's own pages.
  bool is_own_page(WebKitWebView* view) const;
  WebKitWebContext* context();

  const AppContext* context_ = nullptr;
  std::function<void(Message)> messages_;
  WebKitWebView* first_view_ = nullptr;  // later views are related to it: one web process
  bool schemes_registered_ = false;
  bool composited_watch_ = false;  // the screen's composited-changed is watched once
  FreezeHandler freeze_;
  std::function<void(std::string, os::ProcessFailure)> web_process_failed_;
  std::function<void(std::string)> web_process_recovered_;
  // The window that told of the pages' process hanging, until every page answers again.
  std::optional<std::string> hung_label_;
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;  // main thread only
  mutable std::mutex handles_lock_;
  std::map<std::string, std::uint64_t, std::less<>> handles_;  // label -> X11 window id, for any thread
};

}  // namespace corvanth
