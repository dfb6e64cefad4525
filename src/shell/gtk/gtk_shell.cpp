#include "shell/gtk/gtk_shell.h"

#include <algorithm>

#include <gtk/gtk.h>
#include <gdk/gdkx.h>
#include <gio/gdesktopappinfo.h>
#include <unistd.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <deque>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "bridge/pending_events.h"
#include "bridge/redact.h"
#include "bridge/request.h"
#include "shell/page_table.h"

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
  // The page has loaded, so its bridge and listeners are in place; until
  // then (and while it loads again) events wait here.
  bool page_ready = false;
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
};

namespace {

constexpr const char* kActivityEvent = "activity";

// The thread GTK runs on: the one the shell is made on.
std::atomic<std::thread::id> gtk_thread;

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

// Without a compositor an RGBA window shows black wherever it is clear, so a
// transparent window then draws opaque: the web view paints a solid ground and
// the page, told by `data-opaque` on its root, lets its card fill the window.
void apply_surface(GtkShell::Window& w);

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
    run_on_main([reply, context, text = std::move(text)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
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
};

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                           gpointer data) {
  auto* target = static_cast<MessageTarget*>(data);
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
void deliver_event(WebKitWebView* view, std::string_view event, std::string_view payload_json) {
  const std::string script = "window.__corvanthEmit && window.__corvanthEmit(" + Json(std::string(event)).dump() + "," +
                             std::string(payload_json) + ");";
  webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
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
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: failure.reason = os::kReasonCrashed; break;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: failure.reason = os::kReasonOutOfMemory; break;
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: failure.reason = os::kReasonTerminated; break;
  }
  return failure;
}

// A page whose process failed is loaded again, a few times per window at
// most, so that a page which brings its process down as it loads cannot keep
// restarting it for ever.
constexpr int kMostReloadsAfterFailure = 3;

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

constexpr const char* kSoftwarePainting = "WEBKIT_DISABLE_COMPOSITING_MODE";
constexpr const char* kNoPressureMonitor = "WEBKIT_DISABLE_MEMORY_PRESSURE_MONITOR";
// Set by us, not by the user: the programs we start do not inherit them.
bool software_painting_ours = false;
bool no_pressure_monitor_ours = false;

// What the programs we start get: our own environment, less our own settings.
GAppLaunchContext* launch_context() {
  GAppLaunchContext* context = g_app_launch_context_new();
  if (software_painting_ours) g_app_launch_context_unsetenv(context, kSoftwarePainting);
  if (no_pressure_monitor_ours) g_app_launch_context_unsetenv(context, kNoPressureMonitor);
  return context;
}

}  // namespace

void GtkShell::prepare_environment() {
  // Our pages are small and mostly still: painted in software they cost a
  // fraction of the memory, since every view with composited layers keeps
  // its own GL surfaces and tiles (about 20 MiB PSS each, hidden or not).
  // Process-wide and before the first view: the per-view policy setting
  // crashes the shared web process at start here. A value the user set wins;
  // the programs we open addresses with do not inherit ours.
  if (!g_getenv(kSoftwarePainting)) {
    g_setenv(kSoftwarePainting, "1", TRUE);
    software_painting_ours = true;
  }
  // WebKit's memory pressure monitor wakes a thread of ours every second or
  // two to read the system's memory figures, most of an idle tray program's
  // processor time; our few small pages gain next to nothing from it.
  if (!g_getenv(kNoPressureMonitor)) {
    g_setenv(kNoPressureMonitor, "1", TRUE);
    no_pressure_monitor_ours = true;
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
  auto* target = new MessageTarget{&messages_, win.label};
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
  gtk_container_add(GTK_CONTAINER(win.window), GTK_WIDGET(view));

  Window* raw = &win;
  // Events wait until the page has loaded (and again while it reloads),
  // then go to it in the order they were sent.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView* loading, WebKitLoadEvent event, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     if (event == WEBKIT_LOAD_STARTED) {
                       win->page_ready = false;
                     } else if (event == WEBKIT_LOAD_FINISHED) {
                       win->page_ready = true;
                       for (const std::string& line : win->activity) deliver_event(loading, kActivityEvent, line);
                       for (const auto& [name, payload] : win->pending.take()) deliver_event(loading, name, payload);
                       win->shell->run_deferred_show(*win);
                     }
                   }),
                   raw);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), raw);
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
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView* failed_view, WebKitWebProcessTerminationReason reason, gpointer data) {
                     auto* win = static_cast<Window*>(data);
                     win->page_ready = false;  // until it has loaded again
                     if (win->shell->web_process_failed_)
                       win->shell->web_process_failed_(win->label, process_failure_of(reason));
                     if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API &&
                         win->reloads_after_failure < kMostReloadsAfterFailure) {
                       ++win->reloads_after_failure;
                       webkit_web_view_reload(failed_view);
                     }
                   }),
                   raw);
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

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!window) return "GTK could not make the window " + spec.label;
  w->window = window;
  gtk_window_set_title(GTK_WINDOW(window), spec.title.c_str());
  gtk_window_set_role(GTK_WINDOW(window), spec.label.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), spec.width, spec.height);
  if (!spec.resizable) gtk_widget_set_size_request(window, spec.width, spec.height);
  if (spec.min_width > 0 || spec.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = spec.min_width;
    hints.min_height = spec.min_height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(GTK_WINDOW(window), spec.resizable);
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
  make_view(*raw);
  g_signal_connect(window, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (win->handler) win->handler(WindowEvent::CloseRequested);
                     return TRUE;  // the program hides its windows; it never closes them
                   }),
                   raw);
  g_signal_connect(window, "focus-in-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) -> gboolean {
                     auto* win = static_cast<Window*>(data);
                     if (win->handler) win->handler(WindowEvent::FocusGained);
                     return FALSE;
                   }),
                   raw);
  if (spec.visible)
    gtk_widget_show(window);
  else
    gtk_widget_realize(window);  // exists, unmapped, so a later show is quick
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
  if (w.view && w.deferred == DeferredShow::Nothing) return true;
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

