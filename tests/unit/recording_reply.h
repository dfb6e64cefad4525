#pragma once
// A reply that records how a page's promise was settled: the JSON text as
// the page would receive it, and the same parsed.
#include <string>

#include "bridge/message.h"

namespace corvanth {

struct RecordingReply : Reply {
  int settled = 0;
  bool refused = false;
  std::string text;  // the value's JSON text, byte for byte
  Json value;
  void resolve(const std::string& json) override { record(false, json); }
  void refuse(const std::string& json) override { record(true, json); }

 private:
  void record(bool refusal, const std::string& json) {
    ++settled, refused = refusal, text = json, value = Json::parse(json);
  }
};

}  // namespace corvanth
