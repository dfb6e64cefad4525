#include "os/x11/accessibility_atspi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>

#include <algorithm>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <cstdlib>
#include <unordered_map>
#include <utility>
#include <vector>

#include "os/foreground.h"
#include "os/thread_name.h"
#include "os/window_text.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"

namespace corvanth::os::x11 {

namespace {

using namespace std::chrono_literals;

// Each call into another application waits at most this long.
constexpr auto kCallTimeout = 400ms;
// Elements visited at most while looking for the focused one.
constexpr std::size_t kMaxWalk = 4000;
// Applications and frames looked at, and children taken from one element.
constexpr std::size_t kMaxApplications = 128;
constexpr std::size_t kMaxChildren = 512;
// A cell's or a name's text is cut to this many bytes.
constexpr std::size_t kMaxNameBytes = 64 * 1024;

// AT-SPI's numbers (atspi-constants.h), fixed by the protocol.
constexpr std::uint32_t kStateActive = 1;
constexpr std::uint32_t kStateEditable = 7;
constexpr std::uint32_t kStateFocused = 12;
constexpr std::uint32_t kStateSelected = 23;
constexpr std::uint32_t kStateShowing = 25;
constexpr std::uint32_t kStateManagesDescendants = 31;
constexpr std::uint32_t kRolePasswordText = 40;
constexpr std::uint32_t kRoleTableCell = 56;
constexpr std::uint32_t kRoleListItem = 32;
constexpr std::uint32_t kRoleParagraph = 73;
constexpr std::uint32_t kRoleHeading = 83;
constexpr std::uint32_t kRoleSection = 85;
// Embedded objects followed into a selected range: this deep, this many
// children asked in all.
constexpr int kMaxEmbeddedDepth = 8;
constexpr std::size_t kMaxEmbeddedVisits = 400;
constexpr std::uint32_t kRoleFrame = 23;
constexpr std::uint32_t kRoleDocumentWeb = 95;

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kTable = "org.a11y.atspi.Table";
constexpr const char* kDocument = "org.a11y.atspi.Document";
constexpr const char* kNullPath = "/org/a11y/atspi/null";
constexpr const char* kRegistry = "org.a11y.atspi.Registry";

struct Ref {
  std::string bus;
  std::string path;
};

// The text cut to at most `bytes` bytes, at a character's start.
std::string cut_utf8(const char* text, std::size_t bytes) {
  std::string out(text ? text : "");
  if (out.size() <= bytes) return out;
  std::size_t end = bytes;
  while (end > 0 && (static_cast<unsigned char>(out[end]) & 0xC0) == 0x80) --end;
  out.resize(end);
  return out;
}

struct VariantHolder {
  GVariant* value = nullptr;
  explicit VariantHolder(GVariant* v) : value(v) {}
  ~VariantHolder() {
    if (value) g_variant_unref(value);
  }
  VariantHolder(VariantHolder&& other) noexcept : value(std::exchange(other.value, nullptr)) {}
  VariantHolder(const VariantHolder&) = delete;
  VariantHolder& operator=(const VariantHolder&) = delete;
  explicit operator bool() const { return value != nullptr; }
};

// One call of a batch: `params` (floating) is consumed either way.
struct Request {
  Ref ref;
  const char* interface;
  const char* method;
  GVariant* params;
  const char* reply_type;
};

// Calls of one batch in flight at once: well under the bus's cap on the
// replies one connection may await.
constexpr std::size_t kMaxInFlight = 32;

bool has_bit(std::uint64_t bits, std::uint32_t state) { return (bits & (std::uint64_t{1} << state)) != 0; }

// A GetState reply's bits.
std::uint64_t bits_of(GVariant* reply) {
  GVariant* array = g_variant_get_child_value(reply, 0);
  gsize count = 0;
  const auto* words = static_cast<const guint32*>(g_variant_get_fixed_array(array, &count, sizeof(guint32)));
  std::uint64_t bits = 0;
  if (count > 0) bits |= words[0];
  if (count > 1) bits |= static_cast<std::uint64_t>(words[1]) << 32;
  g_variant_unref(array);
  return bits;
}

// A GetChildren reply's elements, at most kMaxChildren.
std::vector<Ref> refs_of(GVariant* reply) {
  std::vector<Ref> out;
  GVariant* array = g_variant_get_child_value(reply, 0);
  const gsize count = std::min<gsize>(g_variant_n_children(array), kMaxChildren);
  for (gsize i = 0; i < count; ++i) {
    const char* bus = nullptr;
    const char* path = nullptr;
    g_variant_get_child(array, i, "(&s&o)", &bus, &path);
    out.push_back({bus, path});
  }
  g_variant_unref(array);
  return out;
}

// What a read asks of the focused element first: its role, how many
// ranges of its text are selected and the first one's bounds (a password
// field's bounds too, never its text).
struct ElementFacts {
  std::optional<std::uint32_t> role;
  std::optional<std::int32_t> selections;
  bool first_bounds_read = false;
  std::optional<std::pair<std::int32_t, std::int32_t>> first_bounds;
};

std::vector<Request> fact_requests(const Ref& ref) {
  return {{ref, kAccessible, "GetRole", nullptr, "(u)"},
          {ref, kText, "GetNSelections", nullptr, "(i)"},
          {ref, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"}};
}

std::optional<std::pair<std::int32_t, std::int32_t>> bounds_of(GVariant* reply) {
  gint32 start = 0, end = 0;
  g_variant_get(reply, "(ii)", &start, &end);
  if (start > end) std::swap(start, end);
  if (start < 0) return std::nullopt;
  return std::pair{start, end};
}

// The replies to fact_requests, in their order.
ElementFacts facts_of(const VariantHolder* replies) {
  ElementFacts facts;
  if (replies[0]) {
    guint32 role = 0;
    g_variant_get(replies[0].value, "(u)", &role);
    facts.role = role;
  }
  if (replies[1]) {
    gint32 count = 0;
    g_variant_get(replies[1].value, "(i)", &count);
    facts.selections = count;
  }
  if (replies[2]) facts.first_bounds = bounds_of(replies[2].value);
  facts.first_bounds_read = static_cast<bool>(replies[2]);
  return facts;
}

// An element found with its states as they were read, and its facts when
// they were asked on the way.
struct Located {
  Ref ref;
  std::uint64_t states = 0;
  std::optional<ElementFacts> facts;
};

}  // namespace

struct AtspiTree::Bus {
  struct KeptFocus {
    std::uint32_t pid = 0;
    Ref frame;
    Ref element;
  };

  GDBusConnection* connection = nullptr;
  ~Bus() {
    if (connection) g_object_unref(connection);
  }

  // One method call, bounded by 400 ms and the deadline. Null on any failure;
  // `params` (floating) is consumed either way.
  GVariant* call(const Ref& ref, const char* interface, const char* method, GVariant* params, const char* reply_type,
                 Deadline deadline) const {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    const auto wait = std::min<std::chrono::milliseconds>(left, kCallTimeout);
    if (wait <= 0ms || ref.bus.empty() || !g_variant_is_object_path(ref.path.c_str())) {
      if (params) g_variant_unref(g_variant_ref_sink(params));
      return nullptr;
    }
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, ref.bus.c_str(), ref.path.c_str(), interface, method,
                                                  params, G_VARIANT_TYPE(reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                                  static_cast<int>(wait.count()), nullptr, &error);
    if (error) g_error_free(error);
    return reply;
  }

  // The calls sent together and their replies awaited together (null for a
  // failed one), each bounded as call() bounds it: the application answers
  // them in turn, but the read waits about one round trip for all of them.
  // `timed_out`, when given, tells whether any call ran out of time.
  std::vector<VariantHolder> call_all(std::vector<Request> requests, Deadline deadline,
                                      bool* timed_out = nullptr) const {
    if (requests.empty()) return {};
    std::vector<GVariant*> replies(requests.size(), nullptr);
    struct Pending {
      GVariant** slot;
      std::size_t* left;
      bool* timed_out;
    };
    static const auto on_reply = [](GObject* source, GAsyncResult* result, gpointer data) {
      const auto* pending = static_cast<Pending*>(data);
      GError* error = nullptr;
      *pending->slot = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
      if (error) {
        if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) *pending->timed_out = true;
        g_error_free(error);
      }
      --*pending->left;
      delete pending;
    };
    // The replies come to a context of this thread's own, whatever else
    // the thread runs.
    thread_local GMainContext* context = g_main_context_new();
    bool late = false;
    for (std::size_t first = 0; first < requests.size(); first += kMaxInFlight) {
      const std::size_t last = std::min(requests.size(), first + kMaxInFlight);
      const auto left_ms =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto wait = std::min<std::chrono::milliseconds>(left_ms, kCallTimeout);
      std::size_t left = 0;
      g_main_context_push_thread_default(context);
      for (std::size_t i = first; i < last; ++i) {
        Request& r = requests[i];
        if (wait <= 0ms || r.ref.bus.empty() || !g_variant_is_object_path(r.ref.path.c_str())) {
          if (r.params) g_variant_unref(g_variant_ref_sink(r.params));
          if (wait <= 0ms) late = true;
          continue;
        }
        ++left;
        g_dbus_connection_call(connection, r.ref.bus.c_str(), r.ref.path.c_str(), r.interface, r.method, r.params,
                               G_VARIANT_TYPE(r.reply_type), G_DBUS_CALL_FLAGS_NO_AUTO_START,
                               static_cast<int>(wait.count()), nullptr, on_reply,
                               new Pending{&replies[i], &left, &late});
      }
      // Every call ends by its own time-out, so this wait does too.
      while (left > 0) g_main_context_iteration(context, TRUE);
      g_main_context_pop_thread_default(context);
    }
    if (timed_out) *timed_out = late;
    std::vector<VariantHolder> out;
    out.reserve(replies.size());
    for (GVariant* reply : replies) out.emplace_back(reply);
    return out;
  }

  std::optional<std::uint64_t> states(const Ref& ref, Deadline deadline) const {
    VariantHolder reply(call(ref, kAccessible, "GetState", nullptr, "(au)", deadline));
    if (!reply) return std::nullopt;
    return bits_of(reply.value);
  }

  // The states of several elements, asked together.
  std::vector<std::optional<std::uint64_t>> states_of(const std::vector<Ref>& refs, Deadline deadline,
                                                      bool* timed_out = nullptr) const {
    std::vector<Request> requests;
    for (const Ref& ref : refs) requests.push_back({ref, kAccessible, "GetState", nullptr, "(au)"});
    std::vector<std::optional<std::uint64_t>> out;
    for (const auto& reply : call_all(std::move(requests), deadline, timed_out))
      out.push_back(reply ? std::optional(bits_of(reply.value)) : std::nullopt);
    return out;
  }

  std::optional<std::uint32_t> role(const Ref& ref, Deadline deadline) const {
    VariantHolder reply(call(ref, kAccessible, "GetRole", nullptr, "(u)", deadline));
    if (!reply) return std::nullopt;
    guint32 role = 0;
    g_variant_get(reply.value, "(u)", &role);
    return role;
  }

  std::vector<Ref> children(const Ref& ref, Deadline deadline) const {
    VariantHolder reply(call(ref, kAccessible, "GetChildren", nullptr, "(a(so))", deadline));
    if (!reply) return {};
    return refs_of(reply.value);
  }

  // The children of several elements, asked together.
  std::vector<std::vector<Ref>> children_of(const std::vector<Ref>& refs, Deadline deadline) const {
    std::vector<Request> requests;
    for (const Ref& ref : refs) requests.push_back({ref, kAccessible, "GetChildren", nullptr, "(a(so))"});
    std::vector<std::vector<Ref>> out;
    for (const auto& reply : call_all(std::move(requests), deadline))
      out.push_back(reply ? refs_of(reply.value) : std::vector<Ref>{});
    return out;
  }

  // The accessible names of several elements, asked together.
  std::vector<std::optional<std::string>> names_of(const std::vector<Ref>& refs, Deadline deadline) const {
    std::vector<Request> requests;
    for (const Ref& ref : refs)
      requests.push_back({ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Name"),
                          "(v)"});
    std::vector<std::optional<std::string>> out;
    for (const auto& reply : call_all(std::move(requests), deadline)) {
      std::optional<std::string> name;
      if (reply) {
        GVariant* boxed = nullptr;
        g_variant_get(reply.value, "(v)", &boxed);
        if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING))
          name = cut_utf8(g_variant_get_string(boxed, nullptr), kMaxNameBytes);
        g_variant_unref(boxed);
      }
      out.push_back(std::move(name));
    }
    return out;
  }

