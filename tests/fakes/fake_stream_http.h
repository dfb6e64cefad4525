#pragma once
// An HTTP client whose streamed answers the test writes step by step: each
// stream() call opens a line that blocks until the test feeds it a head, a
// piece of body, the end or a fault, and that notices the sink's stop. Every
// request is recorded. Any thread.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/http.h"

namespace corvanth::os::fake {

class FakeStreamHttp final : public Http {
 public:
  struct Step {
    enum Kind { Head, Body, End, Fault } kind;
    long status = 0;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string bytes;  // the body piece, or the fault's text
  };

  HttpResult send(const HttpRequest&) override { return HttpNoAnswer{"not scripted"}; }

  HttpStreamEnd stream(const HttpRequest& request, const HttpStreamLimits&, HttpStreamSink& sink) override {
    std::size_t line;
    {
      std::lock_guard lock(lock_);
      requests_.push_back(request);
      line = requests_.size() - 1;
      while (steps_.size() <= line) steps_.emplace_back();
    }
    changed_.notify_all();
    bool answered = false;
    for (;;) {
      std::optional<Step> step;
      {
        std::unique_lock lock(lock_);
        changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return !steps_[line].empty(); });
        if (!steps_[line].empty()) {
          step = std::move(steps_[line].front());
          steps_[line].pop_front();
        }
      }
      if (sink.stopped()) return stop(line, answered);
      if (!step) continue;
      switch (step->kind) {
        case Step::Head:
          answered = true;
          if (!sink.head(step->status, step->headers)) return stop(line, answered);
          break;
        case Step::Body:
          if (!sink.body(step->bytes)) return stop(line, answered);
          break;
        case Step::End: return finish(line, {answered, true, {}});
        case Step::Fault: return finish(line, {answered, false, step->bytes});
      }
    }
  }

  // Feeds the line of the n-th request (0 first).
  void feed(std::size_t line, Step step) {
    {
      std::lock_guard lock(lock_);
      while (steps_.size() <= line) steps_.emplace_back();
      steps_[line].push_back(std::move(step));
    }
    changed_.notify_all();
  }
  void head(std::size_t line, long status, std::vector<std::pair<std::string, std::string>> headers = {}) {
    feed(line, {Step::Head, status, std::move(headers), {}});
  }
  void body(std::size_t line, std::string bytes) { feed(line, {Step::Body, 0, {}, std::move(bytes)}); }
  void end(std::size_t line) { feed(line, {Step::End, 0, {}, {}}); }
  void fault(std::size_t line, std::string text) { feed(line, {Step::Fault, 0, {}, std::move(text)}); }

  // Waits at most five seconds for `count` requests; answers how many came.
  std::size_t wait_for_requests(std::size_t count) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return requests_.size() >= count; });
    return requests_.size();
  }
  // Waits at most five seconds for the line to end; whether the sink stopped it.
  std::optional<bool> wait_for_end(std::size_t line) {
    std::unique_lock lock(lock_);
    changed_.wait_for(lock, std::chrono::seconds(5), [&] { return ends_.size() > line && ends_[line].has_value(); });
    return ends_.size() > line ? ends_[line] : std::nullopt;
  }
  std::vector<HttpRequest> requests() const {
    std::lock_guard lock(lock_);
    return requests_;
  }

 private:
  HttpStreamEnd stop(std::size_t line, bool answered) {
    mark(line, true);
    return {answered, false, "stopped"};
  }
  HttpStreamEnd finish(std::size_t line, HttpStreamEnd end) {
    mark(line, false);
    return end;
  }
  void mark(std::size_t line, bool stopped) {
    {
      std::lock_guard lock(lock_);
      if (ends_.size() <= line) ends_.resize(line + 1);
      ends_[line] = stopped;
    }
    changed_.notify_all();
  }

  mutable std::mutex lock_;
  std::condition_variable changed_;
  std::vector<HttpRequest> requests_;
  std::vector<std::deque<Step>> steps_;
  std::vector<std::optional<bool>> ends_;
};

}  // namespace corvanth::os::fake