void GtkShell::show(std::string_view label) {
  Window* w = find(label);
  if (w && page_wanted(*w, DeferredShow::Show)) gtk_widget_show(w->window);
}

void GtkShell::show_inactive(std::string_view label) {
  Window* w = find(label);
  if (w && page_wanted(*w, DeferredShow::ShowInactive)) map_inactive(w->window, w->focus_on_show);
}

void GtkShell::hide(std::string_view label) {
  Window* w = find(label);
  if (!w) return;
  // A show still waiting for its page is called off too.
  w->deferred = DeferredShow::Nothing;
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
    // A window that the user may not resize holds its size by request.
    if (!w->resizable) gtk_widget_set_size_request(w->window, units_wide, units_high);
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
  return w && gtk_widget_get_visible(w->window);
}

// GDK works in logical pixels; the scale turns them into the physical ones
// the core places windows by.
std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::outer_size(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  GdkWindow* gdk = gtk_widget_get_window(w->window);
  const int scale = gtk_widget_get_scale_factor(w->window);
  if (gdk && gtk_widget_get_visible(w->window)) {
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
  GdkRectangle frame;
  gdk_window_get_frame_extents(gdk, &frame);
  return std::pair{frame.x * scale, frame.y * scale};
}

std::optional<std::pair<std::int32_t, std::int32_t>> GtkShell::inner_position(std::string_view label) const {
  Window* w = find(label);
  GdkWindow* gdk = w ? gtk_widget_get_window(w->window) : nullptr;
  if (!gdk) return std::nullopt;
  const int scale = gtk_widget_get_scale_factor(w->window);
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

void apply_surface(GtkShell::Window& w) {
  if (!w.view) return;
  const bool composited = gdk_screen_is_composited(gtk_widget_get_screen(w.window));
  // Opaque white under the page until it paints its own ground.
  GdkRGBA ground = composited ? GdkRGBA{0, 0, 0, 0} : GdkRGBA{1, 1, 1, 1};
  webkit_web_view_set_background_color(w.view, &ground);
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
    if (!w->page_ready) {
      w->pending.keep(event, std::move(payload));
      return;
    }
    deliver_event(w->view, event, payload);
  });
}

namespace {

// Opens the address with the desktop's program for it, started in a session
// of its own: Ctrl+C in the terminal Corvanth runs in, or Corvanth's end,
// never reaches the user's browser.
bool launch_detached(const std::string& uri, GError** error) {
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
  const bool launched = g_desktop_app_info_launch_uris_as_manager(
      G_DESKTOP_APP_INFO(app), &uris, context, G_SPAWN_SEARCH_PATH, +[](gpointer) { setsid(); }, nullptr, nullptr,
      nullptr, error);
  g_object_unref(context);
  g_object_unref(app);
  return launched;
}

}  // namespace

void GtkShell::open_url(std::string_view address, std::function<void(std::string reason)> failed) {
  std::string uri(address);
  run_on_main([uri, failed = std::move(failed)] {
    GError* error = nullptr;
    if (launch_detached(uri, &error)) return;
    std::string reason = error ? error->message : "no program opens this address";
    if (error) g_error_free(error);
    if (failed) failed(std::move(reason));
  });
}

void GtkShell::quit() {
  run_on_main([] { gtk_main_quit(); });
}

void GtkShell::on_web_process_failed(std::function<void(std::string label, os::ProcessFailure failure)> handler) {
  web_process_failed_ = std::move(handler);
}

void GtkShell::run() { gtk_main(); }

}  // namespace corvanth
