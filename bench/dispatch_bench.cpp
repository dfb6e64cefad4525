// Cost of reading a bridge message and dispatching a main command, and of
// serving a page from the embedded table.
#include <benchmark/benchmark.h>

#include "activity/activity.h"
#include "app/identity.h"
#include "bridge/request.h"
#include "dispatch/dispatcher.h"
#include "shell/page_table.h"

namespace {

// Drops either outcome, so the timed loop pays for no real reply channel.
struct NullReply : corvanth::Reply {
  void resolve(const std::string&) override {}
  void refuse(const std::string&) override {}
};

void BM_DispatchAppNames(benchmark::State& state) {
  // Runs each job at once on the calling thread, so work the dispatcher hands over is finished,
  // and timed, within the same iteration.
  corvanth::Dispatcher dispatcher{[](std::function<void()> job) { job(); }};
  dispatcher.set_body("app_names", [](const corvanth::Call& call) {
    return corvanth::Answer::ok(corvanth::app_names(call.arg("programs").get<std::vector<std::string>>()));
  });
  auto reply = std::make_shared<NullReply>();
  const std::string text = R"({"name":"app_names","args":{"programs":["winword","excel","gimp"]}})";
  for (auto _ : state) {
    // Parsing sits inside the loop because its cost is part of the measurement. `request` refers
    // into `parsed`, which must outlive it; std::get throws if the text was not read as a request.
    auto parsed = corvanth::parse_bridge_request(text);
    auto& request = std::get<corvanth::BridgeRequest>(parsed);
    dispatcher.handle(corvanth::Message{request.name, request.payload, "settings", reply, request.source});
  }
}
BENCHMARK(BM_DispatchAppNames);

void BM_ServeIndex(benchmark::State& state) {
  // DoNotOptimize keeps the unused result from letting the compiler drop the work.
  for (auto _ : state) benchmark::DoNotOptimize(corvanth::pages::serve_page(corvanth::kContentSecurityPolicy, "/index.html"));
}
BENCHMARK(BM_ServeIndex);

}  // namespace
