#include "shell/gtk/gtk_shell.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <cairo-xlib.h>
#include <X11/extensions/shape.h>
#include <gio/gdesktopappinfo.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "bridge/pending_events.h"
#include "bridge/redact.h"
#include "bridge/request.h"
#include "shell/page_table.h"
#include "os/posix/huge_pages.h"
#include "support/stage_trace.h"

namespace corvanth {

struct GtkShell::Window {
  GtkShell* shell = nullptr;
  std::string label;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  bool focus_on_show = true;
  bool resizable = true;
  bool microphone = false;
  bool transparent = false;
  std::function<void(WindowEvent)> handler;
  int reloads_after_failure = 0;
  gint64 reloaded_at_us = 0;  // when the page was last loaded again after its process failed
  // The page has loaded, so its bridge and listeners are in place; until
  // then (and while it loads again) events wait here.
  bool page_ready = false;
  // The page's bridge has asked something since its load began: it is there
  // to take the answers to its own requests.
  bool bridge_spoke = false;
  PendingEvents pending;
  // A window whose page is rarely needed lets its web view go once it has
  // stayed hidden this long (-1: never), and makes it again on the next show.
  std::string page;
  int drop_page_after_ms = -1;
  guint drop_timer = 0;
  // A show asked for while the page is being made again: the window maps
  // once the page has loaded (or after a bounded wait), so it never shows empty.
  GtkShell::DeferredShow deferred = GtkShell::DeferredShow::Nothing;
  guint deferred_timer = 0;
  // For such a window, the newest activity lines, each stamped with when it
  // came: a new page starts empty, so every load is handed them again.
  std::deque<std::string> activity;
  // Kept painted: once shown, a hide only takes the X window off the screen
  // (`off_screen`), while GTK and the web view go on as if it were shown, so
  // the page keeps drawing and its frame is ready at the next map.
  bool kept_painted = false;
  bool off_screen = false;
  // The page's least height (logical pixels), 0 for none; with one the web
  // view sits in `holder` at the top of the window, sized by `size_view`.
  int page_height_floor = 0;
  GtkWidget* holder = nullptr;
  // Just mapped with the frame its page drew taller: the window draws
  // nothing new until the page has drawn again at the window's own size (a
  // web view's new size blanks it till then), `kFrameHoldMs` at most.
  bool holding_frame = false;
  guint hold_timer = 0;
  guint hold_look = 0;  // the web view has not the page's new frame yet: looks again
  // The page's word came before the window had the size asked: the
  // configure that brings it looks again.
  bool word_before_size = false;
  // GDK stops a toplevel's frame clock while it is unmapped, so GTK would lay
  // out (and hand the web view a new size) only at the next map; off the
  // screen it runs, and is stopped again just before the map restarts it.
  bool clock_running_off_screen = false;
  // The frame drawn off the screen is the X window's ground while it maps:
  // the server shows it at once, before GTK answers the exposure.
  bool frame_as_ground = false;
  // A see-through window on a screen without a compositor is cut to what its
  // page draws opaque (an X shape): its margins show what lies below rather
  // than black or a painted ground. The outline is read again from the
  // frames drawn soon after a map or a new size (`shape_until`, monotonic µs).
  bool cut_to_page = false;
  gint64 shape_until = 0;
  // A new size asked of the window or its web view that GTK has not laid
  // out yet: GTK refuses to draw such a window (a critical on standard
  // error, and nothing drawn), so its frame is not read until then.
  bool layout_pending = false;
  int laid_out_width = 0, laid_out_height = 0;  // the size GTK last laid the window out at
  guint shape_idle = 0;
  // While a window shown before its page drew anything shows nothing, its
  // frames are looked at on a timer (a window cut to nothing gets no
  // exposures, so no draws to look after).
  guint shape_poll = 0;
  bool reading_frame = false;  // our own drawing of the window, not a new frame
  cairo_region_t* outline = nullptr;  // the cut, once the page has drawn
  // A show waiting for the page's word that it has drawn, and its deadline.
  GtkShell::DeferredShow after_paint = GtkShell::DeferredShow::Nothing;
  guint paint_timer = 0;
  // What the window showed as it left the screen (frame_print), and the
  // looks again at the page's frame after its word, while it still shows
  // that: the page's paint can reach the window a little after its word.
  std::uint64_t left_frame = 0;
  guint frame_check = 0;
  gint64 frame_check_until = 0;
  // The inner size last asked (GTK units): a page that drew before the window
  // took it drew at the old size.
  int asked_width = 0, asked_height = 0;
  // The position last asked (GTK units), which off the screen nothing else changes.
  std::optional<std::pair<int, int>> asked_position;
  // The monitor the window was last configured on.
  GdkMonitor* monitor = nullptr;
  // A window with a backdrop draws this picture under its see-through page
  // (the surface keeps the pixels it was made from).
  bool backdrop = false;
  cairo_surface_t* backdrop_image = nullptr;
};

namespace {

constexpr const char* kActivityEvent = "activity";

// The thread GTK runs on: the one the shell is made on.
std::atomic<std::thread::id> gtk_thread;

// A window the user may not resize: its least and largest size are the one
// it has, so the window manager offers no resizing. (GTK's own unresizable
// windows would also size themselves by guessing a default size from the
// monitor's work area at every layout, six X round trips a time, and keep
// the largest size their web view ever had.)
void hold_size(GtkWindow* window, int width, int height) {
  GdkGeometry hints{};
  hints.min_width = hints.max_width = width;
  hints.min_height = hints.max_height = height;
  gtk_window_set_geometry_hints(window, nullptr, &hints, GdkWindowHints(GDK_HINT_MIN_SIZE | GDK_HINT_MAX_SIZE));
}

bool on_main_thread() { return std::this_thread::get_id() == gtk_thread.load(); }

// Runs `job` on the GTK main thread: at once when already there, else queued
// for its loop (never run by the calling thread, as g_main_context_invoke
// would while the loop has not started and the default context is free).
void run_on_main(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return;
  }
  auto* boxed = new std::function<void()>(std::move(job));
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

// Without a compositor an RGBA window shows black wherever it is clear and
// nothing can be half see-through: a transparent window is then cut to what
// its page draws opaque, and the page, told by `data-opaque` on its root,
// draws no shadow and no fade.
void apply_surface(GtkShell::Window& w);
// How long after a map or a new size the window's outline is read again from
// the frames drawn (the page lays out and settles within it).
constexpr gint64 kShapeSettleUs = 600 * 1000;
constexpr guint kShapeLookMs = 16;
void cut_to_frame(GtkShell::Window& w, cairo_surface_t* frame, int scale);
void reshape_soon(GtkShell::Window& w);

bool test_bridge_log() { return std::getenv("CORVANTH_TEST_BRIDGE_LOG") != nullptr; }

// Settles one page promise. Pages get {"ok": value} or {"err": value}; the
// bridge script turns that into a resolved or rejected promise.
class GtkReply final : public Reply {
 public:
  GtkReply(WebKitScriptMessageReply* reply, JSCContext* context, std::string window, std::string name)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))),
        window_(std::move(window)),
        name_(std::move(name)) {}

  ~GtkReply() override {
    WebKitScriptMessageReply* reply = reply_;
    JSCContext* context = context_;
    run_on_main([reply, context] {
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  void resolve(const std::string& value_json) override { send("{\"ok\":" + value_json + "}"); }
  void refuse(const std::string& value_json) override { send("{\"err\":" + value_json + "}"); }

 private:
  void send(std::string text) {
    if (test_bridge_log())
      std::fprintf(stderr, "CORVANTH_TEST_BRIDGE %s %s %s\n", window_.c_str(), name_.c_str(),
                   redact_tokens(text).c_str());
    WebKitScriptMessageReply* reply = webkit_script_message_reply_ref(reply_);
    JSCContext* context = JSC_CONTEXT(g_object_ref(context_));
    const bool traced = stage_trace_on() && text.size() > 4096;
    if (traced) trace_stage("reply-queued");
    run_on_main([reply, context, traced, text = std::move(text)] {
      if (traced) trace_stage("reply-main");
      // From bytes: an ASCII text (nearly every reply) is taken as it is,
      // where jsc_value_new_string widens every text to UTF-16 first.
      GBytes* bytes = g_bytes_new_static(text.data(), text.size());
      JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
      g_bytes_unref(bytes);
      if (traced) trace_stage("reply-value");
      webkit_script_message_reply_return_value(reply, value);
      if (traced) trace_stage("reply-returned");
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    });
  }

  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::string window_;
  std::string name_;
};

struct MessageTarget {
  std::function<void(Message)>* messages;
  std::string label;
  bool* bridge_spoke;
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
  *target->bridge_spoke = true;
  // The bridge posts JSON text; anything else a page script posts is read as
  // JSON too, so that a malformed message gets a refusal rather than silence.
  gchar* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : jsc_value_to_json(value, 0);
  std::string text = raw ? raw : "";
  g_free(raw);
  auto parsed = parse_bridge_request(text);
  std::string name = std::holds_alternative<BridgeRequest>(parsed) ? std::get<BridgeRequest>(parsed).name : "";
  auto shell_reply =
      std::make_shared<GtkReply>(reply, jsc_value_get_context(value), target->label, name.empty() ? "?" : name);
  if (auto* refusal = std::get_if<std::string>(&parsed)) {
    shell_reply->refuse(Answer::refuse(*refusal).json);
    return TRUE;
  }
  auto& request = std::get<BridgeRequest>(parsed);
  Message message;
  message.name = std::move(request.name);
  message.payload = std::move(request.payload);
  message.source = std::move(request.source);
  message.too_deep_key = std::move(request.too_deep_key);
  message.window = target->label;
  message.reply = shell_reply;
  if (*target->messages)
    (*target->messages)(std::move(message));
  else
    shell_reply->refuse(Answer::refuse(command_not_found(message.name)).json);
  return TRUE;
}

void finish_request(WebKitURISchemeRequest* request, int status, const std::string& mime,
                    const std::vector<std::pair<std::string, std::string>>& headers, std::string body) {
  auto* bytes = g_bytes_new(body.data(), body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* soup_headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : headers) soup_message_headers_append(soup_headers, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, soup_headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

// Test mode: CORVANTH_TEST_SLOW_PAGE="/player.html:3000" answers that page
// that many milliseconds late (at most a minute), as a slow machine would;
// the main loop goes on meanwhile.
std::optional<guint> test_page_delay(std::string_view path) {
  const char* slow = std::getenv("CORVANTH_TEST_SLOW_PAGE");
  if (!slow) return std::nullopt;
  const std::string_view setting(slow);
  const std::size_t colon = setting.rfind(':');
  if (colon == std::string_view::npos || setting.substr(0, colon) != path) return std::nullopt;
  guint ms = 0;
  for (char c : setting.substr(colon + 1)) {
    if (c < '0' || c > '9' || ms > 60000) return std::nullopt;
    ms = ms * 10 + static_cast<guint>(c - '0');
  }
  return std::min<guint>(ms, 60000);
}

// Answers from memory without copying: the tail's bytes are sent as they
// are held, kept alive until WebKit lets go of them.
void finish_freeze_request(WebKitURISchemeRequest* request, const FreezeReply& reply) {
  GInputStream* stream = g_memory_input_stream_new();
  gint64 length = static_cast<gint64>(reply.head.size());
  if (!reply.head.empty()) {
    GBytes* head = g_bytes_new(reply.head.data(), reply.head.size());
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), head);
    g_bytes_unref(head);
  }
  if (reply.tail && !reply.tail->empty()) {
    auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(reply.tail);
    GBytes* tail = g_bytes_new_with_free_func(
        (*keep)->data(), (*keep)->size(),
        [](gpointer data) { delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data); }, keep);
    g_memory_input_stream_add_bytes(G_MEMORY_INPUT_STREAM(stream), tail);
    g_bytes_unref(tail);
    length += static_cast<gint64>(reply.tail->size());
  }
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(reply.status), nullptr);
  if (!reply.mime.empty()) webkit_uri_scheme_response_set_content_type(response, reply.mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

void serve_pages(WebKitURISchemeRequest* request, std::string_view policy) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  pages::PageResponse page = pages::serve_page(policy, path ? path : "/");
  if (auto delay = test_page_delay(path ? path : "/")) {
    struct Late {
      WebKitURISchemeRequest* request;
      pages::PageResponse page;
    };
    auto* late = new Late{WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), std::move(page)};
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, *delay,
        [](gpointer data) -> gboolean {
          auto* late = static_cast<Late*>(data);
          finish_request(late->request, late->page.status, late->page.mime, late->page.headers,
                         std::move(late->page.body));
          return G_SOURCE_REMOVE;
        },
        late,
        [](gpointer data) {
          auto* late = static_cast<Late*>(data);
          g_object_unref(late->request);
          delete late;
        });
    return;
  }
  finish_request(request, page.status, page.mime, page.headers, std::move(page.body));
}

