/*
 * Bundles what a read works with. Installed readers win; without them, the first call for a set of
 * services makes quiet readers and later calls find the same ones. The installed pointer is atomic
 * and the list has its own mutex, so calls may come from several threads.
 */
#include "selection/services.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "errors/report.h"
#include "os/primary_selection.h"
#include "selection/quiet_readers.h"

namespace corvanth::selection {

namespace {

std::atomic<SelectionReaders*> installed{nullptr};

void report(std::string_view code, std::string_view message) { report_caught(code, message); }

}  // namespace

// One set of quiet readers per desktop's services. Those services live for
// the whole run, and so do the readers made over them.
SelectionReaders& quiet_readers(const os::Services& services) {
  static std::mutex lock;
  // Held by pointer, so a reference already handed out stays good when the vector grows.
  static std::vector<std::unique_ptr<QuietReaders>> made;
  const std::lock_guard hold(lock);
  for (const auto& readers : made) {
    if (readers->reads(services.accessibility, services.edit_controls, services.clock, services.windows)) return *readers;
  }
  made.push_back(std::make_unique<QuietReaders>(services.accessibility, services.edit_controls, services.clock,
                                                &os::system_primary_selection(), services.windows));
  return *made.back();
}

SelectionServices selection_services(const os::Services& services) {
  // Loaded once, so the null test and the dereference see the same pointer.
  SelectionReaders* readers = installed.load();
  return {services.desktop, services.clipboard, services.keyboard, services.clock,
          readers ? *readers : quiet_readers(services), report};
}

void set_selection_readers(SelectionReaders& readers) { installed.store(&readers); }

}  // namespace corvanth::selection
