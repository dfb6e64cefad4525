#pragma once
// The version gate: asking the Kelto API for the minimum version it accepts
// (`check_requirements`), and stopping read, Ask, grab and the pill's player
// with the required-update card while the running version is below it
// (`block_if_update_required`). Also `update_now`, what the card's and the
// settings banner's button asks for.
#include <memory>
#include <optional>

#include "os/foreground.h"
#include "updates/desk.h"

namespace corvanth {

// Blocking: the request (without sign-in), the decision, and the reactions to
// a new requirement. Answers whether an update is required after it. Never on
// the main thread.
bool check_requirements(const UpdateDesk& desk);

// False when no update is required; else shows the card on a thread of its
// own and answers true at once, and the caller does nothing more.
bool block_if_update_required(const std::shared_ptr<const UpdateDesk>& desk, std::optional<os::Point> at);

// The card thread's body: the card beside the point (else the pointer, else
// 240, 160) with the notice titled "Corvanth needs an update".
void show_required_card(const UpdateDesk& desk, const RequiredNotice& notice, std::optional<os::Point> at);

// The Store or the download page, or a run in the background: Required while
// an update is required, else Regular. Returns at once.
void update_now(const std::shared_ptr<const UpdateDesk>& desk);

}  // namespace corvanth
