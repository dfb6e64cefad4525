#include <cstring>

#include "desktop/startup.h"

// `corvanth --hand-over` only knocks: a running Corvanth brings its settings
// window forward and this ends 0; with none running it ends 3 at once,
// starting nothing (./run asks this before its slower steps).
int main(int argc, char** argv) {
  const bool hand_over_only = argc > 1 && std::strcmp(argv[1], "--hand-over") == 0;
  return corvanth::run(hand_over_only);
}