// Hands one event to the page's listeners.
// An event reaches the page through one fixed function body, with its name
// and payload as the arguments, rather than a script text of its own for
// each event with the payload written into it, which the engine had to
// compile every time (the voice of every text read aloud, among them).
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  static constexpr char kEmit[] = "if (window.__corvanthEmit) window.__corvanthEmit(event, JSON.parse(payload));";
  GVariantBuilder arguments;
  g_variant_builder_init(&arguments, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&arguments, "{sv}", "event",
                        g_variant_new_take_string(g_utf8_make_valid(event.data(), static_cast<gssize>(event.size()))));
  g_variant_builder_add(
      &arguments, "{sv}", "payload",
      g_variant_new_take_string(g_utf8_make_valid(payload_json.data(), static_cast<gssize>(payload_json.size()))));
  webkit_web_view_call_async_javascript_function(view, kEmit, -1, g_variant_builder_end(&arguments), nullptr, nullptr,
                                                 nullptr, nullptr, nullptr);
}

// Only the program's own pages may be shown: every other navigation, new
// window or link target is refused inside the web view.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) {
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string prefix = std::string(kPageScheme) + "://";
    if (!uri || std::string_view(uri).rfind(prefix, 0) != 0) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  return FALSE;
}

// A page's permission request: the microphone alone, for a window whose spec
// allows it; every other request (camera, screen, device names, location,
// notifications, ...) from any page is refused, never left to WebKit's default.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer data) {
  const auto* win = static_cast<const GtkShell::Window*>(data);
  bool allow = false;
  if (win->microphone && WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    allow = webkit_user_media_permission_is_for_audio_device(media) &&
            !webkit_user_media_permission_is_for_video_device(media) &&
            !webkit_user_media_permission_is_for_display_device(media);
  }
  if (allow)
    webkit_permission_request_allow(request);
  else
    webkit_permission_request_deny(request);
  return TRUE;
}

// WebKit's reasons in WebView2's terms: the page's process (a render
// process) exited, because it crashed, ran out of memory or was ended on
// purpose. WebKit gives no exit code.
os::ProcessFailure process_failure_of(WebKitWebProcessTerminationReason reason) {
  os::ProcessFailure failure;
  failure.kind = os::kRenderProcessExited;
  failure.engine = os::kWebKit;
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: failure.reason = os::kReasonCrashed; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: failure.reason = os::kReasonOutOfMemory; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: failure.reason = os::kReasonTerminated; break;
  }
  return failure;
}

// WebKit marks a page unresponsive when its process leaves an input event
// (a key, a click) unanswered for a few seconds.
os::ProcessFailure unresponsive_failure() {
  os::ProcessFailure failure;
  failure.kind = os::kRenderProcessUnresponsive;
  failure.reason = os::kReasonUnresponsive;
  failure.engine = os::kWebKit;
  return failure;
}

// A page whose process failed is loaded again, a few times in a row at most,
// so that a page which brings its process down as it loads cannot keep
// restarting it for ever; a page that lived this long since its last reload
// starts the count again.
constexpr int kMostReloadsAfterFailure = 3;
constexpr gint64 kReloadCountResetUs = 30 * G_USEC_PER_SEC;

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string bridge_script() {
  const pages::PageFile* file = pages::find_page("/host/bridge.js");
  if (!file) return {};
  return pages::decompress(*file).value_or("");
}

}  // namespace

namespace {

// The settings our web views' processes start with, each set unless the
// user set it; those set by us are not passed on to the programs we start.
struct OwnSetting {
  const char* name;
  const char* value;
  bool ours = false;
};
OwnSetting own_settings[] = {
    // Our pages are small and mostly still: painted in software they cost a
    // fraction of the memory, since every view with composited layers keeps
    // its own GL surfaces and tiles (about 20 MiB PSS each, hidden or not).
    // Process-wide and before the first view: the per-view policy setting
    // crashes the shared web process at start here.
    {"WEBKIT_DISABLE_COMPOSITING_MODE", "1"},
    // WebKit's memory pressure monitor wakes a thread of ours every second or
    // two to read the system's memory figures, most of an idle tray program's
    // processor time; our few small pages gain next to nothing from it.
    {"WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR", "1"},
    // A voice read aloud comes into a page as a few large values, still in
    // use when their own size sets off a collection, so a generational
    // collector keeps them as old until a full collection, which our pages'
    // few MiB of script seldom reach: every text read aloud left its voice
    // behind for a long while. Full collections of heaps this small cost
    // next to nothing.
    {"JSC_useGenerationalGC", "0"},
};

// What the programs we start get: our own environment, less our own settings.
GAppLaunchContext* launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  for (const OwnSetting& setting : own_settings)
    if (setting.ours) g_app_launch_context_unsetenv(context, setting.name);
  return context;
}

gchar** environment_for_programs() {
  gchar** environment = g_get_environ();
  for (const OwnSetting& setting : own_settings)
    if (setting.ours) environment = g_environ_unsetenv(environment, setting.name);
  return environment;
}

}  // namespace

namespace {

// The processes we start (WebKit's web and network processes above all)
// would write GStreamer's, ALSA's and WebKit's own warnings into the
// person's terminal: they inherit /dev/null as standard error, and our own
// lines go on to the terminal through a copy of it they do not inherit.
// CORVANTH_VERBOSE (any value) leaves them all on the terminal.
void quiet_child_output() {
  if (g_getenv("CORVANTH_VERBOSE")) return;
  const int terminal = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 3);
  if (terminal < 0) return;
  FILE* ours = fdopen(terminal, "w");
  const int quiet = open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (!ours || quiet < 0) {
    if (ours) std::fclose(ours);
    else close(terminal);
    if (quiet >= 0) close(quiet);
    return;
  }
  std::setvbuf(ours, nullptr, _IONBF, 0);  // unbuffered, as standard error is
  std::fflush(stderr);
  if (dup2(quiet, STDERR_FILENO) < 0) {
    std::fclose(ours);
    close(quiet);
    return;
  }
  close(quiet);
  stderr = ours;
}

}  // namespace

