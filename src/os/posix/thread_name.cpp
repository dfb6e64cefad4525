// Thread names through pthread_setname_np, which refuses names of 16 bytes
// or more rather than cutting them.
#include "os/thread_name.h"

#include <pthread.h>

#include <string>

namespace corvanth::os {

namespace {

constexpr std::size_t kKeptBytes = 15;  // the kernel's TASK_COMM_LEN less the terminator

}  // namespace

void name_this_thread(std::string_view name) {
  name = name.substr(0, name.find('\0'));
  if (name.size() > kKeptBytes) {
    std::size_t cut = kKeptBytes;
    // Never end on half a character: step back over continuation bytes to
    // the start of the sequence that crosses the limit.
    while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    name = name.substr(0, cut);
  }
  const std::string terminated(name);
  ::pthread_setname_np(::pthread_self(), terminated.c_str());
}

}  // namespace corvanth::os