  std::optional<std::string> string_property(const Ref& ref, const char* interface, const char* name,
                                             Deadline deadline) const {
    VariantHolder reply(call(ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name),
                             "(v)", deadline));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.value, "(v)", &boxed);
    std::optional<std::string> out;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING)) out = cut_utf8(g_variant_get_string(boxed, nullptr), kMaxNameBytes);
    g_variant_unref(boxed);
    return out;
  }

  std::optional<std::string> text(const Ref& ref, std::int32_t start, std::int32_t end, std::size_t max_bytes,
                                  Deadline deadline) const {
    VariantHolder reply(call(ref, kText, "GetText", g_variant_new("(ii)", start, end), "(s)", deadline));
    if (!reply) return std::nullopt;
    const char* value = nullptr;
    g_variant_get(reply.value, "(&s)", &value);
    return cut_utf8(value, max_bytes);
  }

  // The element's parent; none at the top (the desktop) or on failure.
  std::optional<Ref> parent(const Ref& ref, Deadline deadline) const {
    VariantHolder reply(call(ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", kAccessible, "Parent"),
                             "(v)", deadline));
    if (!reply) return std::nullopt;
    GVariant* boxed = nullptr;
    g_variant_get(reply.value, "(v)", &boxed);
    std::optional<Ref> out;
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE("(so)"))) {
      const char* bus = nullptr;
      const char* path = nullptr;
      g_variant_get(boxed, "(&s&o)", &bus, &path);
      if (std::string_view(path) != kNullPath && std::string_view(bus) != kRegistry) out = Ref{bus, path};
    }
    g_variant_unref(boxed);
    return out;
  }

  // The processes behind applications' bus names, asked together. A
  // unique bus name is never given to another connection while the bus
  // lives, so what was learnt once is kept (a bounded number of names).
  std::vector<std::optional<std::uint32_t>> processes_of(const std::vector<Ref>& apps, Deadline deadline) const {
    std::vector<std::optional<std::uint32_t>> out(apps.size());
    std::vector<std::size_t> unknown;
    {
      std::lock_guard hold(memory_lock);
      for (std::size_t i = 0; i < apps.size(); ++i) {
        const auto known = processes.find(apps[i].bus);
        if (known != processes.end()) out[i] = known->second;
        else unknown.push_back(i);
      }
    }
    if (unknown.empty()) return out;
    std::vector<Request> requests;
    for (const std::size_t i : unknown)
      requests.push_back({{"org.freedesktop.DBus", "/org/freedesktop/DBus"}, "org.freedesktop.DBus",
                          "GetConnectionUnixProcessID", g_variant_new("(s)", apps[i].bus.c_str()), "(u)"});
    auto replies = call_all(std::move(requests), deadline);
    std::lock_guard hold(memory_lock);
    if (processes.size() + unknown.size() > kMaxKeptProcesses) processes.clear();
    for (std::size_t k = 0; k < unknown.size(); ++k) {
      if (!replies[k]) continue;
      guint32 pid = 0;
      g_variant_get(replies[k].value, "(u)", &pid);
      out[unknown[k]] = pid;
      processes[apps[unknown[k]].bus] = pid;
    }
    return out;
  }

  std::vector<Ref> applications(Deadline deadline) const {
    auto apps = children({"org.a11y.atspi.Registry", "/org/a11y/atspi/accessible/root"}, deadline);
    if (apps.size() > kMaxApplications) apps.resize(kMaxApplications);
    return apps;
  }

  // The showing element with the keyboard focus under `top` (whose states
  // may be known already): level by level, each level's states and then
  // its children asked together, the first focused element in tree order
  // of the first level that has one.
  std::optional<Located> focused_under(const Ref& top, std::optional<std::uint64_t> top_states,
                                       Deadline deadline) const {
    std::vector<Ref> level = {top};
    std::vector<std::optional<std::uint64_t>> bits = {top_states ? top_states : states(top, deadline)};
    std::size_t visited = 1;
    for (bool first = true; !level.empty() && std::chrono::steady_clock::now() < deadline; first = false) {
      std::vector<Ref> parents;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (!bits[i]) continue;
        if (has_bit(*bits[i], kStateFocused)) return Located{std::move(level[i]), *bits[i]};
        if (!first && !has_bit(*bits[i], kStateShowing)) continue;
        if (has_bit(*bits[i], kStateManagesDescendants)) continue;
        parents.push_back(std::move(level[i]));
      }
      level.clear();
      for (auto& kids : children_of(parents, deadline)) {
        for (auto& kid : kids) {
          if (visited >= kMaxWalk) break;
          level.push_back(std::move(kid));
          ++visited;
        }
      }
      bits = states_of(level, deadline);
    }
    return std::nullopt;
  }

  // An application's active frame, else (when asked) its first one; the
  // frames' states asked together.
  std::optional<Located> frame_of(const Ref& app, bool first_if_none_active, Deadline deadline) const {
    auto frames = children(app, deadline);
    const auto bits = states_of(frames, deadline);
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!bits[i]) return std::nullopt;  // a stalled application gets no second call
      if (has_bit(*bits[i], kStateActive)) return Located{std::move(frames[i]), *bits[i]};
    }
    if (first_if_none_active && !frames.empty()) return Located{std::move(frames.front()), *bits.front()};
    return std::nullopt;
  }

  // An application's frame named by a window title; a private window's
  // frame adds its marker after the title.
  std::optional<Ref> frame_named(const Ref& app, const std::string& title, Deadline deadline) const {
    const auto frames = children(app, deadline);
    const auto names = names_of(frames, deadline);
    std::optional<Ref> marked;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const auto& name = names[i];
      if (!name || name->compare(0, title.size(), title) != 0) continue;
      if (name->size() == title.size()) return frames[i];
      if (!marked) marked = frames[i];
    }
    return marked;
  }

  std::optional<Ref> application_of(std::uint32_t pid, Deadline deadline) const {
    const auto apps = applications(deadline);
    const auto pids = processes_of(apps, deadline);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (pids[i] == pid) return apps[i];
    }
    return std::nullopt;
  }

  // The focused element the last look found in a process's active frame.
  // While that frame is still active and the element still focused and
  // showing, the next look asks just those two instead of walking the tree
  // again; none when it is not (the caller walks), and none with
  // `stalled` set when the application did not answer in time.
  std::optional<Located> kept_focus(std::uint32_t pid, Deadline deadline, bool& stalled) const {
    std::optional<KeptFocus> kept;
    {
      std::lock_guard hold(memory_lock);
      kept = last_focus;
    }
    stalled = false;
    if (!kept || kept->pid != pid) return std::nullopt;
    // The element's facts go with the check: it is nearly always still the
    // focus, and the read asks them next.
    std::vector<Request> requests = {{kept->frame, kAccessible, "GetState", nullptr, "(au)"},
                                     {kept->element, kAccessible, "GetState", nullptr, "(au)"}};
    for (auto& request : fact_requests(kept->element)) requests.push_back(std::move(request));
    const auto replies = call_all(std::move(requests), deadline, &stalled);
    if (replies[0] && replies[1]) {
      const std::uint64_t frame = bits_of(replies[0].value), element = bits_of(replies[1].value);
      if (has_bit(frame, kStateActive) && has_bit(element, kStateFocused) && has_bit(element, kStateShowing))
        return Located{std::move(kept->element), element, facts_of(&replies[2])};
    }
    keep_focus(std::nullopt);
    return std::nullopt;
  }

  void keep_focus(std::optional<KeptFocus> focus) const {
    std::lock_guard hold(memory_lock);
    last_focus = std::move(focus);
  }

  static constexpr std::size_t kMaxKeptProcesses = 1024;
  mutable std::mutex memory_lock;
  mutable std::unordered_map<std::string, std::uint32_t> processes;  // unique bus name -> process
  mutable std::optional<KeptFocus> last_focus;
};

