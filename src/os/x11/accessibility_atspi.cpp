#include "os/x11/accessibility_atspi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gio/gio.h>
#include <unistd.h>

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
#include "os/x11/atspi_application.h"
#include "os/x11/atspi_focus_log.h"
#include "os/x11/atspi_text.h"
#include "os/thread_name.h"
#include "os/window_text.h"
#include "os/x11/connection.h"
#include "os/x11/properties.h"
#include "os/x11/window_facts.h"
#include "support/text.h"

namespace corvanth::os::x11 {

namespace {

using namespace std::chrono_literals;

// Each call into another application waits at most this long.
constexpr auto kCallTimeout = 400ms;
// Elements visited at most while looking for the focused one.
constexpr std::size_t kMaxWalk = 4000;
// Levels a window's text is looked for in at most: each element met keeps
// its path from the top, so a deep tree would cost its depth per element.
constexpr std::size_t kMaxTextDepth = 256;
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
constexpr std::uint32_t kRoleTerminal = 60;
constexpr std::uint32_t kRoleText = 61;
constexpr std::uint32_t kRoleEntry = 79;
constexpr std::uint32_t kRoleTableCell = 56;
constexpr std::uint32_t kRoleListItem = 32;
constexpr std::uint32_t kRoleParagraph = 73;
constexpr std::uint32_t kRoleHeading = 83;
constexpr std::uint32_t kRoleSection = 85;
// Embedded objects followed into a selected range: this deep, this many
// children asked in all.
constexpr int kMaxEmbeddedDepth = 8;
constexpr std::size_t kMaxEmbeddedVisits = 400;
// An embedded object's place in its parent's text: U+FFFC.
constexpr std::string_view kEmbeddedObject = "\xEF\xBF\xBC";
// How long, and how often, a window's text asks again after the lengths of
// elements a browser has only just made.
constexpr std::chrono::milliseconds kFillWait{500};
constexpr std::chrono::milliseconds kFillPoll{25};
constexpr std::uint32_t kRoleFrame = 23;
constexpr std::uint32_t kRoleDocumentWeb = 95;

// Cancelled once, when the program quits: every call in flight returns as
// failed at once and every later one fails before it is sent, so that no
// read of a stalled application holds the quit up.
GCancellable* reads_ending() {
  static GCancellable* const ending = g_cancellable_new();
  return ending;
}

bool reads_ended() { return g_cancellable_is_cancelled(reads_ending()) != FALSE; }

constexpr const char* kAccessible = "org.a11y.atspi.Accessible";
constexpr const char* kText = "org.a11y.atspi.Text";
constexpr const char* kTable = "org.a11y.atspi.Table";
constexpr const char* kDocument = "org.a11y.atspi.Document";
constexpr const char* kHypertext = "org.a11y.atspi.Hypertext";
constexpr const char* kHyperlink = "org.a11y.atspi.Hyperlink";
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

// A reply's one element ("((so))").
Ref ref_of(GVariant* reply) {
  const char* bus = nullptr;
  const char* path = nullptr;
  g_variant_get(reply, "((&s&o))", &bus, &path);
  return {bus, path};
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

// A property of an element, asked with others.
Request property_request(const Ref& ref, const char* interface, const char* name) {
  return {ref, "org.freedesktop.DBus.Properties", "Get", g_variant_new("(ss)", interface, name), "(v)"};
}

Request name_request(const Ref& ref) { return property_request(ref, kAccessible, "Name"); }

// A name reply's text (at most kMaxNameBytes), when it holds one.
std::optional<std::string> name_of(GVariant* reply) {
  std::optional<std::string> name;
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_STRING))
    name = cut_utf8(g_variant_get_string(boxed, nullptr), kMaxNameBytes);
  g_variant_unref(boxed);
  return name;
}

constexpr std::uint32_t kRelationLabelledBy = 2;
// The labels of one field looked at, and the attributes of one element kept.
constexpr std::size_t kMaxFieldLabels = 4;
constexpr std::size_t kMaxAttributes = 64;

// An element's attributes (a GetAttributes reply): at most kMaxAttributes,
// each key and value cut to 1 KiB.
std::vector<std::pair<std::string, std::string>> attributes_of(GVariant* reply) {
  std::vector<std::pair<std::string, std::string>> out;
  GVariant* map = g_variant_get_child_value(reply, 0);
  GVariantIter iter;
  g_variant_iter_init(&iter, map);
  const char* key = nullptr;
  const char* value = nullptr;
  while (out.size() < kMaxAttributes && g_variant_iter_next(&iter, "{&s&s}", &key, &value))
    out.emplace_back(cut_utf8(key, 1024), cut_utf8(value, 1024));
  g_variant_unref(map);
  return out;
}

// The targets of every relation of this type in a GetRelationSet reply, at
// most `max`.
std::vector<Ref> related_all(GVariant* reply, std::uint32_t type, std::size_t max) {
  std::vector<Ref> out;
  GVariant* relations = g_variant_get_child_value(reply, 0);
  for (gsize i = 0, n = g_variant_n_children(relations); i < n && out.size() < max; ++i) {
    GVariant* relation = g_variant_get_child_value(relations, i);
    guint32 kind = 0;
    GVariant* targets = nullptr;
    g_variant_get(relation, "(u@a(so))", &kind, &targets);
    for (gsize t = 0, count = g_variant_n_children(targets); kind == type && t < count && out.size() < max; ++t) {
      const char* bus = nullptr;
      const char* path = nullptr;
      g_variant_get_child(targets, t, "(&s&o)", &bus, &path);
      out.push_back(Ref{bus, path});
    }
    g_variant_unref(targets);
    g_variant_unref(relation);
  }
  g_variant_unref(relations);
  return out;
}

// What a read asks of the focused element first: its role, how many
// ranges of its text are selected and the first one's bounds (a password
// field's bounds too, never its text), and what tells a password field
// shown in the clear (its name, attributes and the labels joined to it),
// all in the round trip that finds it.
struct ElementFacts {
  std::optional<std::uint32_t> role;
  std::optional<std::int32_t> selections;
  bool first_bounds_read = false;
  std::optional<std::pair<std::int32_t, std::int32_t>> first_bounds;
  bool field_read = false;  // the three below were answered
  std::optional<std::string> name;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<Ref> labels;
};

std::vector<Request> fact_requests(const Ref& ref) {
  return {{ref, kAccessible, "GetRole", nullptr, "(u)"},
          {ref, kText, "GetNSelections", nullptr, "(i)"},
          {ref, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"},
          name_request(ref),
          {ref, kAccessible, "GetAttributes", nullptr, "(a{ss})"},
          {ref, kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"}};
}
constexpr std::size_t fact_requests_count() { return 6; }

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
  facts.field_read = replies[3] && replies[4] && replies[5];
  if (replies[3]) facts.name = name_of(replies[3].value);
  if (replies[4]) facts.attributes = attributes_of(replies[4].value);
  if (replies[5]) facts.labels = related_all(replies[5].value, kRelationLabelledBy, kMaxFieldLabels);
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
  // The focus events heard on the connection (see watch_focus), and the
  // filter that notes them.
  std::shared_ptr<FocusLog> focus_log;
  guint filter = 0;
  ~Bus() {
    if (filter) g_dbus_connection_remove_filter(connection, filter);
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
                                                  static_cast<int>(wait.count()), reads_ending(), &error);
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
    // the thread runs. It goes with the thread: each holds a descriptor,
    // and Ask's readers are threads of one read.
    struct ThreadContext {
      GMainContext* context = g_main_context_new();
      ~ThreadContext() { g_main_context_unref(context); }
    };
    thread_local ThreadContext own;
    GMainContext* const context = own.context;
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
                               static_cast<int>(wait.count()), reads_ending(), on_reply,
                               new Pending{&replies[i], &left, &late});
      }
      // Every call ends by its own time-out (or at quit), so this wait does too.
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

  // The elements that stand for the U+FFFCs of `ref`'s text, in their
  // order, at most `most`: its hypertext's links' objects. A browser's
  // children may also hold its text's plain runs (Chromium's static text),
  // which stand for none. None when `ref` offers no links.
  std::optional<std::vector<Ref>> embedded_objects(const Ref& ref, std::size_t most, Deadline deadline) const {
    VariantHolder count(call(ref, kHypertext, "GetNLinks", nullptr, "(i)", deadline));
    if (!count) return std::nullopt;
    gint32 links = 0;
    g_variant_get(count.value, "(i)", &links);
    std::vector<std::pair<Ref, std::int32_t>> asked;
    for (gint32 i = 0; i < links && static_cast<std::size_t>(i) < most; ++i) asked.emplace_back(ref, i);
    std::vector<Ref> out;
    for (auto& object : link_objects(asked, deadline))
      if (object) out.push_back(std::move(*object));
    return out;
  }

  // The element each of several hypertext links (an element and a link's
  // index) stands for, asked together: two round trips in all.
  std::vector<std::optional<Ref>> link_objects(const std::vector<std::pair<Ref, std::int32_t>>& links,
                                               Deadline deadline) const {
    std::vector<Request> link_requests;
    for (const auto& [ref, index] : links)
      link_requests.push_back({ref, kHypertext, "GetLink", g_variant_new("(i)", index), "((so))"});
    const auto answered = call_all(std::move(link_requests), deadline);
    std::vector<Request> object_requests;
    std::vector<std::size_t> asked;  // the links answered
    for (std::size_t k = 0; k < answered.size(); ++k) {
      if (!answered[k]) continue;
      asked.push_back(k);
      object_requests.push_back(
          {ref_of(answered[k].value), kHyperlink, "GetObject", g_variant_new("(i)", 0), "((so))"});
    }
    const auto objects = call_all(std::move(object_requests), deadline);
    std::vector<std::optional<Ref>> out(links.size());
    for (std::size_t k = 0; k < asked.size(); ++k)
      if (objects[k]) out[asked[k]] = ref_of(objects[k].value);
    return out;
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
    for (const Ref& ref : refs) requests.push_back(name_request(ref));
    std::vector<std::optional<std::string>> out;
    for (const auto& reply : call_all(std::move(requests), deadline))
      out.push_back(reply ? name_of(reply.value) : std::nullopt);
    return out;
  }

  // What the tree says of several fields that may hold a secret: each one's
  // name, attributes and relations asked together, then the names of the
  // labels that label them (labelled-by: a mnemonic label's, a buddy's),
  // asked together when there are any.
  std::vector<FieldFacts> field_facts_of(const std::vector<Ref>& refs, Deadline deadline) const {
    std::vector<Request> requests;
    for (const Ref& ref : refs) {
      requests.push_back(name_request(ref));
      requests.push_back({ref, kAccessible, "GetAttributes", nullptr, "(a{ss})"});
      requests.push_back({ref, kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"});
    }
    const auto replies = call_all(std::move(requests), deadline);
    std::vector<FieldFacts> out(refs.size());
    std::vector<Ref> labels;
    std::vector<std::size_t> labelled;  // for each label, its field
    for (std::size_t i = 0; i < refs.size(); ++i) {
      if (replies[3 * i]) out[i].name = name_of(replies[3 * i].value);
      if (replies[3 * i + 1]) out[i].attributes = attributes_of(replies[3 * i + 1].value);
      if (!replies[3 * i + 2]) continue;
      for (Ref& label : related_all(replies[3 * i + 2].value, kRelationLabelledBy, kMaxFieldLabels)) {
        labels.push_back(std::move(label));
        labelled.push_back(i);
      }
    }
    if (labels.empty()) return out;
    const auto names = names_of(labels, deadline);
    for (std::size_t k = 0; k < labels.size(); ++k)
      if (names[k]) out[labelled[k]].labels.push_back(*names[k]);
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
  std::vector<std::optional<std::uint32_t>> processes_of(const std::vector<Ref>& apps, Deadline deadline,
                                                         bool* timed_out = nullptr) const {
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
    auto replies = call_all(std::move(requests), deadline, timed_out);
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

  // The registry's applications, at most kMaxApplications; none when the
  // registry did not answer. `whole` tells whether it listed no more.
  std::optional<std::vector<Ref>> listed_applications(Deadline deadline, bool& whole) const {
    VariantHolder reply(call({kRegistry, "/org/a11y/atspi/accessible/root"}, kAccessible, "GetChildren", nullptr,
                             "(a(so))", deadline));
    if (!reply) return std::nullopt;
    auto apps = refs_of(reply.value);
    GVariant* array = g_variant_get_child_value(reply.value, 0);
    whole = g_variant_n_children(array) <= kMaxApplications;
    g_variant_unref(array);
    if (apps.size() > kMaxApplications) apps.resize(kMaxApplications);
    return apps;
  }

  std::vector<Ref> applications(Deadline deadline) const {
    bool whole = false;
    return listed_applications(deadline, whole).value_or(std::vector<Ref>{});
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

  // Process `pid`'s application on the bus, or whether it has none there
  // or that cannot be told (atspi_application.h); `app` is set when found.
  AppPresence find_application(std::uint32_t pid, Deadline deadline, Ref& app) const {
    bool whole = false;
    const auto apps = listed_applications(deadline, whole);
    if (!apps) return AppPresence::Unknown;
    const auto pids = processes_of(*apps, deadline);
    const AppMatch match = match_application(pids, whole, pid);
    if (match.presence == AppPresence::Found) app = (*apps)[match.index];
    return match.presence;
  }

  // None both when the process has no application and when that cannot be told.
  std::optional<Ref> application_of(std::uint32_t pid, Deadline deadline) const {
    Ref app;
    if (find_application(pid, deadline, app) != AppPresence::Found) return std::nullopt;
    return app;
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

  // The element of process `pid` that last took the focus, by the bus's
  // focus events, while it is still focused and showing: the latest such
  // of the few each application keeps, their states asked together (with
  // the latest two's facts: one of them is nearly always the answer, and a
  // window's frame or root pane may have said it took the focus after its
  // focused element). None when the process has told of no focus, or none
  // of its elements is focused now; `seen` tells whether the process is on
  // the bus by its events. An application gone from the bus is forgotten.
  std::optional<Located> focus_from_events(std::uint32_t pid, Deadline deadline, bool& seen) const {
    seen = false;
    if (!focus_log) return std::nullopt;
    const std::vector<std::string> buses = focus_log->applications();
    std::vector<Ref> apps;
    for (const auto& name : buses) apps.push_back({name, "/org/a11y/atspi/accessible/root"});
    bool late = false;
    const auto pids = processes_of(apps, deadline, &late);
    std::vector<Ref> candidates;
    for (std::size_t i = 0; i < apps.size(); ++i) {
      if (!pids[i] && !late) focus_log->forget(apps[i].bus);
      if (pids[i] != pid) continue;
      seen = true;
      for (auto& path : focus_log->recent(apps[i].bus)) candidates.push_back({apps[i].bus, std::move(path)});
    }
    if (candidates.empty()) return std::nullopt;
    constexpr std::size_t kWithFacts = 2;
    std::vector<Request> requests;
    for (const Ref& ref : candidates) requests.push_back({ref, kAccessible, "GetState", nullptr, "(au)"});
    const std::size_t with_facts = std::min(candidates.size(), kWithFacts);
    for (std::size_t i = 0; i < with_facts; ++i)
      for (auto& request : fact_requests(candidates[i])) requests.push_back(std::move(request));
    const auto replies = call_all(std::move(requests), deadline);
    const std::size_t facts_per = fact_requests_count();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      if (!replies[i]) continue;
      const std::uint64_t bits = bits_of(replies[i].value);
      if (!has_bit(bits, kStateFocused) || !has_bit(bits, kStateShowing)) continue;
      Located found{std::move(candidates[i]), bits};
      if (i < with_facts) found.facts = facts_of(&replies[candidates.size() + i * facts_per]);
      return found;
    }
    return std::nullopt;
  }

  // The toolkit an application names itself by ("gtk", "Chromium",
  // "Gecko"…), asked once per application; empty when it cannot be read.
  std::string toolkit(const std::string& bus, Deadline deadline) const {
    {
      std::lock_guard hold(memory_lock);
      if (const auto known = toolkits.find(bus); known != toolkits.end()) return known->second;
    }
    auto name = string_property({bus, "/org/a11y/atspi/accessible/root"}, "org.a11y.atspi.Application", "ToolkitName",
                                deadline);
    if (!name) return {};
    std::lock_guard hold(memory_lock);
    if (toolkits.size() >= kMaxKeptProcesses) toolkits.clear();
    toolkits[bus] = *name;
    return *name;
  }

  static constexpr std::size_t kMaxKeptProcesses = 1024;
  mutable std::mutex memory_lock;
  mutable std::unordered_map<std::string, std::uint32_t> processes;  // unique bus name -> process
  mutable std::unordered_map<std::string, std::string> toolkits;      // unique bus name -> toolkit
  mutable std::optional<KeptFocus> last_focus;
};

namespace {

// A text's selected range asked of an application: the element, the bounds
// it reported and how much of it is wanted. Chromium's bounds need its text
// from the start to be understood (see atspi_text.h), so it is asked for
// that; a range that failed there reads as (0, 0) and, for an embedded
// object that the selection spans, may be taken whole.
struct TextAsk {
  Ref ref;
  std::int32_t start = 0;
  std::int32_t end = 0;
  std::size_t max_chars = 0;
  bool whole_if_failed = false;
};

// Chromium's offsets are understood from a prefix of its text this long at
// most; a range that starts further in is read as reported, and is unsure.
constexpr std::int32_t kMaxPrefixChars = 65536;

// A paragraph run: siblings looked at on each side of the focused one, and
// steps taken along the flow relations beyond what the parent shows.
constexpr std::size_t kMaxRunSiblings = 64;
constexpr std::size_t kMaxFlowSteps = 200;
// The text-bearing descendants of an element without text of its own:
// this deep, this many asked in all.
constexpr int kMaxDescendantDepth = 3;
constexpr std::size_t kMaxDescendants = 512;

constexpr std::uint32_t kRolePage = 84;
constexpr std::uint32_t kRelationFlowsTo = 10;
constexpr std::uint32_t kRelationFlowsFrom = 11;

bool is_block_role(std::uint32_t role) {
  return role == kRoleParagraph || role == kRoleHeading || role == kRoleListItem || role == kRolePage;
}

bool same_ref(const Ref& a, const Ref& b) { return a.bus == b.bus && a.path == b.path; }

// The first target of a relation of this type in a GetRelationSet reply.
std::optional<Ref> related(GVariant* reply, std::uint32_t type) {
  GVariant* relations = g_variant_get_child_value(reply, 0);
  std::optional<Ref> out;
  for (gsize i = 0, n = g_variant_n_children(relations); i < n && !out; ++i) {
    GVariant* relation = g_variant_get_child_value(relations, i);
    guint32 kind = 0;
    GVariant* targets = nullptr;
    g_variant_get(relation, "(u@a(so))", &kind, &targets);
    if (kind == type && g_variant_n_children(targets) > 0) {
      const char* bus = nullptr;
      const char* path = nullptr;
      g_variant_get_child(targets, 0, "(&s&o)", &bus, &path);
      out = Ref{bus, path};
    }
    g_variant_unref(targets);
    g_variant_unref(relation);
  }
  g_variant_unref(relations);
  return out;
}

Request character_count_request(const Ref& ref) { return property_request(ref, kText, "CharacterCount"); }

std::optional<std::int32_t> int_property(GVariant* reply) {
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  std::optional<std::int32_t> out;
  if (g_variant_is_of_type(boxed, G_VARIANT_TYPE_INT32)) out = g_variant_get_int32(boxed);
  g_variant_unref(boxed);
  return out;
}

// The text after the first `chars` characters.
std::string_view after_chars(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) next_scalar(text, pos);
  return text.substr(pos);
}

std::size_t scalar_count(std::string_view text) {
  std::size_t n = 0;
  for (std::size_t pos = 0; pos < text.size(); ++n) next_scalar(text, pos);
  return n;
}

// The first `chars` characters.
std::string first_chars(std::string_view text, std::size_t chars) {
  std::size_t pos = 0;
  for (std::size_t n = 0; n < chars && pos < text.size(); ++n) next_scalar(text, pos);
  return std::string(text.substr(0, pos));
}

// An embedded object that goes on a line of its own.
bool is_embedded_block(std::uint32_t role) {
  return role == kRoleParagraph || role == kRoleHeading || role == kRoleListItem || role == kRoleSection;
}

// A text field: one whose label names a secret is a password field shown
// in the clear (its eye pressed), read as nothing too.
bool is_text_field(std::uint32_t role) { return role == kRoleEntry || role == kRoleText; }

bool names_a_secret_field(std::uint32_t role, const FieldFacts& field, SecretField secret_field) {
  return is_text_field(role) && secret_field && secret_field(field);
}

// Puts each U+FFFC of `text` back by the next of `pieces` (an embedded
// child's text, and whether it is a block), in order: a block on a line of
// its own, one left over as nothing. At most `max_bytes`.
std::string put_back_embedded(std::string_view text, std::vector<std::pair<std::string, bool>>& pieces,
                              std::size_t max_bytes) {
  std::string out;
  bool line_due = false;
  const auto add = [&](std::string_view part, bool block) {
    if (part.empty()) return;
    if ((block || line_due) && !out.empty() && out.back() != '\n') out += '\n';
    out += part;
    line_due = block;
  };
  std::size_t next = 0, pos = 0;
  for (std::size_t hit; (hit = text.find(kEmbeddedObject, pos)) != std::string_view::npos;
       pos = hit + kEmbeddedObject.size()) {
    add(text.substr(pos, hit - pos), false);
    if (next < pieces.size()) {
      auto& [piece, block] = pieces[next++];
      add(piece, block);
      std::string().swap(piece);
    }
    if (out.size() > max_bytes) return cut_utf8(out.c_str(), max_bytes);
  }
  add(text.substr(pos), false);
  if (out.size() > max_bytes) out = cut_utf8(out.c_str(), max_bytes);
  return out;
}

// The focused element of one read. Its states came with it; its role, its
// count of selected ranges and the first range's bounds are asked together
// at the first question, and its children (for the cells and embedded
// objects of a single range) together with that range's text.
//
// Two shapes of document are read as one range of several elements: an
// element without text of its own (a document view showing pages) by its
// descendants that hold a selection, and a paragraph whose selection runs
// on into its neighbours (a word processor keeps a paragraph per element,
// the selection's part in each, and the focus in one of them).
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
    if (count) {
      if (*count < 0) return std::nullopt;
      return static_cast<std::size_t>(*count);
    }
    if (!pieces_) pieces_ = selected_descendants(deadline);
    if (pieces_->empty()) return std::nullopt;
    return 1;
  }

  std::optional<std::string> range_text(std::size_t range, std::size_t max_chars, Deadline deadline) override {
    if (pieces_ && !pieces_->empty()) {
      if (range != 0) return std::nullopt;
      return joined(*pieces_, max_chars, deadline);
    }
    const auto bounds = selection(ref_, range, deadline);
    if (!bounds) return std::nullopt;
    if (range == 0 && facts_ && facts_->selections == 1 && facts_->role && is_block_role(*facts_->role)) {
      auto run = paragraph_run(*bounds, max_chars, deadline);
      if (!run) {
        unsure_ = true;  // its start lies further than the walk goes
        return std::nullopt;
      }
      if (run->size() > 1) {
        pieces_ = std::move(*run);
        return joined(*pieces_, max_chars, deadline);
      }
    }
    const TextAsk ask{ref_, bounds->first, bounds->second, max_chars, false};
    std::vector<Request> requests = {text_request(ask, deadline)};
    // A single range's cells or embedded objects are its element's children.
    const bool with_children = range == 0 && facts_ && facts_->selections == 1 && !children_;
    if (with_children) requests.push_back({ref_, kAccessible, "GetChildren", nullptr, "(a(so))"});
    auto replies = bus_->call_all(std::move(requests), deadline);
    if (with_children && replies[1]) children_ = refs_of(replies[1].value);
    auto text = text_answer(ask, replies[0].value, deadline);
    if (!text) return std::nullopt;
    std::size_t budget = kMaxEmbeddedVisits;
    auto out = with_embedded(ref_, std::move(*text), 0, budget, max_chars, deadline);
    // A part that could not be told makes the rest no reading of the selection.
    if (lost_) return std::string();
    return out;
  }

  // A grid's selected cells, with their places from the table. A range of
  // a text does not reach into cells on AT-SPI; the cells a grid marks
  // selected are what its selection spans. Each step's questions go
  // together: the children's states, the selected ones' roles, then each
  // cell's row, column and text.
  std::vector<TableCell> range_cells(std::size_t, std::size_t limit, Deadline deadline) override {
    if (pieces_ && !pieces_->empty()) return {};  // pages or paragraphs, not cells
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

  ElementKind kind(Deadline deadline) override {
    const auto& role = learn(deadline).role;
    if (!role) return ElementKind::Unknown;
    if (*role == kRoleTerminal) return ElementKind::Terminal;
    if (*role == kRoleText || *role == kRoleEntry) return ElementKind::TextField;
    return ElementKind::Other;
  }

  std::optional<std::string> name(Deadline deadline) override {
    return bus_->string_property(ref_, kAccessible, "Name", deadline);
  }

  // From the facts the element was found with; the labels' names asked
  // only when labels are joined to it.
  FieldFacts field_facts(Deadline deadline) override {
    const ElementFacts& facts = learn(deadline);
    if (!facts.field_read) return bus_->field_facts_of({ref_}, deadline).front();
    FieldFacts out{facts.name, {}, facts.attributes};
    if (facts.labels.empty()) return out;
    for (auto& label : bus_->names_of(facts.labels, deadline))
      if (label) out.labels.push_back(std::move(*label));
    return out;
  }

  bool unsure() override { return unsure_; }

 private:
  // One element's share of the range: its selection's bounds.
  struct Piece {
    Ref ref;
    std::int32_t start = 0;
    std::int32_t end = 0;
  };

  // The element's facts, asked together once unless they came with it.
  const ElementFacts& learn(Deadline deadline) {
    if (!facts_) facts_ = facts_of(bus_->call_all(fact_requests(ref_), deadline).data());
    return *facts_;
  }

  std::vector<Ref> own_children(Deadline deadline) {
    if (!children_) children_ = bus_->children(ref_, deadline);
    return *children_;
  }

  const std::string& toolkit(Deadline deadline) {
    if (!toolkit_) toolkit_ = bus_->toolkit(ref_.bus, deadline);
    return *toolkit_;
  }

  // The question for a range's text (see TextAsk).
  Request text_request(const TextAsk& ask, Deadline deadline) {
    const std::int64_t limit = static_cast<std::int64_t>(std::min<std::size_t>(ask.max_chars, 0x7FFFFFFF));
    const auto end = static_cast<std::int32_t>(std::min<std::int64_t>(ask.end, std::int64_t{ask.start} + limit));
    std::int32_t from = ask.start, to = end;
    if (toolkit(deadline) == "Chromium") {
      if (ask.start == 0 && ask.end == 0) to = ask.whole_if_failed ? static_cast<std::int32_t>(limit) : 0;
      else if (ask.start <= kMaxPrefixChars) from = 0;
    }
    return {ask.ref, kText, "GetText", g_variant_new("(ii)", from, to), "(s)"};
  }

  // The range's text from the answer to text_request, in characters, cut
  // to the range's `max_chars`; none when there was no answer.
  std::optional<std::string> text_answer(const TextAsk& ask, GVariant* reply, Deadline deadline) {
    if (!reply) return std::nullopt;
    const char* value = nullptr;
    g_variant_get(reply, "(&s)", &value);
    const std::string& kit = toolkit(deadline);
    if (kit == "Gecko") return without_emoji_padding(cut_utf8(value, ask.max_chars * 4));
    if (kit != "Chromium") return cut_utf8(value, ask.max_chars * 4);
    if (ask.start == 0 && ask.end == 0) {
      if (!ask.whole_if_failed) {
        unsure_ = true;  // nothing selected, or a range Chromium failed to count
        return std::string();
      }
      const std::string whole = cut_utf8(value, ask.max_chars * 4);
      if (!has_supplementary(whole)) return std::string();  // truly nothing
      // Chromium failed the range. Selected to its end is the one reading
      // that fits when it fails at its end; otherwise the range is lost.
      const std::size_t length = scalar_count(whole);
      unsure_ = true;
      if (length < ask.max_chars && chromium_fails_at(whole, length)) return whole;
      lost_ = true;
      return std::nullopt;
    }
    if (ask.start > kMaxPrefixChars) {
      unsure_ = true;  // what comes before it was not read
      return cut_utf8(value, ask.max_chars * 4);
    }
    // The text from the start: the range is what follows its first `start`
    // characters, unless a character outside the Basic Multilingual Plane
    // made Chromium's bounds come short.
    const std::string prefixed = cut_utf8(value, (static_cast<std::size_t>(ask.start) + ask.max_chars) * 4);
    if (!has_supplementary(prefixed)) return first_chars(after_chars(prefixed, ask.start), ask.max_chars);
    unsure_ = true;  // a later Chromium may count these right; PRIMARY can tell
    const auto start = chromium_offset_meant(prefixed, static_cast<std::size_t>(ask.start));
    if (!start) return std::nullopt;
    const bool whole_prefix = ask.end - ask.start <= static_cast<std::int64_t>(ask.max_chars);
    const auto end = whole_prefix ? chromium_offset_meant(prefixed, static_cast<std::size_t>(ask.end)) : std::nullopt;
    const std::int64_t to = end ? std::min<std::int64_t>(*end, *start + ask.max_chars) : *start + ask.max_chars;
    if (to > 0x7FFFFFFF) return std::nullopt;
    auto text = bus_->text(ask.ref, static_cast<std::int32_t>(*start), static_cast<std::int32_t>(to),
                           ask.max_chars * 4, deadline);
    if (!text) return std::nullopt;
    return first_chars(*text, ask.max_chars);
  }

  // The texts of several ranges, asked together.
  std::vector<std::optional<std::string>> texts_of(const std::vector<TextAsk>& asks, Deadline deadline) {
    std::vector<Request> requests;
    for (const auto& ask : asks) requests.push_back(text_request(ask, deadline));
    const auto replies = bus_->call_all(std::move(requests), deadline);
    std::vector<std::optional<std::string>> out;
    for (std::size_t i = 0; i < asks.size(); ++i) out.push_back(text_answer(asks[i], replies[i].value, deadline));
    return out;
  }

  // The pieces' texts, in order, one line each, as far as `max_chars` (and
  // one character more, so that a longer text shows it was cut).
  std::string joined(const std::vector<Piece>& pieces, std::size_t max_chars, Deadline deadline) {
    std::vector<TextAsk> asks;
    std::size_t wanted = 0;
    for (const auto& piece : pieces) {
      if (wanted > max_chars) break;
      asks.push_back({piece.ref, piece.start, piece.end, max_chars, false});
      wanted += static_cast<std::size_t>(piece.end - piece.start) + 1;
    }
    const auto texts = texts_of(asks, deadline);
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
      if (!texts[i]) continue;
      std::size_t budget = kMaxEmbeddedVisits;
      if (!out.empty()) out += '\n';
      out += with_embedded(asks[i].ref, *texts[i], 0, budget, max_chars, deadline);
    }
    return out;
  }

  // Below an element without text of its own, the elements that hold a
  // selection, level by level: the first level that has any, in tree
  // order; none when one of them cannot place its selection. Bounded in
  // depth and in the elements asked.
  std::vector<Piece> selected_descendants(Deadline deadline) {
    std::vector<Ref> level = own_children(deadline);
    std::size_t asked = 0;
    for (int depth = 1; depth <= kMaxDescendantDepth && !level.empty(); ++depth) {
      if (asked + level.size() > kMaxDescendants) level.resize(kMaxDescendants - std::min(asked, kMaxDescendants));
      asked += level.size();
      std::vector<Request> requests;
      for (const Ref& ref : level) requests.push_back({ref, kText, "GetNSelections", nullptr, "(i)"});
      const auto counts = bus_->call_all(std::move(requests), deadline);
      std::vector<Ref> selected, textless;
      for (std::size_t i = 0; i < level.size(); ++i) {
        if (!counts[i]) {
          textless.push_back(std::move(level[i]));
          continue;
        }
        gint32 count = 0;
        g_variant_get(counts[i].value, "(i)", &count);
        if (count > 0) selected.push_back(std::move(level[i]));
      }
      if (!selected.empty()) {
        // One that says it holds a selection but cannot place it (a PDF
        // viewer knows the selection only on the pages it has laid out):
        // what the others hold is not the selection.
        auto pieces = pieces_of(selected, deadline);
        if (pieces.size() != selected.size()) return {};
        return pieces;
      }
      if (std::chrono::steady_clock::now() >= deadline) break;
      level.clear();
      for (auto& kids : bus_->children_of(textless, deadline))
        for (auto& kid : kids) level.push_back(std::move(kid));
    }
    return {};
  }

  // The first selected range of each element, asked together; an element
  // whose range cannot be read is left out.
  std::vector<Piece> pieces_of(const std::vector<Ref>& refs, Deadline deadline) {
    std::vector<Request> requests;
    for (const Ref& ref : refs) requests.push_back({ref, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"});
    const auto replies = bus_->call_all(std::move(requests), deadline);
    std::vector<Piece> out;
    for (std::size_t i = 0; i < refs.size(); ++i) {
      const auto bounds = replies[i] ? bounds_of(replies[i].value) : std::nullopt;
      if (bounds) out.push_back({refs[i], bounds->first, bounds->second});
    }
    return out;
  }

  // The paragraphs a selection spans, the focused one among them: its
  // neighbours under the same parent that hold a selection, and where the
  // run reaches the end of what the parent shows (a word processor shows
  // only the paragraphs on screen), on along the flow relations. A single
  // element when the selection is the focused paragraph's alone; none when
  // the selection's start lies further back than kMaxFlowSteps paragraphs.
  std::optional<std::vector<Piece>> paragraph_run(std::pair<std::int32_t, std::int32_t> bounds, std::size_t max_chars,
                                                  Deadline deadline) {
    std::vector<Piece> run = {{ref_, bounds.first, bounds.second}};
    const auto parent = bus_->parent(ref_, deadline);
    if (!parent) return run;
    const std::vector<Ref> kids = bus_->children(*parent, deadline);
    std::size_t self = kids.size();
    for (std::size_t i = 0; i < kids.size() && self == kids.size(); ++i)
      if (same_ref(kids[i], ref_)) self = i;
    if (self == kids.size()) return run;
    const std::size_t lo = self > kMaxRunSiblings ? self - kMaxRunSiblings : 0;
    const std::size_t hi = std::min(kids.size(), self + kMaxRunSiblings + 1);
    std::vector<Request> requests;
    for (std::size_t i = lo; i < hi; ++i) requests.push_back({kids[i], kText, "GetNSelections", nullptr, "(i)"});
    // The focused one's length tells whether its selection reaches its end.
    requests.push_back(character_count_request(ref_));
    const auto replies = bus_->call_all(std::move(requests), deadline);
    const auto selected = [&](std::size_t i) {
      gint32 count = 0;
      if (replies[i - lo]) g_variant_get(replies[i - lo].value, "(i)", &count);
      return count > 0;
    };
    std::size_t first = self, last = self;
    while (first > lo && selected(first - 1)) --first;
    while (last + 1 < hi && selected(last + 1)) ++last;
    const auto own_count = replies.back() ? int_property(replies.back().value) : std::nullopt;
    std::vector<Ref> before(kids.begin() + static_cast<std::ptrdiff_t>(first), kids.begin() + static_cast<std::ptrdiff_t>(self));
    std::vector<Ref> after(kids.begin() + static_cast<std::ptrdiff_t>(self + 1), kids.begin() + static_cast<std::ptrdiff_t>(last + 1));
    if (before.empty() && after.empty()) {
      // The focused paragraph alone, unless its selection reaches an edge of
      // what the parent shows and goes on from there.
      const bool at_start = bounds.first == 0 && self == lo;
      const bool at_end = own_count && bounds.second == *own_count && self + 1 == hi;
      if (!at_start && !at_end) return run;
    }
    auto earlier = pieces_of(before, deadline);
    auto later = pieces_of(after, deadline);
    if (earlier.size() != before.size() || later.size() != after.size()) return run;
    run.insert(run.begin(), earlier.begin(), earlier.end());
    run.insert(run.end(), later.begin(), later.end());

    if (first == lo && run.front().start == 0) {
      if (!flow(run, true, max_chars, deadline)) return std::nullopt;
    }
    if (last + 1 == hi) {
      // Whether the last one's selection reaches its end is asked on the way.
      flow(run, false, max_chars, deadline);
    }
    return run;
  }

  // Follows the flow relations from the run's first paragraph back (or its
  // last one on), one paragraph a step, taking each that the selection
  // spans. Backwards it stops at the paragraph where the selection starts,
  // and fails when that was not reached within kMaxFlowSteps; onwards it
  // stops where the selection ends or once the run holds more than
  // `max_chars` characters.
  bool flow(std::vector<Piece>& run, bool back, std::size_t max_chars, Deadline deadline) {
    std::size_t chars = 0;
    for (const auto& piece : run) chars += static_cast<std::size_t>(piece.end - piece.start);
    Ref at = back ? run.front().ref : run.back().ref;
    const std::uint32_t relation = back ? kRelationFlowsFrom : kRelationFlowsTo;
    // Onwards, the last paragraph must first be seen to be selected to its end.
    if (!back) {
      VariantHolder count(bus_->call(at, "org.freedesktop.DBus.Properties", "Get",
                                     g_variant_new("(ss)", kText, "CharacterCount"), "(v)", deadline));
      const auto length = count ? int_property(count.value) : std::nullopt;
      if (!length || run.back().end != *length) return true;
    }
    VariantHolder relations(bus_->call(at, kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))", deadline));
    std::optional<Ref> next = relations ? related(relations.value, relation) : std::nullopt;
    for (std::size_t step = 0; next; ++step) {
      if (step >= kMaxFlowSteps || std::chrono::steady_clock::now() >= deadline) return !back;
      if (!back && chars > max_chars) return true;
      const auto replies = bus_->call_all({{*next, kText, "GetNSelections", nullptr, "(i)"},
                                           {*next, kText, "GetSelection", g_variant_new("(i)", 0), "(ii)"},
                                           character_count_request(*next),
                                           {*next, kAccessible, "GetRelationSet", nullptr, "(a(ua(so)))"}},
                                          deadline);
      gint32 count = 0;
      if (replies[0]) g_variant_get(replies[0].value, "(i)", &count);
      const auto bounds = count > 0 && replies[1] ? bounds_of(replies[1].value) : std::nullopt;
      // Not selected: the selection starts (or ends) at the run's edge.
      if (!bounds || bounds->first == bounds->second) return true;
      const auto length = replies[2] ? int_property(replies[2].value) : std::nullopt;
      const Piece piece{*next, bounds->first, bounds->second};
      chars += static_cast<std::size_t>(piece.end - piece.start);
      if (back) {
        run.insert(run.begin(), piece);
        if (piece.start > 0) return true;
      } else {
        run.push_back(piece);
        if (!length || piece.end != *length) return true;
      }
      next = replies[3] ? related(replies[3].value, relation) : std::nullopt;
    }
    return true;
  }

  // A browser's document (or section) holds its paragraphs as embedded
  // objects, one U+FFFC each in its own text; their selected text is in
  // those elements (its hypertext's links' objects, else its children).
  // Each U+FFFC of a selected range is put back by the next of them that
  // has a selection, in order (a paragraph on a line of its own); one left
  // over reads as nothing. The walk is bounded in depth and in the elements
  // it asks.
  std::string with_embedded(const Ref& ref, std::string text, int depth, std::size_t& budget, std::size_t max_chars,
                            Deadline deadline) {
    if (text.find(kEmbeddedObject) == std::string::npos) return text;
    const std::size_t max_bytes = max_chars * 4;
    std::vector<std::pair<std::string, bool>> pieces;  // a child's text, whether it is a block
    if (depth < kMaxEmbeddedDepth && budget > 0) {
      // Each step asks all the children at once: which have a selection,
      // then those ones' bounds and roles, then their texts.
      auto objects = bus_->embedded_objects(ref, budget, deadline);
      std::vector<Ref> kids = objects                               ? std::move(*objects)
                              : depth == 0 && same_ref(ref, ref_) ? own_children(deadline)
                                                                  : bus_->children(ref, deadline);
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
      std::vector<TextAsk> asks;
      std::vector<bool> blocks;
      for (std::size_t k = 0; k < selected.size(); ++k) {
        const auto bounds = facts[2 * k] ? bounds_of(facts[2 * k].value) : std::nullopt;
        if (!bounds) continue;
        guint32 role = 0;
        if (facts[2 * k + 1]) g_variant_get(facts[2 * k + 1].value, "(u)", &role);
        blocks.push_back(is_embedded_block(role));
        asks.push_back({selected[k], bounds->first, bounds->second, max_chars, true});
      }
      const auto texts = texts_of(asks, deadline);
      for (std::size_t k = 0; k < asks.size(); ++k) {
        if (!texts[k]) continue;
        pieces.emplace_back(with_embedded(asks[k].ref, *texts[k], depth + 1, budget, max_chars, deadline), blocks[k]);
      }
    }
    return put_back_embedded(text, pieces, max_bytes);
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
  std::optional<std::string> toolkit_;
  // Set once the range is read as several elements' pieces.
  std::optional<std::vector<Piece>> pieces_;
  bool unsure_ = false;
  bool lost_ = false;  // a part of the range could not be read (unsure_ is set too)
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

// Notes the focus events that pass on the connection. It runs on GDBus's
// worker thread for every message that comes in, so it only looks.
GDBusMessage* note_focus(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer data) {
  if (!incoming || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_SIGNAL) return message;
  const char* interface = g_dbus_message_get_interface(message);
  const char* sender = g_dbus_message_get_sender(message);
  const char* path = g_dbus_message_get_path(message);
  if (!interface || !sender || !path) return message;
  auto& log = **static_cast<std::shared_ptr<FocusLog>*>(data);
  const std::string_view kind(interface);
  if (kind == "org.a11y.atspi.Event.Focus") {
    log.gained(sender, path);
  } else if (kind == "org.a11y.atspi.Event.Object") {
    const char* member = g_dbus_message_get_member(message);
    GVariant* body = g_dbus_message_get_body(message);
    if (!member || std::string_view(member) != "StateChanged" || !body ||
        !g_variant_is_of_type(body, G_VARIANT_TYPE_TUPLE) || g_variant_n_children(body) < 2)
      return message;
    GVariant* state = g_variant_get_child_value(body, 0);
    GVariant* detail = g_variant_get_child_value(body, 1);
    if (g_variant_is_of_type(state, G_VARIANT_TYPE_STRING) && g_variant_is_of_type(detail, G_VARIANT_TYPE_INT32) &&
        std::string_view(g_variant_get_string(state, nullptr)) == "focused") {
      if (g_variant_get_int32(detail) != 0) log.gained(sender, path);
      else log.lost(sender, path);
    }
    g_variant_unref(detail);
    g_variant_unref(state);
  }
  return message;
}

// Asks the bus for the focus events and the applications to send them
// (toolkits send an event only once someone has registered for it). The
// filter is in place first, so no event between goes unnoted.
void listen_for_focus(GDBusConnection* connection) {
  // The registry may be started by the first call that names it.
  const auto call = [&](const char* destination, const char* path, const char* interface, const char* method,
                        GVariant* params) {
    GError* error = nullptr;
    GVariant* reply = g_dbus_connection_call_sync(connection, destination, path, interface, method, params, nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE,
                                                  static_cast<int>(kCallTimeout.count()), nullptr, &error);
    if (reply) g_variant_unref(reply);
    const bool ok = error == nullptr;
    if (error) g_error_free(error);
    return ok;
  };
  for (const char* rule : {"type='signal',interface='org.a11y.atspi.Event.Object',member='StateChanged',arg0='focused'",
                           "type='signal',interface='org.a11y.atspi.Event.Focus'"})
    call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "AddMatch", g_variant_new("(s)", rule));
  for (const char* event : {"Object:StateChanged:Focused", "Focus::"}) {
    // An older registry takes the event's name alone.
    const gchar* const no_properties[] = {nullptr};
    if (!call(kRegistry, "/org/a11y/atspi/registry", kRegistry, "RegisterEvent",
              g_variant_new("(s^ass)", event, no_properties, "")))
      call(kRegistry, "/org/a11y/atspi/registry", kRegistry, "RegisterEvent", g_variant_new("(s)", event));
  }
}

}  // namespace

// A connection attempt runs on a thread of its own, so that a bus that takes
// the socket and then never finishes the handshake costs a read its deadline,
// not the read thread (nor, at start, the main thread, which only asks for
// it). One attempt at a time: a later look takes its connection once it has
// come. Detached by design: GDBus's handshake cannot be broken off from
// outside, the attempt shares only its own record, and the program's end
// does not wait for a bus that never answers.
struct AtspiTree::Attempt {
  std::mutex lock;
  std::condition_variable finished;
  bool done = false;
  GDBusConnection* connection = nullptr;
  std::shared_ptr<FocusLog> focus_log;
  guint filter = 0;
};

namespace {

std::shared_ptr<AtspiTree::Attempt> start_connecting() {
  auto attempt = std::make_shared<AtspiTree::Attempt>();
  std::thread([attempt] {
    name_this_thread("corvanth-atspi");
    const std::string address = bus_address(std::chrono::steady_clock::now() + kCallTimeout);
    GDBusConnection* connection = nullptr;
    if (!address.empty()) {
      GError* error = nullptr;
      connection = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                            G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, &error);
      if (error) g_error_free(error);
    }
    auto log = std::make_shared<FocusLog>();
    guint filter = 0;
    if (connection) {
      g_dbus_connection_set_exit_on_close(connection, FALSE);
      filter = g_dbus_connection_add_filter(connection, note_focus, new std::shared_ptr<FocusLog>(log),
                                            [](gpointer data) { delete static_cast<std::shared_ptr<FocusLog>*>(data); });
      g_object_ref(connection);  // held for the registration below
    }
    {
      std::lock_guard hold(attempt->lock);
      attempt->connection = connection;
      attempt->focus_log = log;
      attempt->filter = filter;
      attempt->done = true;
      attempt->finished.notify_all();
    }
    // After the reads may use the connection: they need no events.
    if (connection) {
      listen_for_focus(connection);
      g_object_unref(connection);
    }
  }).detach();
  return attempt;
}

}  // namespace

void AtspiTree::watch_focus() {
  std::lock_guard hold(lock_);
  if (!bus_ && !in_flight_) in_flight_ = start_connecting();
}

std::shared_ptr<AtspiTree::Bus> AtspiTree::bus(Deadline deadline) {
  std::shared_ptr<Attempt> attempt;
  {
    std::lock_guard hold(lock_);
    if (reads_ended()) return nullptr;
    if (bus_ && !g_dbus_connection_is_closed(bus_->connection)) return bus_;
    bus_.reset();
    if (!in_flight_) in_flight_ = start_connecting();
    attempt = in_flight_;
  }
  {
    std::unique_lock wait(attempt->lock);
    if (!attempt->finished.wait_until(wait, deadline, [&] { return attempt->done || reads_ended(); }) ||
        !attempt->done)
      return nullptr;
  }
  std::lock_guard hold(lock_);
  if (in_flight_ == attempt) {
    in_flight_.reset();
    std::lock_guard taken(attempt->lock);
    if (attempt->connection) {
      bus_ = std::make_shared<Bus>();
      bus_->connection = std::exchange(attempt->connection, nullptr);
      bus_->focus_log = attempt->focus_log;
      bus_->filter = attempt->filter;
    }
  }
  return bus_;
}

namespace {
// Whether this thread's last look found the active window's application on
// the bus (or could not tell which it is).
thread_local bool active_application_seen = true;
}  // namespace

bool AtspiTree::may_answer_later() { return active_application_seen; }

void AtspiTree::end_reads() {
  g_cancellable_cancel(reads_ending());
  std::lock_guard hold(lock_);
  if (!in_flight_) return;
  // Under the attempt's lock: a read that has just found it unfinished is
  // waiting by the time this wakes it.
  std::lock_guard woken(in_flight_->lock);
  in_flight_->finished.notify_all();
}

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
    bool heard = false;
    auto told = shared.focus_from_events(active.pid, deadline, heard);
    if (heard) active_application_seen = true;
    if (told) return told;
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
  } else {
    // With no window active (a window of ours just hid), our own process is
    // never asked: its frame may still say it is active, and its web views
    // hold no text the tree could give, only complaints from GTK for asking.
    const auto pids = shared.processes_of(apps, deadline);
    const std::uint32_t own = static_cast<std::uint32_t>(getpid());
    std::vector<Ref> others;
    for (std::size_t i = 0; i < apps.size(); ++i)
      if (pids[i] != own) others.push_back(apps[i]);
    apps = std::move(others);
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



std::optional<std::string> AtspiTree::frame_name(std::uint32_t pid, std::string_view title, bool active,
                                                 Deadline deadline) {
  auto shared = bus(deadline);
  if (!shared || pid == 0 || title.empty()) return std::nullopt;
  const auto app = shared->application_of(pid, deadline);
  if (!app) return std::nullopt;
  std::optional<std::string> exact, prefixed;
  int exact_count = 0, prefixed_count = 0;
  const auto frames = shared->children(*app, deadline);
  const auto names = shared->names_of(frames, deadline);
  for (const auto& name : names) {
    if (!name) return std::nullopt;  // a frame that cannot be told might be the one
    if (*name == title) {
      exact = name;
      ++exact_count;
    } else if (name->size() > title.size() && name->compare(0, title.size(), title) == 0) {
      prefixed = name;
      ++prefixed_count;
    }
  }
  // The active window's frame is its application's active one: when no
  // frame's name fits the title at all, the browser renamed its frame
  // before its title (Chromium's title follows its frame's name by a
  // quarter of a second), and that frame's name is the answer.
  if (active && exact_count + prefixed_count == 0) {
    const auto bits = shared->states_of(frames, deadline);
    std::optional<std::size_t> found;
    for (std::size_t i = 0; i < frames.size(); ++i) {
      if (!bits[i] || !has_bit(*bits[i], kStateActive)) continue;
      if (found) return std::nullopt;
      found = i;
    }
    if (found) return names[*found];
  }
  // Two windows of one browser may share a title, one of them private: a
  // name that cannot be told apart answers nothing.
  if (exact_count + prefixed_count != 1) return std::nullopt;
  return exact ? exact : prefixed;
}

std::optional<bool> AtspiTree::focus_is_password(std::uint32_t pid, SecretField secret_field, Deadline deadline) {
  auto shared = bus(deadline);
  if (!shared || pid == 0) return std::nullopt;
  // A program that is not on the bus has no focused element to ask: no
  // password field either. Only a bus that listed every application and
  // told each one's process says so; any failure is still "cannot tell".
  Ref app;
  switch (shared->find_application(pid, deadline, app)) {
    case AppPresence::Found:
      break;
    case AppPresence::Absent:
      return false;
    case AppPresence::Unknown:
      return std::nullopt;
  }
  const auto frame = shared->frame_of(app, true, deadline);
  if (!frame) return std::nullopt;
  const auto focused = shared->focused_under(frame->ref, frame->states, deadline);
  if (!focused) return std::nullopt;
  const auto role = shared->role(focused->ref, deadline);
  if (!role) return std::nullopt;
  if (*role == kRolePasswordText) return true;
  // A password shown in the clear is a text field its facts tell.
  if (!secret_field || !is_text_field(*role)) return false;
  return names_a_secret_field(*role, shared->field_facts_of({focused->ref}, deadline).front(), secret_field);
}

namespace {

// What the window-text search needs besides the focused element's facts.
constexpr std::uint32_t kStateSingleLine = 26;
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

// Whether a GetInterfaces reply names the Text interface.
bool offers_text(GVariant* reply) {
  GVariant* names = g_variant_get_child_value(reply, 0);
  bool found = false;
  for (gsize i = 0, n = g_variant_n_children(names); i < n && !found; ++i) {
    const char* name = nullptr;
    g_variant_get_child(names, i, "&s", &name);
    found = name && std::string_view(name) == kText;
  }
  g_variant_unref(names);
  return found;
}

Request extents_request(const Ref& ref) { return {ref, kComponent, "GetExtents", g_variant_new("(u)", 0u), "((iiii))"}; }

// A GetExtents reply as a box on the screen.
AtspiTree::Box box_of(GVariant* reply) {
  gint32 x = 0, y = 0, width = 0, height = 0;
  g_variant_get(reply, "((iiii))", &x, &y, &width, &height);
  return {x, y, width, height};
}

// Width × height, a side below 0 counting as 0.
std::uint64_t area_of(const AtspiTree::Box& box) {
  return static_cast<std::uint64_t>(std::max(box.width, 0)) * static_cast<std::uint64_t>(std::max(box.height, 0));
}

// The frame that shows the window: named by its title (a browser may add a
// marker after it); among frames of the same name, the one placed nearest
// the window.
std::optional<Ref> window_frame(const AtspiTree::Bus& bus, const Ref& app, std::string_view title,
                                const AtspiTree::Box& box, Deadline deadline) {
  const auto frames = bus.children(app, deadline);
  const auto names = bus.names_of(frames, deadline);
  std::vector<Ref> named;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (names[i] && names[i]->compare(0, title.size(), title) == 0) named.push_back(frames[i]);
  }
  if (named.size() <= 1) return named.empty() ? std::nullopt : std::optional<Ref>(named.front());
  std::vector<Request> requests;
  for (const Ref& frame : named) requests.push_back(extents_request(frame));
  const auto replies = bus.call_all(std::move(requests), deadline);
  std::optional<Ref> best;
  std::int64_t best_distance = 0;
  for (std::size_t i = 0; i < named.size(); ++i) {
    if (!replies[i]) continue;
    const AtspiTree::Box at = box_of(replies[i].value);
    const std::int64_t distance = std::abs(std::int64_t{at.x} - box.x) + std::abs(std::int64_t{at.y} - box.y) +
                                  std::abs(std::int64_t{at.width} - box.width) +
                                  std::abs(std::int64_t{at.height} - box.height);
    if (!best || distance < best_distance) {
      best = named[i];
      best_distance = distance;
    }
  }
  return best;
}

// An element met on the window-text walk, with its place in tree order
// (its index among its parent's children, at each depth).
struct Met {
  Ref ref;
  std::vector<std::uint32_t> place;
};

// A browser's document holds its headings, paragraphs, lists and the rest
// as embedded objects, one U+FFFC each in its own text (and a paragraph its
// links the same way). Each is put back by its element's own text, a block
// on a line of its own; a password field reads as nothing. Level by level,
// each level's questions asked together; at most kMaxEmbeddedDepth levels
// and kMaxWalk elements, and no more text asked once `max_chars` characters
// have been.
std::string with_children_text(const AtspiTree::Bus& bus, const Ref& top, std::string text, std::size_t max_chars,
                               SecretField secret_field, Deadline deadline) {
  if (text.find(kEmbeddedObject) == std::string::npos) return text;
  struct Node {
    Ref ref;
    std::string text;
    std::vector<std::size_t> kids;
    std::uint32_t role = 0;
  };
  std::vector<Node> nodes;
  nodes.push_back({top, std::move(text), {}, 0});
  std::vector<std::size_t> level = {0};
  std::size_t chars_asked = 0;
  const auto waited_until = std::min(deadline, std::chrono::steady_clock::now() + kFillWait);
  for (int depth = 0; depth < kMaxEmbeddedDepth && !level.empty() && nodes.size() < kMaxWalk; ++depth) {
    if (std::chrono::steady_clock::now() >= deadline) break;
    // Each U+FFFC's element, by the parent's links, in their order: a
    // browser's children may hold its text's plain runs as well (Chromium's
    // static text), which stand for no U+FFFC.
    std::vector<std::pair<Ref, std::int32_t>> links;
    std::vector<std::size_t> owners;  // for each link asked, its node
    for (const std::size_t i : level) {
      std::int32_t link = 0;
      for (std::size_t pos = 0; (pos = nodes[i].text.find(kEmbeddedObject, pos)) != std::string::npos;
           pos += kEmbeddedObject.size()) {
        if (nodes.size() + links.size() >= kMaxWalk) break;
        links.emplace_back(nodes[i].ref, link++);
        owners.push_back(i);
      }
    }
    if (links.empty()) break;
    // One not answered keeps its place, and reads as nothing.
    std::vector<std::size_t> kids;
    auto objects = bus.link_objects(links, deadline);
    for (std::size_t k = 0; k < objects.size(); ++k) {
      nodes[owners[k]].kids.push_back(nodes.size());
      nodes.emplace_back();
      if (!objects[k]) continue;
      nodes.back().ref = std::move(*objects[k]);
      kids.push_back(nodes.size() - 1);
    }
    std::vector<Request> asks;
    for (const std::size_t i : kids) {
      asks.push_back({nodes[i].ref, kAccessible, "GetRole", nullptr, "(u)"});
      asks.push_back(character_count_request(nodes[i].ref));
      asks.push_back(property_request(nodes[i].ref, kAccessible, "ChildCount"));
    }
    const auto facts = bus.call_all(std::move(asks), deadline);
    // The kids that offer text, not password fields: their lengths, and
    // their children (each at least one character of their text).
    struct Texted {
      std::size_t node;
      std::int32_t count;
      std::int32_t own;
    };
    std::vector<Texted> texts;
    for (std::size_t k = 0; k < kids.size(); ++k) {
      guint32 role = 0;
      if (facts[3 * k]) g_variant_get(facts[3 * k].value, "(u)", &role);
      nodes[kids[k]].role = role;
      if (!facts[3 * k] || !facts[3 * k + 1] || role == kRolePasswordText) continue;
      texts.push_back({kids[k], int_property(facts[3 * k + 1].value).value_or(0),
                       facts[3 * k + 2] ? int_property(facts[3 * k + 2].value).value_or(0) : 0});
    }
    if (secret_field) {
      std::vector<std::size_t> fields;  // places in `texts`
      std::vector<Ref> refs;
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (!is_text_field(nodes[texts[k].node].role)) continue;
        fields.push_back(k);
        refs.push_back(nodes[texts[k].node].ref);
      }
      const auto said = refs.empty() ? std::vector<FieldFacts>{} : bus.field_facts_of(refs, deadline);
      for (std::size_t f = fields.size(); f-- > 0;)
        if (names_a_secret_field(nodes[texts[fields[f]].node].role, said[f], secret_field))
          texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(fields[f]));
    }
    // A browser fills in the text of elements it has just made for the
    // question a moment later: Firefox answers at first only the embedded
    // objects of each (0 characters for a heading or a paragraph). While no
    // element of the level has text besides its children and a block has
    // none at all, they are asked again a little later, until an answer
    // changes, for half a second at most in all. (An empty heading beside
    // one with text costs nothing.)
    const auto unfilled = [&] {
      bool empty_block = false;
      for (const Texted& t : texts) {
        if (t.count > t.own) return false;
        empty_block = empty_block || (t.count <= 0 && is_embedded_block(nodes[t.node].role));
      }
      return empty_block;
    };
    for (bool changed = false;
         !changed && unfilled() && !reads_ended() && std::chrono::steady_clock::now() + kFillPoll < waited_until;) {
      std::this_thread::sleep_for(kFillPoll);
      asks.clear();
      for (const Texted& t : texts) asks.push_back(character_count_request(nodes[t.node].ref));
      const auto recount = bus.call_all(std::move(asks), deadline);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        const std::int32_t now = recount[k] ? int_property(recount[k].value).value_or(0) : 0;
        changed = changed || now != texts[k].count;
        texts[k].count = now;
      }
    }
    std::vector<std::size_t> read;
    asks.clear();
    for (const Texted& t : texts) {
      if (t.count <= 0 || chars_asked >= max_chars) continue;
      const std::size_t wanted = std::min<std::size_t>(static_cast<std::size_t>(t.count), max_chars - chars_asked);
      chars_asked += wanted;
      read.push_back(t.node);
      asks.push_back(
          {nodes[t.node].ref, kText, "GetText", g_variant_new("(ii)", 0, static_cast<gint32>(wanted)), "(s)"});
    }
    const auto answers = bus.call_all(std::move(asks), deadline);
    for (std::size_t k = 0; k < read.size(); ++k) {
      if (!answers[k]) continue;
      const char* value = nullptr;
      g_variant_get(answers[k].value, "(&s)", &value);
      nodes[read[k]].text = cut_utf8(value, max_chars * 4);
    }
    level = std::move(read);
  }
  // Put together from the deepest level up: a node's kids all come after it.
  // A U+FFFC past the bounds reads as nothing.
  for (std::size_t i = nodes.size(); i-- > 0;) {
    Node& node = nodes[i];
    if (node.text.find(kEmbeddedObject) == std::string::npos) continue;
    std::vector<std::pair<std::string, bool>> pieces;
    for (const std::size_t kid : node.kids)
      pieces.emplace_back(std::move(nodes[kid].text), is_embedded_block(nodes[kid].role));
    node.text = put_back_embedded(node.text, pieces, max_chars * 4);
  }
  return std::move(nodes.front().text);
}

}  // namespace

FoundText AtspiTree::window_text(std::uint32_t pid, std::string_view title, const Box& box, bool documents_only,
                                 std::size_t max_chars, SecretField secret_field, Deadline deadline,
                                 Deadline text_deadline) {
  auto shared = bus(deadline);
  if (!shared) return {std::nullopt, true};
  if (pid == 0 || title.empty()) return {};
  const auto app = shared->application_of(pid, deadline);
  if (!app) return {std::nullopt, true};
  const auto frame = window_frame(*shared, *app, title, box, deadline);
  if (!frame) return {};

  // Over what shows, one level at a time: each level's states, roles and
  // interfaces asked together, then its text elements' extents with the
  // next level's children, so a read waits two round trips per level, not
  // several per element. An element that offers text holds its children's
  // text too, so its subtree is not walked: a web page's thousands of
  // paragraphs cost nothing once its document is found. The largest wins,
  // the last in tree order among equals.
  std::optional<Met> best;
  std::uint64_t best_area = 0;
  std::vector<Met> level;
  {
    auto kids = shared->children(*frame, deadline);
    for (std::size_t i = 0; i < kids.size(); ++i) level.push_back({std::move(kids[i]), {static_cast<std::uint32_t>(i)}});
  }
  for (std::size_t visited = 0, depth = 1; !level.empty() && depth <= kMaxTextDepth; ++depth) {
    if (std::chrono::steady_clock::now() >= deadline) return {};
    if (level.size() > kMaxWalk - visited) level.resize(kMaxWalk - visited);
    visited += level.size();
    std::vector<Request> facts;
    for (const Met& met : level) {
      facts.push_back({met.ref, kAccessible, "GetState", nullptr, "(au)"});
      facts.push_back({met.ref, kAccessible, "GetRole", nullptr, "(u)"});
      facts.push_back({met.ref, kAccessible, "GetInterfaces", nullptr, "(as)"});
    }
    const auto replies = shared->call_all(std::move(facts), deadline);
    std::vector<std::size_t> texts, parents;
    for (std::size_t i = 0; i < level.size(); ++i) {
      const auto& [state, role_reply, interfaces] = std::tie(replies[3 * i], replies[3 * i + 1], replies[3 * i + 2]);
      if (!state || !role_reply) continue;
      const std::uint64_t bits = bits_of(state.value);
      guint32 role = 0;
      g_variant_get(role_reply.value, "(u)", &role);
      if (!has_state(bits, kStateShowing)) continue;
      if (role == kRolePasswordText) continue;
      if (interfaces && offers_text(interfaces.value)) {
        if (!documents_only || is_document(role, bits)) {
          texts.push_back(i);
          continue;
        }
      }
      if (!has_state(bits, kStateManagesDescendants)) parents.push_back(i);
    }
    if (texts.empty() && parents.empty()) break;
    std::vector<Request> more;
    for (const std::size_t i : texts) more.push_back(extents_request(level[i].ref));
    for (const std::size_t i : parents) more.push_back({level[i].ref, kAccessible, "GetChildren", nullptr, "(a(so))"});
    const auto answers = shared->call_all(std::move(more), deadline);
    for (std::size_t k = 0; k < texts.size(); ++k) {
      Met& met = level[texts[k]];
      const std::uint64_t area = answers[k] ? area_of(box_of(answers[k].value)) : 0;
      if (!best || area > best_area || (area == best_area && met.place > best->place)) {
        best = std::move(met);
        best_area = area;
      }
    }
    std::vector<Met> next;
    for (std::size_t k = 0; k < parents.size(); ++k) {
      if (!answers[texts.size() + k]) continue;
      const Met& parent = level[parents[k]];
      const auto kids = refs_of(answers[texts.size() + k].value);
      for (std::size_t j = 0; j < kids.size(); ++j) {
        Met kid{kids[j], parent.place};
        kid.place.push_back(static_cast<std::uint32_t>(j));
        next.push_back(std::move(kid));
      }
    }
    level = std::move(next);
  }
  if (!best) return {};
  // Asked by its character count: GetText's end of -1 would hand over a
  // hostile element's whole text at once. Outside a document, the window's
  // own extents come with it.
  // A text field the tree tells a secret (its label, its input purpose) is
  // not read either; what it says is asked only of a text field.
  std::vector<Request> last = {character_count_request(best->ref)};
  if (!documents_only) last.push_back(extents_request(*frame));
  const std::size_t role_at = last.size();
  if (secret_field) last.push_back({best->ref, kAccessible, "GetRole", nullptr, "(u)"});
  const auto asked = shared->call_all(std::move(last), text_deadline);
  if (!documents_only && (!asked[1] || !covers_a_quarter(best_area, area_of(box_of(asked[1].value))))) return {};
  if (secret_field && asked[role_at]) {
    guint32 role = 0;
    g_variant_get(asked[role_at].value, "(u)", &role);
    if (is_text_field(role) &&
        names_a_secret_field(role, shared->field_facts_of({best->ref}, text_deadline).front(), secret_field))
      return {};
  }
  std::int64_t characters = static_cast<std::int64_t>(std::min<std::size_t>(max_chars, 0x7FFFFFFF));
  if (const auto count = asked[0] ? int_property(asked[0].value) : std::nullopt)
    characters = std::clamp<std::int64_t>(*count, 0, characters);
  auto text = shared->text(best->ref, 0, static_cast<std::int32_t>(characters), max_chars * 4, text_deadline);
  if (text) text = with_children_text(*shared, best->ref, std::move(*text), max_chars, secret_field, text_deadline);
  if (!text || text->find_first_not_of(" \t\r\n\v\f") == std::string::npos) return {};
  return {std::move(text)};
}

AtspiTree& atspi_tree() {
  static AtspiTree tree;
  return tree;
}

}  // namespace corvanth::os::x11