void GtkShell::prepare_environment() {
  quiet_child_output();
  for (OwnSetting& setting : own_settings) {
    if (g_getenv(setting.name)) continue;
    g_setenv(setting.name, setting.value, TRUE);
    setting.ours = true;
  }
}

GtkShell::GtkShell() { gtk_thread = std::this_thread::get_id(); }

void GtkShell::use_context(const AppContext& context) { context_ = &context; }

void GtkShell::set_message_handler(std::function<void(Message)> handler) { messages_ = std::move(handler); }

GtkShell::~GtkShell() = default;

WebKitWebContext* GtkShell::context() {
  WebKitWebContext* ctx = webkit_web_context_get_default();
  if (!schemes_registered_) {
    schemes_registered_ = true;
    webkit_web_context_register_uri_scheme(
        ctx, kPageScheme,
        [](WebKitURISchemeRequest* request, gpointer data) {
          serve_pages(request, static_cast<GtkShell*>(data)->context_->content_security_policy);
        },
        this, nullptr);
    WebKitSecurityManager* security = webkit_web_context_get_security_manager(ctx);
    webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
    webkit_web_context_register_uri_scheme(
        ctx, "freeze",
        [](WebKitURISchemeRequest* request, gpointer data) {
          auto* shell = static_cast<GtkShell*>(data);
          const char* path = webkit_uri_scheme_request_get_path(request);
          FreezeReply reply;
          // The frozen screens are for the program's own pages alone.
          if (shell->freeze_ && shell->is_own_page(webkit_uri_scheme_request_get_web_view(request)))
            reply = shell->freeze_(path ? path : "/");
          finish_freeze_request(request, reply);
        },
        this, nullptr);
    webkit_security_manager_register_uri_scheme_as_secure(security, "freeze");
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "freeze");
  }
  return ctx;
}

bool GtkShell::is_own_page(WebKitWebView* view) const {
  if (!view) return false;
  bool ours = false;
  for (const auto& [label, window] : windows_) ours = ours || window->view == view;
  const char* uri = webkit_web_view_get_uri(view);
  const std::string origin = std::string(kPageScheme) + "://localhost/";
  return ours && uri && std::string_view(uri).rfind(origin, 0) == 0;
}

void GtkShell::register_freeze_scheme(FreezeHandler handler) {
  freeze_ = std::move(handler);
  context();
}

void GtkShell::on_window_event(std::string_view label, std::function<void(WindowEvent)> handler) {
  if (Window* w = find(label)) w->handler = std::move(handler);
}

GtkShell::Window* GtkShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

bool GtkShell::has_window(std::string_view label) const { return find(label) != nullptr; }

// The web view of a window with a least page height: as wide as asked, and
// as tall as asked but never shorter than that height.
void GtkShell::size_view(Window& win) {
  if (!win.holder || !win.view) return;
  const int height = win.off_screen ? std::max(win.asked_height, win.page_height_floor) : win.asked_height;
  int now_width = 0, now_height = 0;
  gtk_widget_get_size_request(GTK_WIDGET(win.view), &now_width, &now_height);
  if (now_width == std::max(1, win.asked_width) && now_height == std::max(1, height)) return;
  win.layout_pending = true;
  gtk_widget_set_size_request(GTK_WIDGET(win.view), std::max(1, win.asked_width), std::max(1, height));
}

void GtkShell::make_view(Window& win) {
  const bool autoplay = win.label == "player";
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  std::string bridge = bridge_script();
  if (!bridge.empty()) {
    WebKitUserScript* script = webkit_user_script_new(bridge.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  // Test mode: drives pages from the e2e lane. The early script runs before
  // any page script (to observe what a page keeps private), the other once
  // the document is parsed.
  const std::pair<const char*, WebKitUserScriptInjectionTime> test_scripts[] = {
      {"CORVANTH_TEST_INJECT_EARLY_SCRIPT", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START},
      {"CORVANTH_TEST_INJECT_SCRIPT", WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END}};
  for (const auto& [variable, when] : test_scripts) {
    const char* test_script = std::getenv(variable);
    if (!test_script) continue;
    std::string source = read_file(test_script);
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, when, nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  }
  auto* target = new MessageTarget{&messages_, win.label, &win.bridge_spoke};
  g_signal_connect_data(content, "script-message-with-reply-received::corvanth", G_CALLBACK(on_script_message),
                        target, [](gpointer data, GClosure*) { delete static_cast<MessageTarget*>(data); },
                        GConnectFlags(0));
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "corvanth", nullptr);

  // The player starts reading aloud once the voice has arrived, which is
  // after the press that asked for it: WebKit's autoplay rule would refuse it.
  WebKitWebsitePolicies* policies = webkit_website_policies_new_with_policies(
      "autoplay", autoplay ? WEBKIT_AUTOPLAY_ALLOW : WEBKIT_AUTOPLAY_ALLOW_WITHOUT_SOUND, nullptr);
  WebKitWebView* view;
  if (first_view_) {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "related-view",
                                        first_view_, "website-policies", policies, nullptr));
  } else {
    view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "web-context",
                                        context(), "website-policies", policies, nullptr));
    first_view_ = view;
  }
  g_object_unref(policies);
  g_object_unref(content);
  win.view = view;
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_enable_developer_extras(settings, std::getenv("CORVANTH_DEV_TOOLS") != nullptr);
  // Test mode: WebKit's own pretend microphone, so the microphone's road can
  // be tried on a desktop without a sound server.
  if (std::getenv("CORVANTH_TEST_MOCK_MICROPHONE")) webkit_settings_set_enable_mock_capture_devices(settings, TRUE);
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  if (win.page_height_floor > 0) {
    // A layout gives its child the size the child asks, whatever its own
    // size, and asks no size of the window for it.
    if (!win.holder) {
      win.holder = gtk_layout_new(nullptr, nullptr);
      gtk_widget_set_app_paintable(win.holder, TRUE);
      gtk_container_add(GTK_CONTAINER(win.window), win.holder);
      gtk_widget_show(win.holder);
    }
    gtk_layout_put(GTK_LAYOUT(win.holder), GTK_WIDGET(view), 0, 0);
    size_view(win);
  } else {
    gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(view));
  }

  Window* raw = &win;
  // Events wait until the page has loaded (and again while it reloads),
  // then go to it in the order they were sent.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_STARTED || event == WEBKIT_LOAD_COMMITTED) {
                       win->page_ready = false;
                       win->bridge_spoke = false;
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       win->page_ready = true;
                       for (const std::string& line : win->activity) deliver_event(loading, kActivityEvent, line);
                       for (const auto& [name, payload] : win->pending.take()) deliver_event(loading, name, payload);
                       win->shell->run_deferred_show(*win);
                     }
                   }),
                   raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), raw);
  if (win.backdrop) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  if (win.transparent) {
    apply_surface(*raw);
    // The page learns its ground once it is loaded, and again after each reload.
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                       if (event == WEBKIT_LOAD_FINISHED) apply_surface(*static_cast<Window*>(data));
                     }),
                     raw);
    if (!composited_watch_) {
      composited_watch_ = true;
      g_signal_connect(gtk_widget_get_screen(win.window), "composited-changed",
                       G_CALLBACK(+[](GdkScreen*, gpointer data) {
                         for (auto& [label, each] : static_cast<GtkShell*>(data)->windows_)
                           if (each->transparent) apply_surface(*each);
                       }),
                       this);
    }
  }
  watch_web_process(*raw);
  if (stage_trace_on())
    g_signal_connect(view, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* a, gpointer) {
                       trace_stage(("view-allocate-" + std::to_string(a->width) + "x" + std::to_string(a->height)).c_str());
                     }), nullptr);
  win.page_ready = false;
  const std::string uri = std::string(kPageScheme) + "://localhost/" + win.page;
  webkit_web_view_load_uri(view, uri.c_str());
  gtk_widget_show(GTK_WIDGET(view));
}