namespace {

// The focused element of one read. Its states came with it; its role, its
// count of selected ranges and the first range's bounds are asked together
// at the first question, and its children (for the cells and embedded
// objects of a single range) together with that range's text.
class AtspiElement final : public FocusedElement {
 public:
  AtspiElement(std::shared_ptr<AtspiTree::Bus> bus, Located found)
      : bus_(std::move(bus)), ref_(std::move(found.ref)), states_(found.states), facts_(std::move(found.facts)) {}

  YesNo is_password(Deadline deadline) override {
    const auto& role = learn(deadline).role;
    if (!role) return YesNo::Unknown;
    return *role == kRolePasswordText ? YesNo::Yes : YesNo::No;
  }

  std::optional<std::size_t> selected_ranges(Deadline deadline) override {
    const auto& count = learn(deadline).selections;
    if (!count || *count < 0) return std::nullopt;
    return static_cast<std::size_t>(*count);
  }

  std::optional<std::string> range_text(std::size_t range, std::size_t max_chars, Deadline deadline) override {
    const auto bounds = selection(ref_, range, deadline);
    if (!bounds) return std::nullopt;
    auto [start, end] = *bounds;
    const auto limit = static_cast<std::int64_t>(std::min<std::size_t>(max_chars, 0x7FFFFFFF));
    end = static_cast<std::int32_t>(std::min<std::int64_t>(end, std::int64_t{start} + limit));
    std::vector<Request> requests = {{ref_, kText, "GetText", g_variant_new("(ii)", start, end), "(s)"}};
    // A single range's cells or embedded objects are its element's children.
    const bool with_children = range == 0 && facts_ && facts_->selections == 1 && !children_;
    if (with_children) requests.push_back({ref_, kAccessible, "GetChildren", nullptr, "(a(so))"});
    auto replies = bus_->call_all(std::move(requests), deadline);
    if (with_children && replies[1]) children_ = refs_of(replies[1].value);
    if (!replies[0]) return std::nullopt;
    const char* value = nullptr;
    g_variant_get(replies[0].value, "(&s)", &value);
    std::size_t budget = kMaxEmbeddedVisits;
    return with_embedded(ref_, cut_utf8(value, max_chars * 4), 0, budget, max_chars * 4, deadline);
  }

