#include "errors/panic_hook.h"

#include <cstdio>
#include <cstdlib>
#include <exception>

namespace corvanth {

namespace {

std::terminate_handler earlier = nullptr;
thread_local bool in_hook = false;

[[noreturn]] void panic_hook() {
  if (!in_hook) {  // a crash inside the hook goes straight to the earlier handler
    in_hook = true;
    try {
      if (auto current = std::current_exception()) std::rethrow_exception(current);
      std::fputs("CORVANTH_ERROR the program stopped: terminate called\n", stderr);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "CORVANTH_ERROR the program stopped: %s\n", e.what());
    } catch (...) {
      std::fputs("CORVANTH_ERROR the program stopped: unknown exception\n", stderr);
    }
  }
  if (earlier) earlier();
  std::abort();
}

}  // namespace

void install_panic_hook() {
  std::terminate_handler previous = std::set_terminate(panic_hook);
  if (previous != panic_hook) earlier = previous;
}

}  // namespace corvanth
