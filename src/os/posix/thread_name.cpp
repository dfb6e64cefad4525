#include "os/thread_name.h"

#include <pthread.h>

#include <string>

namespace corvanth::os {

void name_this_thread(std::string_view name) {
  // The system keeps 15 bytes.
  std::string shortened(name.substr(0, 15));
  pthread_setname_np(pthread_self(), shortened.c_str());
}

}  // namespace corvanth::os