  // A grid's selected cells, with their places from the table. A range of
  // a text does not reach into cells on AT-SPI; the cells a grid marks
  // selected are what its selection spans. Each step's questions go
  // together: the children's states, the selected ones' roles, then each
  // cell's row, column and text.
  std::vector<TableCell> range_cells(std::size_t, std::size_t limit, Deadline deadline) override {
    const std::vector<Ref> kids = own_children(deadline);
    std::vector<std::size_t> selected;
    {
      const auto bits = bus_->states_of(kids, deadline);
      for (std::size_t i = 0; i < kids.size(); ++i) {
        if (!bits[i]) return {};
        if (has_bit(*bits[i], kStateSelected)) selected.push_back(i);
      }
    }
    std::vector<std::size_t> candidates;
    {
      std::vector<Request> requests;
      for (const std::size_t i : selected) requests.push_back({kids[i], kAccessible, "GetRole", nullptr, "(u)"});
      const auto roles = bus_->call_all(std::move(requests), deadline);
      for (std::size_t k = 0; k < selected.size(); ++k) {
        guint32 role = 0;
        if (roles[k]) g_variant_get(roles[k].value, "(u)", &role);
        if (roles[k] && role == kRoleTableCell) candidates.push_back(selected[k]);
      }
    }
    std::vector<TableCell> cells;
    for (std::size_t first = 0; first < candidates.size(); first += kMaxInFlight / 3) {
      const std::size_t last = std::min(candidates.size(), first + kMaxInFlight / 3);
      std::vector<Request> requests;
      for (std::size_t k = first; k < last; ++k) {
        const auto index = static_cast<gint32>(candidates[k]);
        requests.push_back({ref_, kTable, "GetRowAtIndex", g_variant_new("(i)", index), "(i)"});
        requests.push_back({ref_, kTable, "GetColumnAtIndex", g_variant_new("(i)", index), "(i)"});
        requests.push_back({kids[candidates[k]], kText, "GetText", g_variant_new("(ii)", 0, -1), "(s)"});
      }
      const auto replies = bus_->call_all(std::move(requests), deadline);
      // A cell without text is read by its name.
      std::vector<Ref> nameless;
      for (std::size_t k = first; k < last; ++k)
        if (!replies[(k - first) * 3 + 2]) nameless.push_back(kids[candidates[k]]);
      auto names = bus_->names_of(nameless, deadline);
      std::size_t next_name = 0;
      for (std::size_t k = first; k < last; ++k) {
        const auto& row = replies[(k - first) * 3];
        const auto& column = replies[(k - first) * 3 + 1];
        const auto& text = replies[(k - first) * 3 + 2];
        gint32 r = -1, c = -1;
        if (row) g_variant_get(row.value, "(i)", &r);
        if (column) g_variant_get(column.value, "(i)", &c);
        std::optional<std::string> value;
        if (text) {
          const char* chars = nullptr;
          g_variant_get(text.value, "(&s)", &chars);
          value = cut_utf8(chars, kMaxNameBytes);
        } else {
          value = std::move(names[next_name++]);
        }
        if (!row || !column || !value || r < 0 || c < 0) continue;
        cells.push_back({std::move(*value), r, c});
        if (cells.size() >= limit) return {};
      }
    }
    return cells;
  }

