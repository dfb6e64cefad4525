#pragma once
// The knock a later start sends the running instance, the same bytes on
// every desktop: a header line, the working folder, a line break; the
// running instance answers kKnockAnswer. Shared by the backends only.
#include <optional>
#include <string>
#include <string_view>

namespace corvanth::os {

inline constexpr std::string_view kKnockHeader = "corvanth-second-start\n";
inline constexpr std::string_view kKnockAnswer = "ok\n";

std::string knock_text(std::string_view working_folder);
// The folder of a complete knock; nothing when it is not well formed.
std::optional<std::string> folder_of(std::string_view knock);

}  // namespace corvanth::os
