#pragma once
// The shell's HTTP client for pages: the player window's fetch to the Kelto
// API, streamed and cancellable. A page starts a request with an id of its
// own ("http|fetch"); its answer comes back to that window alone as events
// named kFetchEvent, in order: {id, head: {status, headers}}, then {id,
// chunk: Base64} for each piece of the body, then {id, end: true} or {id,
// error: text}. A JSON answer, of use to the page only whole, comes in pieces
// of up to 4 MiB, its head with the first and its last with the end (a small
// one is a single {id, head, chunk, end: true}); any other answer comes piece
// by piece as it arrives (an event stream's pieces must not wait). "http|cancel" stops a request; nothing more is sent
// for it.
//
// Threads: start and cancel run on the main thread and only check and hand
// over; each request runs on a "corvanth-fetch" worker, at most
// `max_running` at once (a further one is refused, never queued; a cancelled
// one gives up its place at once), and its
// events go through the shell's emit, which posts them to the main loop.
// A redirect is refused: the page gets an error in place of the 3xx answer,
// and its Location is never followed.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/message.h"
#include "os/http.h"
#include "parallel/worker_pool.h"

namespace corvanth {

class Shell;
class Dispatcher;

inline constexpr std::string_view kFetchEvent = "http:fetch";
inline constexpr std::string_view kFetchOperation = "http|fetch";
inline constexpr std::string_view kCancelOperation = "http|cancel";

struct PageFetchLimits {
  std::size_t max_running = 6;
  std::size_t max_request_body = 16u << 20;
  std::size_t max_request_headers = 64;
  std::size_t max_request_header_bytes = 64u << 10;  // names and values together
  std::uint64_t max_answer_bytes = 40u << 20;         // then the body ends in an error
  std::size_t json_piece = 4u << 20;                   // the most of a JSON answer one event carries
  os::HttpStreamLimits stream;
};

class PageFetch {
 public:
  // `api_base` answers the configured API address whenever a request starts.
  PageFetch(Shell& shell, os::Http& http, std::function<std::string()> api_base, PageFetchLimits limits = {});
  // Stops every request and waits for its worker.
  ~PageFetch();
  PageFetch(const PageFetch&) = delete;
  PageFetch& operator=(const PageFetch&) = delete;

  // args {id, url, method?, headers?, body?}: null once the request is on its
  // way, or the refusal (nothing was sent).
  Answer start(std::string_view window, const Json& args);
  // args {id}: stops that request of this window, if it still runs, and
  // frees its place at once; null.
  Answer cancel(std::string_view window, const Json& args);

  std::size_t running() const;
  // At the program's end: stops every request, refuses new ones and waits
  // for the workers.
  void stop();

 private:
  struct Job;
  void run(const std::shared_ptr<Job>& job);
  void forget(const std::shared_ptr<Job>& job);
  void emit(const Job& job, Json payload);

  Shell& shell_;
  os::Http& http_;
  std::function<std::string()> api_base_;
  PageFetchLimits limits_;
  mutable std::mutex lock_;
  std::map<std::pair<std::string, std::uint64_t>, std::shared_ptr<Job>> jobs_;  // by window and id
  bool stopped_ = false;
  WorkerPool workers_;  // last: it joins its threads before the rest goes
};

// The operations "http|fetch" and "http|cancel" on this client.
void install_page_fetch_commands(Dispatcher& dispatcher, std::shared_ptr<PageFetch> fetch);

}  // namespace corvanth
