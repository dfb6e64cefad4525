// A small program that starts the error reports the way the desktop program
// does and then crashes on purpose, for crash_test.cpp, which runs it in a
// child process and reads the report file it leaves.
//
//   crash_child <state folder> <what> [hold]
//
// what: segv, abort, throw, panic, panic-holding (a panic on the thread
// that holds the store lock), start (load the stored report and end), take
// (take the reports as the player window and print their JSON).
// hold: another thread holds the store lock before the crash.
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>

#include "errors/panic_hook.h"
#include "errors/report_store.h"
#include "errors/report_writer.h"
#include "fakes/fake_shell.h"

namespace {

using namespace corvanth;

// A shell that makes no windows: the store needs one to announce reports to.
using SilentShell = corvanth::fake::FakeShell;

// Holds the store lock on a thread of its own until the process ends.
void hold_store_elsewhere() {
  std::promise<void> holding;
  std::future<void> held = holding.get_future();
  std::thread([&holding] {
    ReportStore::Hold hold(report_store());
    holding.set_value();
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }).detach();
  held.wait();
}

std::string private_message() {
  const char* user = std::getenv("USER");
  return std::string("the cache of ") + (user ? user : "nobody") + " broke";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // No core files from the crashes this program is for.
  struct rlimit no_core {};
  ::setrlimit(RLIMIT_CORE, &no_core);

  install_panic_hook();
  SilentShell shell;
  start_error_reports(shell, std::filesystem::path(argv[1]));
  const std::string what = argv[2];
  if (argc > 3 && std::string(argv[3]) == "hold") hold_store_elsewhere();

  if (what == "segv") {
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
  } else if (what == "abort") {
    std::abort();
  } else if (what == "throw") {
    throw std::runtime_error(private_message());
  } else if (what == "panic") {
    panic(private_message());
  } else if (what == "panic-holding") {
    ReportStore::Hold hold(report_store());
    panic(private_message());
  } else if (what == "start") {
    return 0;
  } else if (what == "take") {
    std::printf("%s\n", write_taken_reports(take_error_reports("player")).c_str());
    return 0;
  }
  return 3;
}
