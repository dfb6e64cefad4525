/*
 * Hands out one process-wide mutex, built on the first call.
 */
#include "selection/read_lock.h"

namespace corvanth::selection {

std::mutex& read_lock() {
  static std::mutex lock;
  return lock;
}

}  // namespace corvanth::selection
