#pragma once
// X11 selection targets that are not an owner's data. The owner answers
// TARGETS with every target it can convert to; some of them are requests
// rather than data, and asking for them, saving them or serving them again
// would be wrong:
//   - TARGETS, MULTIPLE, TIMESTAMP: the protocol's own questions, which
//     whoever owns the selection answers itself from what it holds;
//   - SAVE_TARGETS: asks a clipboard manager to take the contents over;
//   - DELETE, INSERT_SELECTION, INSERT_PROPERTY: side effects on the owner;
//   - LENGTH, LIST_LENGTH and the ICCCM facts about the owner (CLIENT_WINDOW,
//     HOST_NAME, IP_ADDRESS, PROCESS, TASK, USER, OWNER_OS), and GTK's
//     _SUGGESTED_TARGETS: facts about the old owner, untrue once another
//     serves the data.
// Used by the clipboard's set-aside rules and by the X11 clipboard itself.
#include <array>
#include <string_view>

namespace corvanth::os {

inline constexpr std::array<std::string_view, 3> kProtocolTargets = {"TARGETS", "MULTIPLE", "TIMESTAMP"};

inline constexpr std::array<std::string_view, 14> kNoDataTargets = {
    "SAVE_TARGETS", "DELETE",     "INSERT_SELECTION", "INSERT_PROPERTY", "LENGTH",    "LIST_LENGTH", "CLIENT_WINDOW",
    "HOST_NAME",    "IP_ADDRESS", "PROCESS",          "TASK",            "USER",      "OWNER_OS",    "_SUGGESTED_TARGETS"};

}  // namespace corvanth::os
