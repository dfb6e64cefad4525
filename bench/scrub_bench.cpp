// Throughput of the error-report scrubber over the leak corpus
// (tests/golden/leak_corpus.json): messages per second, with the user and
// host words that the native side passes and without any.
#include <benchmark/benchmark.h>

#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "errors/scrub.h"

namespace {

struct Message {
  std::string text;
  std::vector<std::string> words;
};

const std::vector<Message>& corpus() {
  static const std::vector<Message> messages = [] {
    std::ifstream in(std::string(CORVANTH_SOURCE_DIR) + "/tests/golden/leak_corpus.json", std::ios::binary);
    const auto json = nlohmann::json::parse(std::string(std::istreambuf_iterator<char>(in), {}));
    std::vector<Message> list;
    for (const auto& entry : json)
      list.push_back({entry["message"].get<std::string>(), entry["words"].get<std::vector<std::string>>()});
    return list;
  }();
  return messages;
}

void scrub_corpus(benchmark::State& state, bool with_words) {
  const auto& messages = corpus();
  const std::vector<std::string> none;
  for (auto _ : state) {
    for (const Message& message : messages)
      benchmark::DoNotOptimize(corvanth::scrub_message(message.text, with_words ? message.words : none));
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * messages.size()));
}

void BM_ScrubLeakCorpusWithWords(benchmark::State& state) { scrub_corpus(state, true); }
void BM_ScrubLeakCorpusWithoutWords(benchmark::State& state) { scrub_corpus(state, false); }
BENCHMARK(BM_ScrubLeakCorpusWithWords)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScrubLeakCorpusWithoutWords)->Unit(benchmark::kMillisecond);

// One long message: the input limit (2,000 characters) makes this the worst case of one call.
void BM_ScrubLongMessage(benchmark::State& state) {
  std::string message;
  while (message.size() < 4000) message += "could not open C:\\Users\\ann\\x.txt for token=abc 192.168.0.1 and then ";
  for (auto _ : state) benchmark::DoNotOptimize(corvanth::scrub_message(message, {"ann", "ANN-PC"}));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ScrubLongMessage)->Unit(benchmark::kMicrosecond);

}  // namespace
