#pragma once
// The selection module wired to the platform services: the desktop's
// clipboard, keyboard, desktop and clock, the quiet readers installed so
// far, and report_caught for the faults it meets.
#include "os/services.h"
#include "selection/selection.h"

namespace corvanth::selection {

// The services a real read uses: the quiet ways read the desktop's
// accessibility tree and edit controls, unless other readers were installed.
// Readers are installed at set-up, before any read starts, and must live
// for the rest of the run.
SelectionServices selection_services(const os::Services& services);
// The quiet readers over these services, made once and kept for the run.
SelectionReaders& quiet_readers(const os::Services& services);
void set_selection_readers(SelectionReaders& readers);

}  // namespace corvanth::selection