  // AT-SPI gives no paragraphs of a range; the text stands as read.
  std::vector<std::string> range_paragraphs(std::size_t, std::size_t, Deadline) override { return {}; }

  std::int32_t control_type(Deadline deadline) override {
    return learn(deadline).role == kRoleTableCell ? kDataItemControlType : 0;
  }

  // A web element's class attribute, as browsers expose it.
  std::string class_name(Deadline deadline) override {
    VariantHolder reply(bus_->call(ref_, kAccessible, "GetAttributes", nullptr, "(a{ss})", deadline));
    if (!reply) return {};
    GVariant* map = g_variant_get_child_value(reply.value, 0);
    const char* value = nullptr;
    std::string out;
    if (g_variant_lookup(map, "class", "&s", &value)) out = cut_utf8(value, 1024);
    g_variant_unref(map);
    return out;
  }

  // From the states the element was found with.
  YesNo writable(Deadline) override { return has_bit(states_, kStateEditable) ? YesNo::Yes : YesNo::No; }

 private:
  // The element's facts, asked together once unless they came with it.
  const ElementFacts& learn(Deadline deadline) {
    if (!facts_) facts_ = facts_of(bus_->call_all(fact_requests(ref_), deadline).data());
    return *facts_;
  }

  std::vector<Ref> own_children(Deadline deadline) {
    if (!children_) children_ = bus_->children(ref_, deadline);
    return *children_;
  }

