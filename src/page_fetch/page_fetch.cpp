/*
 * Checks a page's request on the caller's thread, then streams its answer from a worker back to
 * the page as events. start turns the JSON arguments into a Job, enters it in jobs_ and posts run,
 * which feeds the transfer through a Sink that shapes the events, and ends with forget. cancel and
 * stop reach a running transfer only through the job's stop flag. lock_ guards jobs_ and stopped_;
 * a Job's other fields are filled before the worker sees it and only read afterwards.
 */
#include "page_fetch/page_fetch.h"

#include <vector>

#include "dispatch/dispatcher.h"
#include "page_fetch/scope.h"
#include "shell/shell.h"
#include "support/base64.h"

namespace corvanth {

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The characters HTTP allows in a header name; space, colon and control characters are not among
// them.
bool is_token_char(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Headers the client itself owns, or that would let a page change how the
// request travels; a page's fetch that names one is refused.
bool is_forbidden_header(std::string_view name) {
  const std::string n = lowered(name);
  static const char* const owned[] = {"host", "content-length", "transfer-encoding", "connection", "keep-alive",
                                      "expect", "te", "trailer", "upgrade", "cookie", "cookie2", "origin",
                                      "referer", "via", "date", "accept-encoding"};
  for (const char* o : owned)
    if (n == o) return true;
  return n.rfind("proxy-", 0) == 0 || n.rfind("sec-", 0) == 0;
}

std::string_view trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// application/json, or a type of it such as application/problem+json.
bool is_json(std::string_view content_type) {
  // Parameters are cut off first: "Application/JSON; charset=utf-8" becomes "application/json".
  // With no semicolon, find gives npos and substr keeps the whole text.
  const std::string type = lowered(trimmed(content_type.substr(0, content_type.find(';'))));
  return type == "application/json" || (type.rfind("application/", 0) == 0 && type.size() > 5 &&
                                        type.compare(type.size() - 5, 5, "+json") == 0);
}

std::optional<std::uint64_t> read_id(const Json& args) {
  const Json* id = args.is_object() && args.contains("id") ? &args["id"] : nullptr;
  if (!id || !id->is_number_integer()) return std::nullopt;
  if (id->is_number_unsigned()) {
    const auto value = id->get<std::uint64_t>();
    // 2^53 is 9007199254740992; up to there a double, which is what a page's script counts in,
    // holds every whole number exactly.
    if (value <= (std::uint64_t{1} << 53)) return value;
    return std::nullopt;
  }
  // Parsed JSON text gets here only with a negative number, since the parser stores the others as
  // unsigned; a Json built from a signed C++ integer can also bring a positive one.
  const auto value = id->get<std::int64_t>();
  if (value < 0) return std::nullopt;
  return static_cast<std::uint64_t>(value);
}

}  // namespace

// Shared by jobs_ and the worker's task, so that cancel can drop the entry while the transfer
// still reads its request. The stop flag is atomic because it is set on one thread and read on
// another.
struct PageFetch::Job {
  std::string window;
  std::uint64_t id = 0;
  os::HttpRequest request;
  std::atomic<bool> stop{false};
};

PageFetch::PageFetch(Shell& shell, os::Http& http, std::function<std::string()> api_base, PageFetchLimits limits)
    : shell_(shell),
      http_(http),
      api_base_(std::move(api_base)),
      limits_(limits),
      // Room beside the running requests for as many that were just
      // cancelled and are still winding down, so that a new request never
      // waits behind one of those.
      workers_(2 * limits.max_running, "corvanth-fetch") {}

PageFetch::~PageFetch() { stop(); }

void PageFetch::stop() {
  {
    std::lock_guard lock(lock_);
    stopped_ = true;
    for (auto& [key, job] : jobs_) job->stop = true;
  }
  // Outside the lock: a worker that is finishing needs lock_ in forget, so waiting for it with the
  // lock held would deadlock.
  workers_.stop();
}

// Counts the places taken, so a cancelled request that is still winding down is not in it.
std::size_t PageFetch::running() const {
  std::lock_guard lock(lock_);
  return jobs_.size();
}

Answer PageFetch::start(std::string_view window, const Json& args) {
  // Another window learns nothing more than that it may not fetch.
  if (window != kFetchWindow) return Answer::refuse(check_fetch_scope(window, "", "").refusal);
  const auto id = read_id(args);
  if (!id) return Answer::refuse("A fetch needs a whole-number id.");
  if (!args.contains("url") || !args["url"].is_string()) return Answer::refuse("A fetch needs an address.");
  // The API address is asked for anew at each start, so a changed setting holds from the next
  // request on.
  FetchScope scope = check_fetch_scope(window, args["url"].get_ref<const std::string&>(), api_base_());
  if (!scope.url) return Answer::refuse(scope.refusal);

  auto job = std::make_shared<Job>();
  job->window = std::string(window);
  job->id = *id;
  os::HttpRequest& request = job->request;
  request.url = std::move(*scope.url);

  // A null counts as missing, here and for headers and body. The request then keeps its default
  // method, which the check below covers too.
  if (args.contains("method") && !args["method"].is_null()) {
    if (!args["method"].is_string()) return Answer::refuse("A fetch's method must be text.");
    request.method = args["method"].get<std::string>();
    for (char& c : request.method) c = upper(c);
  }
  if (request.method != "GET" && request.method != "POST" && request.method != "PUT" && request.method != "DELETE" &&
      request.method != "PATCH")
    return Answer::refuse("Corvanth's HTTP client doesn't send " + request.method + " requests.");

  if (args.contains("headers") && !args["headers"].is_null()) {
    const Json& headers = args["headers"];
    if (!headers.is_object()) return Answer::refuse("A fetch's headers must be an object of texts.");
    if (headers.size() > limits_.max_request_headers)
      return Answer::refuse("A fetch may carry at most " + std::to_string(limits_.max_request_headers) + " headers.");
    std::size_t bytes = 0;
    for (const auto& [name, value] : headers.items()) {
      if (!value.is_string()) return Answer::refuse("A fetch's headers must be an object of texts.");
      const auto& text = value.get_ref<const std::string&>();
      if (name.empty()) return Answer::refuse("A header needs a name.");
      // The name is quoted through Json, so a control character shows up escaped in the refusal.
      for (char c : name)
        if (!is_token_char(c)) return Answer::refuse("The header name " + Json(name).dump() + " isn't valid.");
      // A line break in a value would end the header early and let the rest pass as another
      // header.
      for (char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return Answer::refuse("The header " + name + " has a line break in it.");
      if (is_forbidden_header(name)) return Answer::refuse("A page may not set the header " + name + ".");
      // Counted before the value is trimmed, so blanks around it use up the allowance too. A total
      // equal to the limit still passes.
      bytes += name.size() + text.size();
      if (bytes > limits_.max_request_header_bytes) return Answer::refuse("A fetch's headers are too long.");
      request.headers.emplace_back(name, std::string(trimmed(text)));
    }
  }

  if (args.contains("body") && !args["body"].is_null()) {
    if (!args["body"].is_string()) return Answer::refuse("A fetch's body must be text.");
    // An empty text is refused here as well; only a missing or null body goes with GET.
    if (request.method == "GET") return Answer::refuse("A GET request can't have a body.");
    request.body = args["body"].get<std::string>();
    if (request.body.size() > limits_.max_request_body)
      return Answer::refuse("A fetch's body may be at most " + std::to_string(limits_.max_request_body >> 20) + " MiB.");
  }

  {
    // The checks and the insertion share one lock, so two starts can't both take the last place or
    // the same id. It also settles the race with stop: a job is either in jobs_ when stop sets the
    // flags, or refused here.
    std::lock_guard lock(lock_);
    const auto key = std::pair{job->window, job->id};
    if (stopped_) return Answer::refuse("Corvanth is quitting.");
    if (jobs_.count(key)) return Answer::refuse("A fetch with this id is already running.");
    if (jobs_.size() >= limits_.max_running)
      return Answer::refuse("Too many requests are running at once; try again when one has finished.");
    jobs_.emplace(key, job);
  }
  // Posted after the entry is made; otherwise a quick worker could call forget first and leave an
  // entry that nothing removes.
  workers_.post([this, job] { run(job); });
  return Answer::ok();
}

Answer PageFetch::cancel(std::string_view window, const Json& args) {
  const auto id = read_id(args);
  if (!id) return Answer::refuse("A fetch needs a whole-number id.");
  std::lock_guard lock(lock_);
  // The window is part of the key, so a window can't stop another's request. An id that isn't
  // found is still answered with ok, as the request may just have ended.
  auto it = jobs_.find(std::pair{std::string(window), *id});
  if (it != jobs_.end()) {
    // Its place is free at once: the transfer winds down on its worker
    // within 100 ms, and tells the page nothing more.
    it->second->stop = true;
    jobs_.erase(it);
  }
  return Answer::ok();
}

void PageFetch::forget(const std::shared_ptr<Job>& job) {
  std::lock_guard lock(lock_);
  // A cancelled job has left already, and a new request may have taken its id.
  auto it = jobs_.find(std::pair{job->window, job->id});
  // Comparing the job itself tells the two apart: if 7 is cancelled and started again, the first
  // worker leaves the second one's entry alone.
  if (it != jobs_.end() && it->second == job) jobs_.erase(it);
}

void PageFetch::emit(const Job& job, Json payload) {
  if (job.stop) return;  // a stopped request tells its page nothing more
  payload["id"] = job.id;
  // Header values and fault texts may hold bytes that aren't UTF-8; the replace handler puts a
  // substitute character there, where dump would otherwise throw.
  shell_.emit_to(job.window, kFetchEvent, payload.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void PageFetch::run(const std::shared_ptr<Job>& job) {
  if (job->stop) {  // cancelled, or the program is ending, before a worker took it
    forget(job);
    return;
  }
  class Sink final : public os::HttpStreamSink {
   public:
    Sink(PageFetch& fetch, Job& job) : fetch_(fetch), job_(job) {}

    bool head(long status, const std::vector<std::pair<std::string, std::string>>& headers) override {
      // Takes in the whole range, so a 304 ends in this error too.
      if (status >= 300 && status <= 399) {
        fail("The answer was a redirect (" + std::to_string(status) + "), which Corvanth doesn't follow.");
        return false;
      }
      Json list = Json::array();
      for (const auto& [name, value] : headers) {
        // Header names come in any case. Without a content type whole_ stays false, and the body
        // is passed on as it arrives.
        if (lowered(name) == "content-type") whole_ = is_json(value);
        // Pairs in a list, not an object, keep the order and let a name such as Set-Cookie occur
        // more than once.
        list.push_back(Json::array({name, value}));
      }
      Json head{{"status", status}, {"headers", std::move(list)}};
      // A whole answer's head waits for its first piece: one event fewer.
      if (whole_)
        head_ = std::move(head);
      else
        fetch_.emit(job_, Json{{"head", std::move(head)}});
      return true;
    }
    bool body(std::string_view bytes) override {
      received_ += bytes.size();
      // Checked before the bytes are sent or held, so the piece that crosses the limit never
      // reaches the page; an answer of exactly the limit passes.
      if (received_ > fetch_.limits_.max_answer_bytes) {
        fail("The answer is larger than " + std::to_string(fetch_.limits_.max_answer_bytes >> 20) + " MiB.");
        return false;
      }
      if (!whole_) {
        // Each chunk is encoded by itself, so the page must decode them one at a time and join the
        // bytes, not the Base64 texts.
        fetch_.emit(job_, Json{{"chunk", base64_encode(bytes)}});
        return true;
      }
      held_.append(bytes);
      // With 4 MiB pieces and reads of 1 MiB, a 10 MiB answer goes out as 4, 4 and, from finish, 2
      // MiB. The last read may carry a piece somewhat past the mark.
      if (held_.size() >= fetch_.limits_.json_piece) {
        Json piece{{"chunk", base64_encode(held_)}};
        with_head(piece);
        fetch_.emit(job_, std::move(piece));
        held_.clear();
      }
      return true;
    }
    bool stopped() override { return job_.stop; }

    // The end of a complete answer, with what is still held.
    void finish() {
      // A small JSON answer has sent nothing yet, so head, chunk and end all go in this one event.
      // A streamed answer, or one whose last piece has just gone, gets the end alone.
      Json last{{"end", true}};
      if (!held_.empty()) last["chunk"] = base64_encode(held_);
      held_.clear();
      with_head(last);
      fetch_.emit(job_, std::move(last));
    }
    // An answer that breaks off still tells the page its head first.
    void flush_head() {
      // Null means no head is waiting: none came, it was sent already, or the answer is streamed.
      if (head_.is_null()) return;
      fetch_.emit(job_, Json{{"head", std::move(head_)}});
      head_ = nullptr;
    }

    // Held body bytes are not sent: half a JSON text is no use to the page. The failed_ mark keeps
    // run from reporting a second error.
    void fail(std::string text) {
      flush_head();
      failed_ = true;
      fetch_.emit(job_, Json{{"error", std::move(text)}});
    }
    bool failed() const { return failed_; }

   private:
    void with_head(Json& event) {
      if (head_.is_null()) return;
      event["head"] = std::move(head_);
      head_ = nullptr;
    }

    PageFetch& fetch_;
    Job& job_;
    std::uint64_t received_ = 0;
    bool failed_ = false;
    // A JSON answer is of use to the page only whole: it goes in large
    // pieces, the last with the end, rather than one event per network read.
    bool whole_ = false;
    std::string held_;
    Json head_;  // a whole answer's head, until its first piece goes
  };

  Sink sink(*this, *job);
  const os::HttpStreamEnd end = http_.stream(job->request, limits_.stream, sink);
  // Three endings: a complete answer is finished; one the sink refused has sent its error already;
  // any other gets its waiting head, then an error worded by whether an answer had begun.
  if (end.complete)
    sink.finish();
  else if (!sink.failed()) {
    sink.flush_head();
    emit(*job, Json{{"error", end.answered ? "The answer broke off: " + end.fault
                                            : "Corvanth couldn't reach the service: " + end.fault}});
  }
  // Comes after the last event, so unless cancelled the id stays taken until its page has been
  // told the end.
  forget(job);
}

void install_page_fetch_commands(Dispatcher& dispatcher, std::shared_ptr<PageFetch> fetch) {
  auto settle = [](Message& message, const Answer& answer) {
    if (!message.reply) return;
    OnceReply reply(message.reply);
    reply.settle(answer);
  };
  dispatcher.set_operation(kFetchOperation, [fetch, settle](Message message) {
    // A payload that isn't JSON becomes an empty object and a missing window an empty label, so
    // both end in an ordinary refusal from start.
    const Json* args = std::get_if<Json>(&message.payload);
    settle(message, fetch->start(message.window.value_or(""), args ? *args : Json::object()));
  });
  dispatcher.set_operation(kCancelOperation, [fetch, settle](Message message) {
    const Json* args = std::get_if<Json>(&message.payload);
    settle(message, fetch->cancel(message.window.value_or(""), args ? *args : Json::object()));
  });
}

}  // namespace corvanth