std::optional<std::string> GtkShell::create_window(const WindowSpec& spec) {
  if (!context_) return "the application context is not set";
  if (find(spec.label)) return "a window labelled " + spec.label + " already exists";
  auto w = std::make_unique<Window>();
  w->label = spec.label;
  w->focus_on_show = spec.focus_on_show && spec.can_activate;
  w->resizable = spec.resizable;
  w->microphone = spec.microphone;
  w->transparent = spec.transparent;
  w->kept_painted = spec.kept_painted;
  w->page_height_floor = spec.page_height_floor;
  w->backdrop = spec.backdrop;
  w->asked_width = spec.width;
  w->asked_height = spec.height;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "GTK could not make the window " + spec.label;
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (!spec.resizable) hold_size(GTK_WINDOW(window), spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_decorated(GTK_WINDOW(window), spec.decorated);
  gtk_window_set_keep_above(GTK_WINDOW(window), spec.always_on_top);
  gtk_window_set_skip_taskbar_hint(GTK_WINDOW(window), !spec.in_taskbar);
  gtk_window_set_skip_pager_hint(GTK_WINDOW(window), !spec.in_taskbar);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), w->focus_on_show);
  if (!spec.can_activate) {
    // Never take the focus, not even on a click: the user's selection stays put.
    gtk_window_set_accept_focus(GTK_WINDOW(window), FALSE);
    gtk_window_set_type_hint(GTK_WINDOW(window), GDK_WINDOW_TYPE_HINT_UTILITY);
  }
  if (spec.centered) gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  if (spec.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
  }
  // Frameless windows get no shadow from X11 without a compositor; nothing to ask for here.

  w->page = spec.page;
  w->drop_page_after_ms = spec.drop_page_after_ms;
  Window* raw = w.get();
  raw->shell = this;
  g_signal_connect(window, "size-allocate", G_CALLBACK(+[](GtkWidget*, GdkRectangle* allocation, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->layout_pending = false;
                     // The window has taken a new size: its frames settle from
                     // now, however long the window manager and the page took.
                     const bool resized = allocation->width != win->laid_out_width || allocation->height != win->laid_out_height;
                     if (win->cut_to_page && resized) {
                       win->shape_until = g_get_monotonic_time() + kShapeSettleUs;
                       reshape_soon(*win);
                     }
                     win->laid_out_width = allocation->width;
                     win->laid_out_height = allocation->height;
                   }), raw);
  if (spec.kept_painted) {
    // Connected before the web view joins the window, so it runs first.
    // Every configure of the window (each show moves it, the window manager
    // confirms each map) has the web view look up its monitor, two X round
    // trips a time, and GTK too. A configure that keeps the size GTK already
    // has and asked, on the same monitor, tells neither anything: it stops here.
    g_signal_connect(window, "configure-event", G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure* event, gpointer data) -> gboolean {
                       auto* win = static_cast<Window*>(data);
                       if (stage_trace_on()) trace_stage(("configure-" + std::to_string(event->width) + "x" + std::to_string(event->height)).c_str());
                       GdkMonitor* monitor = gdk_display_get_monitor_at_point(
                           gtk_widget_get_display(widget), event->x + event->width / 2, event->y + event->height / 2);
                       GtkAllocation allocation;
                       gtk_widget_get_allocation(widget, &allocation);
                       const bool same = monitor == win->monitor && event->width == allocation.width &&
                                         event->height == allocation.height && event->width == win->asked_width &&
                                         event->height == win->asked_height;
                       win->monitor = monitor;
                       if (win->word_before_size && event->width == win->asked_width &&
                           event->height == win->asked_height) {
                         win->word_before_size = false;
                         g_idle_add_full(G_PRIORITY_HIGH, +[](gpointer data) -> gboolean {
                           auto* later = static_cast<Window*>(data);
                           later->shell->painted(later->label);
                           return G_SOURCE_REMOVE;
                         }, win, nullptr);
                       }
                       return same;
                     }),
                     raw);
  }
  if (spec.backdrop) {
    // The web view paints its see-through page by replacing what lies under
    // it, so the picture goes under the page after it: on a ground that
    // keeps the page's alpha (an RGBA visual; the X server shows the opaque
    // result as it is, compositor or not), cleared first.
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(gtk_widget_get_screen(window)))
      gtk_widget_set_visual(window, visual);
    gtk_widget_set_app_paintable(window, TRUE);
    g_signal_connect(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer) -> gboolean {
                       cairo_save(cr);
                       cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
                       cairo_paint(cr);
                       cairo_restore(cr);
                       return FALSE;
                     }),
                     nullptr);
    g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget* widget, cairo_t* cr, gpointer data) -> gboolean {
                             auto* win = static_cast<Window*>(data);
                             cairo_save(cr);
                             cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OVER);
                             if (cairo_surface_t* image = win->backdrop_image) {
                               const double width = cairo_image_surface_get_width(image);
                               const double height = cairo_image_surface_get_height(image);
                               cairo_scale(cr, gtk_widget_get_allocated_width(widget) / width,
                                           gtk_widget_get_allocated_height(widget) / height);
                               cairo_set_source_surface(cr, image, 0, 0);
                             } else {
                               cairo_set_source_rgb(cr, 0, 0, 0);
                             }
                             cairo_paint(cr);
                             cairo_restore(cr);
                             return FALSE;
                           }),
                           raw);
  }
  make_view(*raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (win->handler) win->handler(WindowEvent::CloseRequested);
                     return TRUE;  // the program hides its windows; it never closes them
                   }),
                   raw);
  g_signal_connect(window, "unmap-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     // Unmapped by someone else (a tool, the window manager): off the
                     // screen all the same, and shown again the same way.
                     if (win->kept_painted && gtk_widget_get_mapped(widget)) win->off_screen = true;
                     // The unmap GDK has just stopped the clock for: the page goes on
                     // being laid out at the sizes asked while off the screen.
                     if (win->off_screen && !win->clock_running_off_screen) {
                       win->clock_running_off_screen = true;
                       G_GNUC_BEGIN_IGNORE_DEPRECATIONS
                       gdk_window_thaw_toplevel_updates_libgtk_only(gtk_widget_get_window(widget));
                       G_GNUC_END_IGNORE_DEPRECATIONS
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect_after(window, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer data) -> gboolean {
                           auto* win = static_cast<Window*>(data);
                           if (win->cut_to_page && !win->reading_frame && g_get_monotonic_time() < win->shape_until)
                             reshape_soon(*win);
                           return FALSE;
                         }),
                         raw);
  g_signal_connect(window, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     trace_stage("mapped");
                     win->shape_until = g_get_monotonic_time() + kShapeSettleUs;
                     // Mapped: the frame is on the screen; later exposures wait for GTK as before.
                     if (win->frame_as_ground) {
                       win->frame_as_ground = false;
                       GdkWindow* gdk = gtk_widget_get_window(widget);
                       XSetWindowBackgroundPixmap(GDK_WINDOW_XDISPLAY(gdk), GDK_WINDOW_XID(gdk), None);
                     }
                     return FALSE;
                   }),
                   raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (win->handler) win->handler(WindowEvent::FocusGained);
                     return FALSE;
                   }),
                   raw);
  if (spec.visible) {
    gtk_widget_show(window);
  } else if (spec.kept_painted) {
    // Shown as far as GTK knows, so that its page paints from the start, yet
    // never on the screen: mapped past the window manager and withdrawn in
    // the same breath, before GTK could draw it, so the first show is like
    // any later one.
    gtk_widget_realize(window);
    GdkWindow* gdk = gtk_widget_get_window(window);
    gdk_window_set_override_redirect(gdk, TRUE);
    gtk_widget_show(window);
    gdk_window_hide(gdk);
    gdk_window_set_override_redirect(gdk, FALSE);
    raw->off_screen = true;
    size_view(*raw);
  } else {
    gtk_widget_realize(window);  // exists, unmapped, so a later show is quick
  }
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window && GDK_IS_X11_WINDOW(gdk_window)) {
    std::lock_guard lock(handles_lock_);
    handles_[spec.label] = gdk_x11_window_get_xid(gdk_window);
  }
  windows_.emplace(spec.label, std::move(w));
  return std::nullopt;
}

namespace {

// How long a show waits for a page being made again before the window maps anyway.
constexpr guint kMostWaitForRemadePage = 1000;
// After the page's word that it has drawn, how long the window may still show
// the frame it left with before it maps anyway, and how often it looks.
constexpr gint64 kNewFrameWaitUs = 40 * 1000;
constexpr guint kFrameHoldMs = 250;
constexpr guint kNewFrameLookMs = 4;

void cut_to_dot(GtkShell::Window& w, int scale);

// A see-through window cut to its page that has never drawn maps cut to one
// pixel, until its first frame is read: mapped uncut, its clear margins and
// corners would show black first.
void cut_before_first_map(GtkShell::Window& w) {
  if (!w.cut_to_page || w.outline || gtk_widget_get_mapped(w.window)) return;
  cut_to_dot(w, std::max(1, gtk_widget_get_scale_factor(w.window)));
}

void map_inactive(GtkWidget* window, bool focus_on_show) {
  // Mapped with a user time of 0: the window manager leaves the focus where it is.
  gtk_window_set_focus_on_map(GTK_WINDOW(window), FALSE);
  gtk_widget_show(window);
  gtk_window_set_focus_on_map(GTK_WINDOW(window), focus_on_show);
}

}  // namespace

bool GtkShell::page_wanted(Window& w, DeferredShow how) {
  if (w.drop_timer) {
    g_source_remove(w.drop_timer);
    w.drop_timer = 0;
  }
  if (w.view && w.deferred == DeferredShow::Nothing) {
    cut_before_first_map(w);
    return true;
  }
  if (!w.view) make_view(w);
  // A stronger ask wins: presenting over showing over showing without the focus.
  if (how > w.deferred) w.deferred = how;
  if (!w.deferred_timer)
    w.deferred_timer = g_timeout_add(kMostWaitForRemadePage, +[](gpointer data) -> gboolean {
      auto* win = static_cast<Window*>(data);
      win->deferred_timer = 0;
      win->shell->run_deferred_show(*win);
      return G_SOURCE_REMOVE;
    }, &w);
  return false;
}

void GtkShell::run_deferred_show(Window& w) {
  if (w.deferred_timer) {
    g_source_remove(w.deferred_timer);
    w.deferred_timer = 0;
  }
  const DeferredShow how = w.deferred;
  w.deferred = DeferredShow::Nothing;
  if (how != DeferredShow::Nothing) cut_before_first_map(w);
  switch (how) {
    case DeferredShow::Nothing: return;
    case DeferredShow::ShowInactive: map_inactive(w.window, w.focus_on_show); return;
    case DeferredShow::Show: gtk_widget_show(w.window); return;
    case DeferredShow::Present:
      gtk_window_present_with_time(GTK_WINDOW(w.window), gtk_get_current_event_time());
      return;
  }
}

void GtkShell::drop_page(Window& w) {
  if (!w.view || gtk_widget_get_visible(w.window) || w.deferred != DeferredShow::Nothing) return;
  if (first_view_ == w.view) {
    // Later views join the web process through a view that is still there.
    first_view_ = nullptr;
    for (const auto& [label, other] : windows_)
      if (other.get() != &w && other->view) first_view_ = other->view;
  }
  gtk_widget_destroy(GTK_WIDGET(w.view));  // the container held the last reference
  w.view = nullptr;
  w.page_ready = false;
}