  // A browser's document (or section) holds its paragraphs as embedded
  // objects, one U+FFFC each in its own text; their selected text is in
  // those children. Each U+FFFC of a selected range is put back by the next
  // child that has a selection, in order (a paragraph on a line of its
  // own); one left over reads as nothing. The walk is bounded in depth and
  // in the children it asks.
  std::string with_embedded(const Ref& ref, std::string text, int depth, std::size_t& budget, std::size_t max_bytes,
                            Deadline deadline) {
    static constexpr std::string_view kObject = "\xEF\xBF\xBC";
    if (text.find(kObject) == std::string::npos) return text;
    std::vector<std::pair<std::string, bool>> pieces;  // a child's text, whether it is a block
    if (depth < kMaxEmbeddedDepth && budget > 0) {
      // Each step asks all the children at once: which have a selection,
      // then those ones' bounds and roles, then their texts.
      std::vector<Ref> kids = depth == 0 ? own_children(deadline) : bus_->children(ref, deadline);
      if (kids.size() > budget) kids.resize(budget);
      budget -= kids.size();
      std::vector<Request> requests;
      for (const Ref& kid : kids) requests.push_back({kid, kText, "GetNSelections", nullptr, "(i)"});
      const auto counts = bus_->call_all(std::move(requests), deadline);
      std::vector<Ref> selected;
      for (std::size_t i = 0; i < kids.size(); ++i) {
        gint32 count = 0;
        if (counts[i]) g_variant_get(counts[i].value, "(i)", &count);
        if (count > 0) selected.push_back(kids[i]);
      }
      requests.clear();
      for (const Ref& kid : selected) {
        requests.push_back({kid, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
        requests.push_back({kid, kAccessible, "GetRole", nullptr, "(u)"});
      }
      const auto facts = bus_->call_all(std::move(requests), deadline);
      std::vector<std::pair<Ref, bool>> bounded;  // a child whose range is known, whether it is a block
      requests.clear();
      for (std::size_t k = 0; k < selected.size(); ++k) {
        const auto bounds = facts[2 * k] ? bounds_of(facts[2 * k].value) : std::nullopt;
        if (!bounds) continue;
        guint32 role = 0;
        if (facts[2 * k + 1]) g_variant_get(facts[2 * k + 1].value, "(u)", &role);
        const bool block = role == kRoleParagraph || role == kRoleHeading || role == kRoleListItem ||
                           role == kRoleSection;
        requests.push_back({selected[k], kText, "GetText", g_variant_new("(ii)", bounds->first, bounds->second), "(s)"});
        bounded.emplace_back(selected[k], block);
      }
      const auto texts = bus_->call_all(std::move(requests), deadline);
      for (std::size_t k = 0; k < bounded.size(); ++k) {
        if (!texts[k]) continue;
        const char* value = nullptr;
        g_variant_get(texts[k].value, "(&s)", &value);
        pieces.emplace_back(with_embedded(bounded[k].first, cut_utf8(value, max_bytes), depth + 1, budget, max_bytes,
                                          deadline),
                            bounded[k].second);
      }
    }
    std::string out;
    std::size_t next = 0, pos = 0;
    for (std::size_t hit; (hit = text.find(kObject, pos)) != std::string::npos; pos = hit + kObject.size()) {
      out.append(text, pos, hit - pos);
      if (next >= pieces.size()) continue;
      auto& [piece, block] = pieces[next++];
      if (block && !out.empty() && out.back() != '\n') out += '\n';
      out += piece;
    }
    out.append(text, pos);
    if (out.size() > max_bytes) out = cut_utf8(out.c_str(), max_bytes);
    return out;
  }

  std::optional<std::pair<std::int32_t, std::int32_t>> selection(const Ref& ref, std::size_t range,
                                                                  Deadline deadline) {
    if (range > 0x7FFFFFFF) return std::nullopt;
    if (range == 0 && &ref == &ref_ && facts_ && facts_->first_bounds_read) return facts_->first_bounds;
    VariantHolder reply(bus_->call(ref, kText, "GetSelection", g_variant_new("(i)", static_cast<gint32>(range)),
                                   "(ii)", deadline));
    if (!reply) return std::nullopt;
    return bounds_of(reply.value);
  }

  std::shared_ptr<AtspiTree::Bus> bus_;
  Ref ref_;
  std::uint64_t states_;
  std::optional<ElementFacts> facts_;
  std::optional<std::vector<Ref>> children_;
};

// One element on the way up from the focused one; its role is read once.
class AtspiPageElement final : public PageElement {
 public:
  AtspiPageElement(std::shared_ptr<AtspiTree::Bus> bus, Ref ref, Deadline deadline)
      : bus_(std::move(bus)), ref_(std::move(ref)), role_(bus_->role(ref_, deadline).value_or(0)) {}

  bool is_document() const override { return role_ == kRoleDocumentWeb; }
  bool is_root_view() const override { return role_ == kRoleFrame; }

  // Browsers name the document's address DocURL; some call it URI.
  std::optional<std::string> address(Deadline deadline) override {
    for (const char* attribute : {"DocURL", "URI"}) {
      VariantHolder reply(
          bus_->call(ref_, kDocument, "GetAttributeValue", g_variant_new("(s)", attribute), "(s)", deadline));
      if (!reply) continue;
      const char* value = nullptr;
      g_variant_get(reply.value, "(&s)", &value);
      if (value && *value) return cut_utf8(value, kMaxNameBytes);
    }
    return std::nullopt;
  }

  std::optional<std::string> name(Deadline deadline) override {
    return bus_->string_property(ref_, kAccessible, "Name", deadline);
  }

  std::unique_ptr<PageElement> parent(Deadline deadline) override {
    auto above = bus_->parent(ref_, deadline);
    if (!above) return nullptr;
    return std::make_unique<AtspiPageElement>(bus_, std::move(*above), deadline);
  }

 private:
  std::shared_ptr<AtspiTree::Bus> bus_;
  Ref ref_;
  std::uint32_t role_;
};

// The accessibility bus's address: from the session bus, or from the root
// window's AT_SPI_BUS property.
std::string bus_address(Deadline deadline) {
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    GError* error = nullptr;
    GDBusConnection* session = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (error) g_error_free(error);
    if (session) {
      // Asked with activation allowed: the session bus may start the
      // accessibility bus for us.
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      const auto wait = std::min<std::chrono::milliseconds>(left, kCallTimeout);
      GVariant* reply = nullptr;
      if (wait > 0ms) {
        reply = g_dbus_connection_call_sync(session, "org.a11y.Bus", "/org/a11y/bus", "org.a11y.Bus", "GetAddress",
                                            nullptr, G_VARIANT_TYPE("(s)"), G_DBUS_CALL_FLAGS_NONE,
                                            static_cast<int>(wait.count()), nullptr, &error);
        if (error) g_error_free(error);
      }
      g_object_unref(session);
      VariantHolder holder(reply);
      if (holder) {
        const char* address = nullptr;
        g_variant_get(holder.value, "(&s)", &address);
        if (address && *address) return address;
      }
    }
  }
  Display* display = thread_display();
  if (!display) return {};
  const Atom property = XInternAtom(display, "AT_SPI_BUS", True);
  if (property == None) return {};
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(display, DefaultRootWindow(display), property, 0, 1024, False, XA_STRING, &type, &format,
                         &items, &after, &data) == Success &&
      data && format == 8) {
    out.assign(reinterpret_cast<const char*>(data), items);
  }
  if (data) XFree(data);
  return out;
}

// The active window (_NET_ACTIVE_WINDOW): its process, 0 when unknown, and
// its title.
struct ActiveWindow {
  std::uint32_t pid = 0;
  std::string title;
};

// The desktop's foreground facts, which the read asked for a moment before.
ActiveWindow active_window_facts() {
  Desktop& desktop = system_desktop();
  const ForegroundFacts facts = desktop.foreground();
  if (facts.window == 0) return {};
  return {desktop.window_process(facts.window), facts.title};
}

}  // namespace

AtspiTree::~AtspiTree() = default;

namespace {

// A connection attempt runs on a thread of its own, so that a bus that takes
// the socket and then never finishes the handshake costs a read its deadline,
// not the read thread. One attempt at a time: a later look takes its
// connection once it has come. Detached by design: GDBus's handshake cannot
// be broken off from outside, the attempt shares only its own record, and
// the program's end does not wait for a bus that never answers.
struct Attempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  GDBusConnection* connection = nullptr;
};

std::shared_ptr<Attempt> start_connecting(std::string address) {
  auto attempt = std::make_shared<Attempt>();
  std::thread([attempt, address = std::move(address)] {
    name_this_thread("corvanth-atspi");
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (error) g_error_free(error);
    std::lock_guard hold(attempt->lock);
    attempt->connection = connection;
    attempt->done = true;
    attempt->finished.notify_all();
  }).detach();
  return attempt;
}

}  // namespace

