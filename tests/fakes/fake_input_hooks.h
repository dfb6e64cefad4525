#pragma once
// Raw input as the test sends it: start() keeps the sink (or answers the
// failure the test set), and send() plays one event through it on the
// calling thread, as the hook thread would.
#include <mutex>
#include <optional>
#include <string>

#include "os/input_hooks.h"

namespace corvanth::os::fake {

class FakeInputHooks final : public InputHooks {
 public:
  std::optional<std::string> start(RawInputSink sink) override {
    std::lock_guard lock(lock_);
    ++starts;
    if (failure) return failure;
    sink_ = std::move(sink);
    return std::nullopt;
  }
  std::chrono::milliseconds double_click_time() override { return double_click; }

  // False when no hooks are in place.
  bool send(const RawInput& input) {
    RawInputSink sink;
    {
      std::lock_guard lock(lock_);
      sink = sink_;
    }
    if (!sink) return false;
    sink(input);
    return true;
  }

  std::optional<std::string> failure;
  std::chrono::milliseconds double_click{500};
  int starts = 0;

 private:
  std::mutex lock_;
  RawInputSink sink_;
};

}  // namespace corvanth::os::fake