namespace {

void stop_paint_wait(GtkShell::Window& w) {
  w.after_paint = GtkShell::DeferredShow::Nothing;
  w.word_before_size = false;
  if (w.paint_timer) g_source_remove(w.paint_timer);
  w.paint_timer = 0;
  if (w.frame_check) g_source_remove(w.frame_check);
  w.frame_check = 0;
}

void release_frame(GtkShell::Window& w) {
  if (!w.holding_frame) return;
  w.holding_frame = false;
  if (w.hold_timer) g_source_remove(w.hold_timer);
  w.hold_timer = 0;
  if (w.hold_look) g_source_remove(w.hold_look);
  w.hold_look = 0;
  if (GdkWindow* gdk = gtk_widget_get_window(w.window)) gdk_window_thaw_updates(gdk);
  trace_stage("frame-released");
}

}  // namespace

namespace {

// Whether GTK still has to lay the window out. It refuses to draw it until
// then (a critical on standard error, and nothing drawn). A resize queued
// inside the window (the web view queues its own) waits for the frame
// clock's layout phase on a handler whose data is the window; while the
// window manager answers a new size GTK drops that handler, which is why the
// sizes the shell asks for are marked as well.
bool awaits_layout(GtkShell::Window& w) {
  if (w.layout_pending) return true;
  GdkFrameClock* clock = gtk_widget_get_frame_clock(w.window);
  if (!clock) return false;
  static const guint layout = g_signal_lookup("layout", GDK_TYPE_FRAME_CLOCK);
  return g_signal_handler_find(clock, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_DATA), layout, 0,
                               nullptr, nullptr, w.window) != 0;
}

// The window as its web view last drew it: an ARGB image, `scale` pixels a
// GDK unit; nothing while it has no size or waits for a layout.
cairo_surface_t* read_frame(GtkShell::Window& w, int* scale) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || awaits_layout(w)) return nullptr;
  *scale = gdk_window_get_scale_factor(gdk);
  const int width = gdk_window_get_width(gdk), height = gdk_window_get_height(gdk);
  if (width <= 0 || height <= 0) return nullptr;
  // A monitor-sized frame (a snip overlay's) is fresh memory at every read:
  // asked for in large pages before its first write (os/posix/huge_pages.h).
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width * *scale);
  const std::size_t bytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height * *scale);
  constexpr std::size_t kHuge = os::kHugePageBytes;
  void* data = bytes >= kHuge ? std::aligned_alloc(kHuge, (bytes + kHuge - 1) / kHuge * kHuge) : std::malloc(bytes);
  if (!data) return nullptr;
  os::prefer_huge_pages(data, bytes);
  std::memset(data, 0, bytes);
  cairo_surface_t* image = cairo_image_surface_create_for_data(static_cast<unsigned char*>(data), CAIRO_FORMAT_ARGB32,
                                                               width * *scale, height * *scale, stride);
  static cairo_user_data_key_t owned;
  if (cairo_surface_set_user_data(image, &owned, data, std::free) != CAIRO_STATUS_SUCCESS) {
    cairo_surface_destroy(image);
    std::free(data);
    return nullptr;
  }
  cairo_surface_set_device_scale(image, *scale, *scale);
  cairo_t* cr = cairo_create(image);
  w.reading_frame = true;
  gtk_widget_draw(w.window, cr);
  w.reading_frame = false;
  cairo_destroy(cr);
  cairo_surface_flush(image);
  return image;
}

// What a frame shows, in 64 bits; 0 for a frame with nothing opaque (a page
// that drew nothing, or its closed card).
std::uint64_t frame_print(cairo_surface_t* image) {
  const unsigned char* data = cairo_image_surface_get_data(image);
  const int stride = cairo_image_surface_get_stride(image);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  std::uint64_t print = 1469598103934665603ull;
  bool anything = false;
  for (int y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y) * stride);
    for (int x = 0; x < width; ++x) {
      anything = anything || (row[x] >> 24) >= 0x80;
      print = (print ^ row[x]) * 1099511628211ull;
    }
  }
  return anything ? (print ? print : 1) : 0;
}

// The print of the window's frame as its web view holds it now; 0 for none.
std::uint64_t print_now(GtkShell::Window& w) {
  int scale = 1;
  cairo_surface_t* image = read_frame(w, &scale);
  const std::uint64_t print = image ? frame_print(image) : 0;
  if (image) cairo_surface_destroy(image);
  return print;
}

// Lets a held window draw again once its web view has the page's frame at
// the window's size (the frame can reach the web view a little after the
// page's word), looking again shortly while it has nothing yet.
void release_when_drawn(GtkShell::Window& w) {
  w.hold_look = 0;
  if (!w.holding_frame) return;
  if (print_now(w) != 0) {
    release_frame(w);
    return;
  }
  w.hold_look = g_timeout_add(kNewFrameLookMs, +[](gpointer data) -> gboolean {
    release_when_drawn(*static_cast<GtkShell::Window*>(data));
    return G_SOURCE_REMOVE;
  }, &w);
}

// Makes the frame the X window's background (a server pixmap), so that the
// first frame the map shows is this one rather than what lay under it, or
// black; and cuts the window to it where it must be.
void frame_as_ground(GtkShell::Window& w, cairo_surface_t* image, int scale) {
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  if (w.cut_to_page) cut_to_frame(w, image, scale);
  const int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
  const ::Window xid = GDK_WINDOW_XID(gdk);
  GdkVisual* visual = gdk_window_get_visual(gdk);
  Visual* xvisual = gdk_x11_visual_get_xvisual(visual);
  const int depth = gdk_visual_get_depth(visual);
  const Pixmap pixmap = XCreatePixmap(dpy, xid, static_cast<unsigned>(width), static_cast<unsigned>(height),
                                      static_cast<unsigned>(depth));
  if ((depth == 24 || depth == 32) && xvisual->red_mask == 0xff0000 && xvisual->green_mask == 0xff00 &&
      xvisual->blue_mask == 0xff) {
    // The frame's pixels are already the server's: sent as they are, in
    // requests that wait for no answer (cairo's own upload may wait on a
    // shared-memory segment of a new size), of 1 MiB at most, so the server
    // never needs a request buffer of the frame's size (fresh memory).
    cairo_surface_flush(image);
    const int stride = cairo_image_surface_get_stride(image);
    const int rows = std::max(1, (1 << 20) / stride);
    const GC gc = XCreateGC(dpy, pixmap, 0, nullptr);
    for (int top = 0; top < height; top += rows) {
      const int strip = std::min(rows, height - top);
      XImage* pixels = XCreateImage(dpy, xvisual, static_cast<unsigned>(depth), ZPixmap, 0,
                                    reinterpret_cast<char*>(cairo_image_surface_get_data(image)) +
                                        static_cast<std::size_t>(top) * stride,
                                    static_cast<unsigned>(width), static_cast<unsigned>(strip), 32, stride);
      XPutImage(dpy, pixmap, gc, pixels, 0, 0, 0, top, static_cast<unsigned>(width), static_cast<unsigned>(strip));
      pixels->data = nullptr;  // cairo's
      XDestroyImage(pixels);
    }
    XFreeGC(dpy, gc);
  } else {
    cairo_surface_t* frame = cairo_xlib_surface_create(dpy, pixmap, xvisual, width, height);
    cairo_t* cr = cairo_create(frame);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_surface_set_device_scale(image, 1, 1);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_surface_set_device_scale(image, scale, scale);
    cairo_destroy(cr);
    cairo_surface_flush(frame);
    cairo_surface_destroy(frame);
  }
  XSetWindowBackgroundPixmap(dpy, xid, pixmap);
  XFreePixmap(dpy, pixmap);  // the server keeps it while it is the background
  w.frame_as_ground = true;
}

}  // namespace

void GtkShell::reveal(Window& w, DeferredShow how) {
  trace_stage(w.paint_timer ? "map-asked" : "map-asked-at-deadline");
  stop_paint_wait(w);
  w.off_screen = false;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (how != DeferredShow::Nothing) {
    w.shape_until = g_get_monotonic_time() + kShapeSettleUs;
    int scale = 1;
    if (cairo_surface_t* image = read_frame(w, &scale)) {
      frame_as_ground(w, image, scale);
      cairo_surface_destroy(image);
      trace_stage("map-ground-set");
    }
  }
  if (gdk && GDK_IS_X11_WINDOW(gdk) && w.asked_position) {
    // GTK thinks the window shown, so its moves off the screen carry no
    // user position: the window manager would place it by itself at the map
    // (a large window pushed back onto the monitor it was made on).
    Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
    XSizeHints hints{};
    long supplied = 0;
    XGetWMNormalHints(dpy, GDK_WINDOW_XID(gdk), &hints, &supplied);
    const int scale = gdk_window_get_scale_factor(gdk);
    hints.flags |= USPosition | PPosition;
    hints.x = w.asked_position->first * scale;
    hints.y = w.asked_position->second * scale;
    XSetWMNormalHints(dpy, GDK_WINDOW_XID(gdk), &hints);
    XMoveWindow(dpy, GDK_WINDOW_XID(gdk), hints.x, hints.y);
  }
  if (w.clock_running_off_screen) {
    w.clock_running_off_screen = false;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_freeze_toplevel_updates_libgtk_only(gdk);
    G_GNUC_END_IGNORE_DEPRECATIONS
  }
  if (w.holder && w.view && how != DeferredShow::Nothing && !w.holding_frame && gdk) {
    // The frame on the screen is the one drawn while the page was held
    // taller; the page now takes the window's size, and draws again.
    gdk_window_freeze_updates(gdk);
    w.holding_frame = true;
    w.hold_timer = g_timeout_add(kFrameHoldMs, +[](gpointer data) -> gboolean {
      auto* win = static_cast<Window*>(data);
      win->hold_timer = 0;
      release_frame(*win);
      return G_SOURCE_REMOVE;
    }, &w);
    size_view(w);
  }
  switch (how) {
    case DeferredShow::Nothing: return;
    case DeferredShow::ShowInactive:
      gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
      gdk_window_show(gdk);
      gtk_window_set_focus_on_map(GTK_WINDOW(w.window), w.focus_on_show);
      return;
    case DeferredShow::Show: gdk_window_show(gdk); return;
    case DeferredShow::Present:
      // Shown as far as GTK knows: this maps the X window and asks for the focus.
      gtk_window_present_with_time(GTK_WINDOW(w.window), gtk_get_current_event_time());
      trace_stage("map-presented");
      return;
  }
}

void GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (w && w->off_screen) {
    reveal(*w, std::max(w->after_paint, DeferredShow::Show));
    return;
  }
  if (w && page_wanted(*w, DeferredShow::Show)) gtk_widget_show(w->window);
}

void GtkShell::show_inactive(std::string_view label) {
  Window* w = find(label);
  if (w && w->off_screen) {
    reveal(*w, std::max(w->after_paint, DeferredShow::ShowInactive));
    return;
  }
  if (w && page_wanted(*w, DeferredShow::ShowInactive)) map_inactive(w->window, w->focus_on_show);
}

void GtkShell::show_when_painted(std::string_view label, std::chrono::milliseconds wait) {
  Window* w = find(label);
  if (!w) return;
  // Only a page that goes on drawing while hidden can say when it has drawn.
  if (!w->off_screen || !w->page_ready) {
    show(label);
    return;
  }
  w->after_paint = std::max(w->after_paint, DeferredShow::Show);
  if (w->paint_timer) return;
  w->paint_timer = g_timeout_add(static_cast<guint>(std::max<std::int64_t>(0, wait.count())), +[](gpointer data) -> gboolean {
    auto* win = static_cast<Window*>(data);
    win->paint_timer = 0;
    win->shell->reveal(*win, win->after_paint);
    return G_SOURCE_REMOVE;
  }, w);
}

void GtkShell::painted(std::string_view label) {
  Window* w = find(label);
  if (w && w->holding_frame && w->view && gtk_widget_get_allocated_width(GTK_WIDGET(w->view)) == w->asked_width &&
      gtk_widget_get_allocated_height(GTK_WIDGET(w->view)) == w->asked_height && !w->hold_look)
    release_when_drawn(*w);
  if (!w || w->after_paint == DeferredShow::Nothing) return;
  trace_stage("page-painted");
  // A size asked that the web view has not taken yet: the page draws again
  // at that size and says so once more. A page held taller than its window
  // (a least height) has drawn all the window shows once the window itself
  // has the size asked, which its configure looks at again.
  GtkWidget* content = w->view ? GTK_WIDGET(w->view) : w->window;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const int page_height = gtk_widget_get_allocated_height(content);
  const bool page_holds = gtk_widget_get_allocated_width(content) == w->asked_width &&
                          (w->holder ? page_height >= w->asked_height : page_height == w->asked_height);
  const bool window_sized = !w->holder || (gdk && gdk_window_get_width(gdk) == w->asked_width &&
                                           gdk_window_get_height(gdk) == w->asked_height);
  if (w->asked_width > 0 && !(page_holds && window_sized)) {
    trace_stage("page-painted-other-size");
    w->word_before_size = w->holder && page_holds;
    return;
  }
  if (w->frame_check) return;  // already looking
  w->frame_check_until = g_get_monotonic_time() + kNewFrameWaitUs;
  reveal_when_new(*w);
}

void GtkShell::reveal_when_new(Window& w) {
  w.frame_check = 0;
  const std::uint64_t print = print_now(w);
  // Nothing drawn yet: look again shortly, until the show's own deadline.
  // Still the frame it left the screen with: the same, for a short while only
  // (the same text shown again looks the same).
  if (print == 0 || (print == w.left_frame && g_get_monotonic_time() < w.frame_check_until)) {
    trace_stage(print == 0 ? "frame-empty" : "frame-old");
    w.frame_check = g_timeout_add(kNewFrameLookMs, +[](gpointer data) -> gboolean {
      auto* win = static_cast<Window*>(data);
      win->shell->reveal_when_new(*win);
      return G_SOURCE_REMOVE;
    }, &w);
    return;
  }
  reveal(w, w.after_paint);
}

void GtkShell::set_backdrop(std::string_view label, Backdrop picture) {
  Window* w = find(label);
  if (!w || !w->backdrop) return;
  if (w->backdrop_image) cairo_surface_destroy(w->backdrop_image);
  w->backdrop_image = nullptr;
  const std::size_t stride = std::size_t{picture.width} * 4;
  if (picture.pixels && picture.width > 0 && picture.height > 0 && picture.width <= INT32_MAX / 4 &&
      picture.height <= INT32_MAX && picture.pixels->size() == stride * picture.height &&
      static_cast<int>(stride) == cairo_format_stride_for_width(CAIRO_FORMAT_RGB24, static_cast<int>(picture.width))) {
    // The pixels as they are held: cairo's RGB24 is the same layout, its
    // fourth byte unused.
    auto* keep = new std::shared_ptr<const std::vector<std::uint8_t>>(picture.pixels);
    cairo_surface_t* image = cairo_image_surface_create_for_data(
        const_cast<unsigned char*>(picture.pixels->data()), CAIRO_FORMAT_RGB24, static_cast<int>(picture.width),
        static_cast<int>(picture.height), static_cast<int>(stride));
    static cairo_user_data_key_t held;
    if (cairo_surface_set_user_data(image, &held, keep, [](void* data) {
          delete static_cast<std::shared_ptr<const std::vector<std::uint8_t>>*>(data);
        }) != CAIRO_STATUS_SUCCESS) {
      delete keep;
      cairo_surface_destroy(image);
      image = nullptr;
    }
    w->backdrop_image = image;
  }
  gtk_widget_queue_draw(w->window);
}

void GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  // A show still waiting for its page is called off too.
  w->deferred = DeferredShow::Nothing;
  stop_paint_wait(*w);
  if (w->kept_painted && gtk_widget_get_mapped(w->window)) {
    // Off the screen only: GTK and the page go on as if shown.
    if (!w->off_screen) {
      w->left_frame = print_now(*w);
      release_frame(*w);
      gdk_window_hide(gtk_widget_get_window(w->window));
    }
    w->off_screen = true;
    size_view(*w);
    return;
  }
  gtk_widget_hide(w->window);
  if (w->drop_page_after_ms < 0 || !w->view || w->drop_timer) return;
  w->drop_timer = g_timeout_add(static_cast<guint>(w->drop_page_after_ms), +[](gpointer data) -> gboolean {
    auto* win = static_cast<Window*>(data);
    win->drop_timer = 0;
    win->shell->drop_page(*win);
    return G_SOURCE_REMOVE;
  }, w);
}

bool GtkShell::focus(std::string_view label) {
  // The window manager decides later; nothing here can tell a refusal.
  run_on_main([this, label = std::string(label)] {
    Window* w = find(label);
    if (!w || !w->focus_on_show) return;
    if (w->after_paint != DeferredShow::Nothing) {
      w->after_paint = DeferredShow::Present;  // given once it is drawn
      return;
    }
    if (w->off_screen) {
      reveal(*w, DeferredShow::Present);
      return;
    }
    if (page_wanted(*w, DeferredShow::Present))
      gtk_window_present_with_time(GTK_WINDOW(w->window), gtk_get_current_event_time());
  });
  return true;
}

// GTK takes positions and sizes in its own units: physical pixels divided by
// the window's (whole-number) scale factor.
void GtkShell::set_position(std::string_view label, std::int32_t x, std::int32_t y) {
  run_on_main([this, label = std::string(label), x, y] {
    Window* w = find(label);
    if (!w) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    w->asked_position = std::pair{x / scale, y / scale};
    gtk_window_move(GTK_WINDOW(w->window), x / scale, y / scale);
  });
}

void GtkShell::set_size(std::string_view label, std::int32_t width, std::int32_t height) {
  run_on_main([this, label = std::string(label), width, height] {
    Window* w = find(label);
    if (!w) return;
    const int scale = std::max(1, gtk_widget_get_scale_factor(w->window));
    // GTK wants at least one unit each way.
    const int units_wide = std::max(1, width / scale);
    const int units_high = std::max(1, height / scale);
    // A window the user cannot resize still has the size last asked: asked
    // again it would only cost a configure, and the web view a new layout.
    if (!w->resizable && units_wide == w->asked_width && units_high == w->asked_height) return;
    if (stage_trace_on()) trace_stage(("set-size-" + std::to_string(units_wide) + "x" + std::to_string(units_high)).c_str());
    w->asked_width = units_wide;
    w->asked_height = units_high;
    w->shape_until = g_get_monotonic_time() + kShapeSettleUs;
    if (!w->resizable) hold_size(GTK_WINDOW(w->window), units_wide, units_high);
    size_view(*w);
    w->layout_pending = true;
    gtk_window_resize(GTK_WINDOW(w->window), units_wide, units_high);
  });
}