std::shared_ptr<AtspiTree::Bus> AtspiTree::bus(Deadline deadline) {
  static std::shared_ptr<Attempt> in_flight;  // guarded by lock_
  std::lock_guard hold(lock_);
  if (bus_ && !g_dbus_connection_is_closed(bus_->connection)) return bus_;
  bus_.reset();
  if (!in_flight) {
    const std::string address = bus_address(deadline);
    if (address.empty()) return nullptr;
    in_flight = start_connecting(address);
  }
  GDBusConnection* connection = nullptr;
  {
    std::unique_lock wait(in_flight->lock);
    if (!in_flight->finished.wait_until(wait, deadline, [&] { return in_flight->done; })) return nullptr;
    connection = in_flight->connection;
  }
  in_flight.reset();
  if (!connection) return nullptr;
  g_dbus_connection_set_exit_on_close(connection, FALSE);
  bus_ = std::make_shared<Bus>();
  bus_->connection = connection;
  return bus_;
}

namespace {
// Whether this thread's last look found the active window's application on
// the bus (or could not tell which it is).
thread_local bool active_application_seen = true;
}  // namespace

bool AtspiTree::may_answer_later() { return active_application_seen; }

namespace {
// The showing element with the keyboard focus in the active window's
// application. Only that application is asked: another program's focused
// element is never this read's (a frame may still say it is active after the
// focus went to a program that is not on the bus), and a stalled application
// elsewhere then costs a read nothing. Without the window's process every
// application's active frame is asked.
std::optional<Located> focused_ref(const AtspiTree::Bus& shared, Deadline deadline) {
  const ActiveWindow active = active_window_facts();
  if (active.pid != 0) {
    bool stalled = false;
    auto kept = shared.kept_focus(active.pid, deadline, stalled);
    if (kept || stalled) active_application_seen = true;
    if (kept) return kept;
    if (stalled) return std::nullopt;
  }
  std::vector<Ref> apps = shared.applications(deadline);
  active_application_seen = active.pid == 0;
  bool matched = false;
  if (active.pid != 0) {
    std::vector<Ref> found;
    const auto pids = shared.processes_of(apps, deadline);
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (pids[i] == active.pid) {
        found.push_back(apps[i]);
        active_application_seen = matched = true;
        break;
      }
    }
    apps = std::move(found);
  }
  for (const Ref& app : apps) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    auto frame = shared.frame_of(app, false, deadline);
    if (frame) {
      auto focused = shared.focused_under(frame->ref, frame->states, deadline);
      if (focused && matched) shared.keep_focus(AtspiTree::Bus::KeptFocus{active.pid, frame->ref, focused->ref});
      if (focused) return focused;
      continue;
    }
    // Chromium marks no frame active under some window managers; the
    // active window's own frame carries its title.
    if (!matched || active.title.empty()) continue;
    if (const auto named = shared.frame_named(app, active.title, deadline)) {
      if (auto focused = shared.focused_under(*named, std::nullopt, deadline)) return focused;
    }
  }
  return std::nullopt;
}
}  // namespace

std::unique_ptr<FocusedElement> AtspiTree::focused_element(Deadline deadline) {
  active_application_seen = false;
  auto shared = bus(deadline);
  if (!shared) return nullptr;
  auto focused = focused_ref(*shared, deadline);
  if (!focused) return nullptr;
  return std::make_unique<AtspiElement>(shared, std::move(*focused));
}

FocusedPage AtspiTree::focused_page_element(Deadline deadline) {
  auto shared = bus(deadline);
  if (!shared) return {};
  FocusedPage out;
  out.available = true;
  if (auto focused = focused_ref(*shared, deadline))
    out.element = std::make_unique<AtspiPageElement>(shared, std::move(focused->ref), deadline);
  return out;
}



std::optional<std::string> AtspiTree::frame_name(std::uint32_t pid, std::string_view title, Deadline deadline) {
  auto shared = bus(deadline);
  if (!shared || pid == 0 || title.empty()) return std::nullopt;
  const auto app = shared->application_of(pid, deadline);
  if (!app) return std::nullopt;
  std::optional<std::string> exact, prefixed;
  int exact_count = 0, prefixed_count = 0;
  for (const Ref& frame : shared->children(*app, deadline)) {
    const auto name = shared->string_property(frame, kAccessible, "Name", deadline);
    if (!name) return std::nullopt;  // a frame that cannot be told might be the one
    if (*name == title) {
      exact = name;
      ++exact_count;
    } else if (name->size() > title.size() && name->compare(0, title.size(), title) == 0) {
      prefixed = name;
      ++prefixed_count;
    }
  }
  // Two windows of one browser may share a title, one of them private: a
  // name that cannot be told apart answers nothing.
  if (exact_count + prefixed_count != 1) return std::nullopt;
  return exact ? exact : prefixed;
}

std::optional<bool> AtspiTree::focus_is_password(std::uint32_t pid, Deadline deadline) {
  auto shared = bus(deadline);
  if (!shared || pid == 0) return std::nullopt;
  const auto app = shared->application_of(pid, deadline);
  if (!app) return std::nullopt;
  const auto frame = shared->frame_of(*app, true, deadline);
  if (!frame) return std::nullopt;
  const auto focused = shared->focused_under(frame->ref, frame->states, deadline);
  if (!focused) return std::nullopt;
  const auto role = shared->role(focused->ref, deadline);
  if (!role) return std::nullopt;
  return *role == kRolePasswordText;
}

