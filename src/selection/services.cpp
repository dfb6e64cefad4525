#include "selection/services.h"

#include <atomic>

#include "errors/report.h"
#include "private_window/rules.h"

namespace corvanth::selection {

namespace {

// The quiet ways are not built yet; the password-manager rule is, and it
// must hold from the first read on.
class FirstReaders final : public NoQuietReaders {
 public:
  bool is_password_manager(std::string_view app) override { return corvanth::is_password_manager(app); }
};

FirstReaders first_readers;
std::atomic<SelectionReaders*> installed{&first_readers};

void report(std::string_view code, std::string_view message) { report_caught(code, message); }

}  // namespace

SelectionServices selection_services(const os::Services& services) {
  return {services.desktop, services.clipboard, services.keyboard, services.clock, *installed.load(), report};
}

void set_selection_readers(SelectionReaders& readers) { installed.store(&readers); }

}  // namespace corvanth::selection