std::optional<std::uint64_t> GtkShell::native_handle(std::string_view label) const {
  std::lock_guard lock(handles_lock_);
  auto it = handles_.find(label);
  if (it == handles_.end()) return std::nullopt;
  return it->second;
}

void GtkShell::run_on_main(std::function<void()> job) { corvanth::run_on_main(std::move(job)); }

bool GtkShell::is_visible(std::string_view label) const {
  Window* w = find(label);
  return w && gtk_widget_get_visible(w->window) && !w->off_screen;
}

// GDK works in logical pixels; the scale turns them into the physical ones
// the core places windows by.
std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const int scale = gtk_widget_get_scale_factor(w->window);
  // Off the screen a window has no frame: its size is the one GTK holds.
  if (gdk && gtk_widget_get_visible(w->window) && !w->off_screen) {
    GdkRectangle frame;
    gdk_window_get_frame_extents(gdk, &frame);
    return std::pair{frame.width * scale, frame.height * scale};
  }
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  return std::pair{width * scale, height * scale};
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::outer_position(std::string_view label) const {
  Window* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(w->window);
  // Off the screen it has no frame, and is where it was last put.
  if (w->off_screen && w->asked_position) return std::pair{w->asked_position->first * scale, w->asked_position->second * scale};
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return std::pair{frame.x * scale, frame.y * scale};
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::inner_position(std::string_view label) const {
  Window* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(w->window);
  if (w->off_screen && w->asked_position) return std::pair{w->asked_position->first * scale, w->asked_position->second * scale};
  int x = 0, y = 0;
  gdk_window_get_origin(gdk, &x, &y);
  return std::pair{x * scale, y * scale};
}

std::optional<double> GtkShell::scale_factor(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

void GtkShell::begin_move_drag(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  GdkDisplay* display = gtk_widget_get_display(w->window);
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return;
  int x = 0, y = 0;
  gdk_device_get_position(pointer, nullptr, &x, &y);
  gtk_window_begin_move_drag(GTK_WINDOW(w->window), 1, x, y, gtk_get_current_event_time());
}

namespace {

// Whether every pixel of the unit at (x, y) (`scale` pixels each way) is
// mostly opaque.
bool unit_opaque(const unsigned char* data, int stride, int x, int y, int scale) {
  for (int dy = 0; dy < scale; ++dy) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::size_t>(y * scale + dy) * stride);
    for (int dx = 0; dx < scale; ++dx)
      if ((row[x * scale + dx] >> 24) < 0x80) return false;
  }
  return true;
}

// The part of a frame (an ARGB image of the window, `scale` pixels a unit)
// that is mostly opaque, in GDK units: a unit counts when all its pixels
// are. Half see-through pixels (a shadow, the edge of a rounded corner) stay
// out, and at scale 2 no clear pixel of a unit on a rounded edge is kept
// inside the outline, where it would show black.
cairo_region_t* opaque_part(cairo_surface_t* frame, int scale) {
  cairo_surface_flush(frame);
  const unsigned char* data = cairo_image_surface_get_data(frame);
  const int stride = cairo_image_surface_get_stride(frame);
  const int units_wide = cairo_image_surface_get_width(frame) / scale;
  const int units_high = cairo_image_surface_get_height(frame) / scale;
  cairo_region_t* region = cairo_region_create();
  for (int y = 0; y < units_high; ++y) {
    int start = -1;
    for (int x = 0; x <= units_wide; ++x) {
      const bool opaque = x < units_wide && unit_opaque(data, stride, x, y, scale);
      if (opaque && start < 0) start = x;
      if (!opaque && start >= 0) {
        const cairo_rectangle_int_t run{start, y, x - start, 1};
        cairo_region_union_rectangle(region, &run);
        start = -1;
      }
    }
  }
  return region;
}

// Cuts the window to `region` (GDK units; none: uncut). GDK hands a new
// outline to the server only when it next draws the window, and a withdrawn
// window's only once it is mapped: a card that shrank and draws nothing more
// would keep its old outline, black below it, and a window would map with
// its last show's. The server is told at once as well.
void set_outline(GtkShell::Window& w, cairo_region_t* region, int scale) {
  gtk_widget_shape_combine_region(w.window, region);
  gtk_widget_input_shape_combine_region(w.window, region);
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
  if (!region) {
    for (const int kind : {ShapeBounding, ShapeInput}) XShapeCombineMask(dpy, GDK_WINDOW_XID(gdk), kind, 0, 0, None, ShapeSet);
    return;
  }
  const int n = cairo_region_num_rectangles(region);
  std::vector<XRectangle> rects(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    cairo_rectangle_int_t r;
    cairo_region_get_rectangle(region, i, &r);
    rects[static_cast<std::size_t>(i)] = XRectangle{static_cast<short>(r.x * scale), static_cast<short>(r.y * scale),
                                                    static_cast<unsigned short>(r.width * scale),
                                                    static_cast<unsigned short>(r.height * scale)};
  }
  for (const int kind : {ShapeBounding, ShapeInput})
    XShapeCombineRectangles(dpy, GDK_WINDOW_XID(gdk), kind, 0, 0, rects.data(), n, ShapeSet, YXBanded);
}

// One pixel of the window's margin: what a window shows before its page has
// drawn anything (rather than a black window). Cut to nothing, the window
// would count as fully covered, and the web view would stop drawing.
void cut_to_dot(GtkShell::Window& w, int scale) {
  const cairo_rectangle_int_t dot{0, 0, 1, 1};
  cairo_region_t* least = cairo_region_create_rectangle(&dot);
  set_outline(w, least, scale);
  cairo_region_destroy(least);
}

// Looks at the window's frames again shortly while they settle: a window cut
// to next to nothing gets no exposures, so no draws to look after, and a
// frame GTK could not draw yet (a layout pending) is looked at once it can.
void look_again_soon(GtkShell::Window& w) {
  if (w.shape_poll || g_get_monotonic_time() >= w.shape_until) return;
  w.shape_poll = g_timeout_add(kShapeLookMs, +[](gpointer data) -> gboolean {
    auto* win = static_cast<GtkShell::Window*>(data);
    win->shape_poll = 0;
    reshape_soon(*win);
    return G_SOURCE_REMOVE;
  }, &w);
}

// The outline is the opaque part of the frame drawn last, whether the card
// grew or shrank: what the window shows is that frame, and whatever of it is
// clear would show black. (A frame the web view has not finished redrawing
// after a new size is followed by the one it finishes, read in turn.)
void cut_to_frame(GtkShell::Window& w, cairo_surface_t* frame, int scale) {
  cairo_region_t* region = opaque_part(frame, scale);
  // A page that has drawn nothing yet keeps the outline it had. With none
  // yet, the window shows one pixel of its margin until the page draws, for
  // the settling time at most: a page that never draws still shows.
  if (cairo_region_is_empty(region)) {
    cairo_region_destroy(region);
    if (w.outline) return;
    if (g_get_monotonic_time() < w.shape_until) {
      cut_to_dot(w, scale);
      look_again_soon(w);
    } else {
      set_outline(w, nullptr, scale);
    }
    return;
  }
  if (w.outline && cairo_region_equal(w.outline, region)) {
    cairo_region_destroy(region);
    return;
  }
  if (w.outline) cairo_region_destroy(w.outline);
  w.outline = region;
  set_outline(w, region, scale);
}

// Reads the outline again from the window as its web view has drawn it, once
// the main loop is idle (frames drawn together are read once).
void reshape_soon(GtkShell::Window& w) {
  if (!w.cut_to_page || w.shape_idle) return;
  w.shape_idle = g_idle_add_full(G_PRIORITY_DEFAULT_IDLE, +[](gpointer data) -> gboolean {
    auto* win = static_cast<GtkShell::Window*>(data);
    win->shape_idle = 0;
    // A window never shown has never been laid out and cannot be drawn (GTK
    // refuses, with a critical on standard error); its first frames after a
    // show cut it, as the frames after a new size's layout cut a resized one.
    if (!win->cut_to_page || !gtk_widget_get_visible(win->window)) return G_SOURCE_REMOVE;
    int scale = 1;
    cairo_surface_t* image = read_frame(*win, &scale);
    if (!image) {
      look_again_soon(*win);
      return G_SOURCE_REMOVE;
    }
    cut_to_frame(*win, image, scale);
    cairo_surface_destroy(image);
    return G_SOURCE_REMOVE;
  }, &w, nullptr);
}

void apply_surface(GtkShell::Window& w) {
  if (!w.view) return;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  // Clear under the page either way: without a compositor the clear margins
  // are cut away.
  GdkRGBA ground{0, 0, 0, 0};
  webkit_web_view_set_background_color(w.view, &ground);
  w.cut_to_page = !composited;
  if (composited) {
    if (w.outline) cairo_region_destroy(w.outline);
    w.outline = nullptr;
    set_outline(w, nullptr, 1);
  } else {
    w.shape_until = g_get_monotonic_time() + kShapeSettleUs;
    reshape_soon(w);
  }
  const std::string script = std::string("document.documentElement&&document.documentElement.toggleAttribute("
                                         "\"data-opaque\",") + (composited ? "false" : "true") + ");";
  webkit_web_view_evaluate_javascript(w.view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace

namespace {

// The activity lines a page whose web view may go is handed again: as many as its list shows.
constexpr std::size_t kActivityLinesKept = 40;

// The line with `at`, when it came (milliseconds since 1970), so that a page
// made later shows the time it happened rather than the time it arrived.
std::string stamped_activity(std::string payload) {
  Json line = Json::parse(payload, nullptr, false);
  if (!line.is_object()) return payload;
  line["at"] = g_get_real_time() / 1000;
  return line.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

void GtkShell::emit_to(std::string_view label, std::string_view event, std::string payload_json) {
  run_on_main([this, label = std::string(label), event = std::string(event), payload = std::move(payload_json)]() mutable {
    Window* w = find(label);
    if (!w) return;
    if (w->drop_page_after_ms >= 0 && event == kActivityEvent) {
      payload = stamped_activity(std::move(payload));
      w->activity.push_back(payload);
      if (w->activity.size() > kActivityLinesKept) w->activity.pop_front();
      if (w->page_ready) deliver_event(w->view, event, payload);
      return;
    }
    if (!w->page_ready && !(w->bridge_spoke && PendingEvents::answers_the_page(event))) {
      w->pending.keep(event, std::move(payload));
      return;
    }
    deliver_event(w->view, event, payload);
  });
}

namespace {

// The programs we start for the person write nowhere near our terminal.
int null_device() {
  static const int fd = open("/dev/null", O_RDWR | O_CLOEXEC);
  return fd;
}

// Opens the address with GIO's program for its scheme, started in a session
// of its own: Ctrl+C in the terminal Corvanth runs in, or Corvanth's end,
// never reaches the user's browser.
bool launch_with_gio(const std::string& uri, GError** error) {
  gchar* scheme = g_uri_parse_scheme(uri.c_str());
  GAppInfo* app = scheme ? g_app_info_get_default_for_uri_scheme(scheme) : nullptr;
  g_free(scheme);
  GAppLaunchContext* context = launch_context();
  if (!app || !G_IS_DESKTOP_APP_INFO(app)) {
    if (app) g_object_unref(app);
    const bool launched = g_app_info_launch_default_for_uri(uri.c_str(), context, error);
    g_object_unref(context);
    return launched;
  }
  GList uris{const_cast<char*>(uri.c_str()), nullptr, nullptr};
  const int quiet = null_device();
  const bool launched = g_desktop_app_info_launch_uris_as_manager_with_fds(
      G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH, +[](gpointer) { setsid(); }, nullptr, nullptr,
      nullptr, quiet, quiet, quiet, error);
  g_object_unref(context);
  g_object_unref(app);
  return launched;
}

// A command that fails within this long did not open the address; one still
// running then (xdg-open waits for a browser it starts itself) did.
constexpr guint kOpenerVerdictMs = 5000;

// One address on its way out: the commands still to try after GIO, in turn.
struct Opening {
  std::string uri;
  std::deque<std::vector<std::string>> commands;
  std::string reason;
  std::function<void(std::string)> failed;
};

// One command started: held by its child watch and its verdict timer.
struct Attempt {
  std::shared_ptr<Opening> opening;
  bool decided = false;
  int holders = 2;
};

void release(Attempt* attempt) {
  if (--attempt->holders == 0) delete attempt;
}

// xdg-open, then each command of $BROWSER (a list split by ':', where "%s"
// stands for the address; without it the address comes last).
std::deque<std::vector<std::string>> fallback_commands(const std::string& uri) {
  std::deque<std::vector<std::string>> commands{{"xdg-open", uri}};
  const char* browser = g_getenv("BROWSER");
  if (!browser) return commands;
  gchar** entries = g_strsplit(browser, ":", 16);
  for (gchar** entry = entries; *entry; ++entry) {
    gint argc = 0;
    gchar** argv = nullptr;
    if (!g_shell_parse_argv(*entry, &argc, &argv, nullptr)) continue;
    std::vector<std::string> command;
    bool placed = false;
    for (gint i = 0; i < argc; ++i) {
      std::string word = argv[i];
      if (const auto at = word.find("%s"); at != std::string::npos) {
        word.replace(at, 2, uri);
        placed = true;
      }
      command.push_back(std::move(word));
    }
    g_strfreev(argv);
    if (!placed) command.push_back(uri);
    commands.push_back(std::move(command));
  }
  g_strfreev(entries);
  return commands;
}

void try_next(const std::shared_ptr<Opening>& opening);

void opener_ended(GPid pid, gint status, gpointer data) {
  g_spawn_close_pid(pid);
  auto* attempt = static_cast<Attempt*>(data);
  if (!attempt->decided) {
    attempt->decided = true;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      Opening& opening = *attempt->opening;
      opening.reason = opening.commands.front().front() + " could not open it";
      opening.commands.pop_front();
      try_next(attempt->opening);
    }
  }
  release(attempt);
}

void try_next(const std::shared_ptr<Opening>& opening) {
  while (!opening->commands.empty()) {
    const std::vector<std::string>& command = opening->commands.front();
    std::vector<gchar*> argv;
    for (const std::string& word : command) argv.push_back(const_cast<gchar*>(word.c_str()));
    argv.push_back(nullptr);
    gchar** environment = environment_for_programs();
    GPid pid = 0;
    GError* error = nullptr;
    const int quiet = null_device();
    const bool started = g_spawn_async_with_fds(
        nullptr, argv.data(), environment, static_cast<GSpawnFlags>(G_SPAWN_SEARCH_PATH | G_SPAWN_DO_NOT_REAP_CHILD),
        +[](gpointer) { setsid(); }, nullptr, &pid, quiet, quiet, quiet, &error);
    g_strfreev(environment);
    if (started) {
      auto* attempt = new Attempt{opening};
      g_child_watch_add(pid, opener_ended, attempt);
      g_timeout_add(kOpenerVerdictMs, +[](gpointer data) -> gboolean {
        auto* waited = static_cast<Attempt*>(data);
        waited->decided = true;
        release(waited);
        return G_SOURCE_REMOVE;
      }, attempt);
      return;
    }
    opening->reason = command.front() + ": " + (error ? error->message : "could not start");
    if (error) g_error_free(error);
    opening->commands.pop_front();
  }
  if (opening->failed) opening->failed(opening->reason);
}

}  // namespace

// Tried in turn until one opens the address: GIO's program for its scheme
// (none where the desktop keeps no MIME cache), xdg-open, then $BROWSER.
void GtkShell::open_url(std::string_view address, std::function<void(std::string reason)> failed) {
  std::string uri(address);
  run_on_main([uri, failed = std::move(failed)]() mutable {
    GError* error = nullptr;
    if (launch_with_gio(uri, &error)) return;
    std::string reason = error ? error->message : "no program opens this address";
    if (error) g_error_free(error);
    try_next(std::make_shared<Opening>(Opening{uri, fallback_commands(uri), "GIO: " + reason, std::move(failed)}));
  });
}

void GtkShell::quit() {
  run_on_main([] { gtk_main_quit(); });
}

void GtkShell::on_web_process_failed(std::function<void(std::string label, os::ProcessFailure failure)> handler) {
  web_process_failed_ = std::move(handler);
}

void GtkShell::on_web_process_recovered(std::function<void(std::string label)> handler) {
  web_process_recovered_ = std::move(handler);
}

void GtkShell::watch_web_process(Window& win) {
  g_signal_connect(win.view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* failed = static_cast<Window*>(data);
                     failed->shell->web_process_ended(*failed, reason);
                   }),
                   &win);
  g_signal_connect(win.view, "notify::is-web-process-responsive",
                   G_CALLBACK(+[](GObject*, GParamSpec*, gpointer data) {
                     auto* changed = static_cast<Window*>(data);
                     changed->shell->web_process_answering_changed(*changed);
                   }),
                   &win);
}

bool GtkShell::every_page_answers() const {
  for (const auto& [label, each] : windows_)
    if (each->view && !webkit_web_view_get_is_web_process_responsive(each->view)) return false;
  return true;
}

void GtkShell::web_process_ended(Window& win, int reason) {
  win.page_ready = false;  // until it has loaded again
  // A process that ends while it hangs has not recovered: nothing to tell.
  if (hung_label_ && every_page_answers()) hung_label_.reset();
  if (web_process_failed_)
    web_process_failed_(win.label, process_failure_of(static_cast<WebKitWebProcessTerminationReason>(reason)));
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  // No window the desktop cannot close is left over a dead page: a frameless
  // one hides (its owner hears a close request, as for the desktop's close)
  // and shows its page, loaded again, at its next show.
  if (gtk_widget_get_visible(win.window) && !gtk_window_get_decorated(GTK_WINDOW(win.window))) {
    if (win.handler) win.handler(WindowEvent::CloseRequested);
    if (gtk_widget_get_visible(win.window)) hide(win.label);
  }
  const gint64 now = g_get_monotonic_time();
  if (win.reloaded_at_us != 0 && now - win.reloaded_at_us > kReloadCountResetUs) win.reloads_after_failure = 0;
  if (win.reloads_after_failure >= kMostReloadsAfterFailure) return;
  ++win.reloads_after_failure;
  win.reloaded_at_us = now;
  webkit_web_view_reload(win.view);
}

void GtkShell::web_process_answering_changed(Window& win) {
  if (!webkit_web_view_get_is_web_process_responsive(win.view)) {
    // The pages share one process: its hang is told once, by the first
    // window that noticed, until every page answers again. A page that has
    // not loaded (its process just ended and is starting again) has not hung.
    if (hung_label_ || !win.page_ready) return;
    hung_label_ = win.label;
    if (web_process_failed_) web_process_failed_(win.label, unresponsive_failure());
    return;
  }
  if (!hung_label_ || !every_page_answers()) return;
  const std::string label = std::move(*hung_label_);
  hung_label_.reset();
  if (web_process_recovered_) web_process_recovered_(label);
}

void GtkShell::run() { gtk_main(); }

}  // namespace corvanth