namespace {

// What the window-text search needs besides the focused element's facts.
constexpr std::uint32_t kStateSingleLine = 26;
constexpr std::uint32_t kRoleTerminal = 60;
constexpr std::uint32_t kRoleText = 61;
constexpr std::uint32_t kRoleDocumentFrame = 82;
constexpr std::uint32_t kRoleDocumentSpreadsheet = 92;
constexpr std::uint32_t kRoleDocumentEmail = 96;

constexpr const char* kComponent = "org.a11y.atspi.Component";

bool has_state(std::uint64_t bits, std::uint32_t state) { return (bits & (std::uint64_t{1} << state)) != 0; }

// UI Automation's Document control type, as AT-SPI names its kinds: the
// document roles, a text view that takes several lines, a terminal.
bool is_document(std::uint32_t role, std::uint64_t bits) {
  if (role == kRoleDocumentFrame || (role >= kRoleDocumentSpreadsheet && role <= kRoleDocumentEmail)) return true;
  return role == kRoleTerminal || (role == kRoleText && !has_state(bits, kStateSingleLine));
}

bool offers_text(const AtspiTree::Bus& bus, const Ref& ref, Deadline deadline) {
  VariantHolder reply(bus.call(ref, kAccessible, "GetInterfaces", nullptr, "(as)", deadline));
  if (!reply) return false;
  GVariant* names = g_variant_get_child_value(reply.value, 0);
  bool found = false;
  for (gsize i = 0, n = g_variant_n_children(names); i < n && !found; ++i) {
    const char* name = nullptr;
    g_variant_get_child(names, i, "&s", &name);
    found = name && std::string_view(name) == kText;
  }
  g_variant_unref(names);
  return found;
}

// Width × height on the screen, a side below 0 counting as 0; none when unreadable.
std::optional<std::uint64_t> screen_area(const AtspiTree::Bus& bus, const Ref& ref, Deadline deadline,
                                         AtspiTree::Box* box = nullptr) {
  VariantHolder reply(bus.call(ref, kComponent, "GetExtents", g_variant_new("(u)", 0u), "((iiii))", deadline));
  if (!reply) return std::nullopt;
  gint32 x = 0, y = 0, width = 0, height = 0;
  g_variant_get(reply.value, "((iiii))", &x, &y, &width, &height);
  if (box) *box = {x, y, width, height};
  return static_cast<std::uint64_t>(std::max(width, 0)) * static_cast<std::uint64_t>(std::max(height, 0));
}

// The frame that shows the window: named by its title (a browser may add a
// marker after it); among frames of the same name, the one placed nearest
// the window.
std::optional<Ref> window_frame(const AtspiTree::Bus& bus, const Ref& app, std::string_view title,
                                const AtspiTree::Box& box, Deadline deadline) {
  std::vector<Ref> named;
  for (const Ref& frame : bus.children(app, deadline)) {
    const auto name = bus.string_property(frame, kAccessible, "Name", deadline);
    if (name && name->compare(0, title.size(), title) == 0) named.push_back(frame);
  }
  if (named.size() <= 1) return named.empty() ? std::nullopt : std::optional<Ref>(named.front());
  std::optional<Ref> best;
  std::int64_t best_distance = 0;
  for (const Ref& frame : named) {
    AtspiTree::Box at;
    if (!screen_area(bus, frame, deadline, &at)) continue;
    const std::int64_t distance = std::abs(std::int64_t{at.x} - box.x) + std::abs(std::int64_t{at.y} - box.y) +
                                  std::abs(std::int64_t{at.width} - box.width) +
                                  std::abs(std::int64_t{at.height} - box.height);
    if (!best || distance < best_distance) {
      best = frame;
      best_distance = distance;
    }
  }
  return best;
}

}  // namespace

FoundText AtspiTree::window_text(std::uint32_t pid, std::string_view title, const Box& box, bool documents_only,
                                 std::size_t max_chars, Deadline deadline, Deadline text_deadline) {
  auto shared = bus(deadline);
  if (!shared) return {std::nullopt, true};
  if (pid == 0 || title.empty()) return {};
  const auto app = shared->application_of(pid, deadline);
  if (!app) return {std::nullopt, true};
  const auto frame = window_frame(*shared, *app, title, box, deadline);
  if (!frame) return {};

  // Depth first over what shows. An element that offers text holds its
  // children's text too, so its subtree is not walked: a web page's
  // thousands of paragraphs cost nothing once its document is found.
  std::optional<Ref> best;
  std::uint64_t best_area = 0;
  std::vector<Ref> stack = shared->children(*frame, deadline);
  std::reverse(stack.begin(), stack.end());
  for (std::size_t visited = 0; !stack.empty() && visited < kMaxWalk; ++visited) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    Ref ref = std::move(stack.back());
    stack.pop_back();
    const auto bits = shared->states(ref, deadline);
    if (!bits || !has_state(*bits, kStateShowing)) continue;
    const auto role = shared->role(ref, deadline);
    if (!role || *role == kRolePasswordText) continue;
    if (offers_text(*shared, ref, deadline)) {
      if (documents_only && !is_document(*role, *bits)) continue;
      const std::uint64_t area = screen_area(*shared, ref, deadline).value_or(0);
      if (!best || area >= best_area) {
        best = std::move(ref);
        best_area = area;
      }
      continue;
    }
    if (has_state(*bits, kStateManagesDescendants)) continue;
    auto kids = shared->children(ref, deadline);
    for (auto it = kids.rbegin(); it != kids.rend(); ++it) stack.push_back(std::move(*it));
  }
  if (!best) return {};
  if (!documents_only) {
    const auto window_area = screen_area(*shared, *frame, deadline);
    if (!window_area || !covers_a_quarter(screen_area(*shared, *best, deadline).value_or(0), *window_area))
      return {};
  }
  // Asked by its character count: GetText's end of -1 would hand over a
  // hostile element's whole text at once.
  VariantHolder count(shared->call(*best, "org.freedesktop.DBus.Properties", "Get",
                                   g_variant_new("(ss)", kText, "CharacterCount"), "(v)", text_deadline));
  std::int64_t characters = static_cast<std::int64_t>(std::min<std::size_t>(max_chars, 0x7FFFFFFF));
  if (count) {
    GVariant* boxed = nullptr;
    g_variant_get(count.value, "(v)", &boxed);
    if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32))
      characters = std::clamp<std::int64_t>(g_variant_get_int32(boxed), 0, characters);
    g_variant_unref(boxed);
  }
  auto text = shared->text(*best, 0, static_cast<std::int32_t>(characters), max_chars * 4, text_deadline);
  if (!text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return {};
  return {std::move(text)};
}

AtspiTree& atspi_tree() {
  static AtspiTree tree;
  return tree;
}

}  // namespace corvanth::os::x11
