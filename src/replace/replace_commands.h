#pragma once
// The command replace_selection: the player's answer in place of the text
// the player was opened with. It answers "pasted", "copied" or "failed";
// a target that cannot take text back answers "failed" without touching the
// clipboard. It answers the "player" window alone: any other page is refused
// before anything is pasted.
//
// Threads: a task command; its body blocks its task thread while the paste
// waits on the target (see paste.h).
#include <cstddef>

#include "dispatch/dispatcher.h"
#include "player/player.h"
#include "replace/paste.h"

namespace corvanth {

// The longest text and HTML a page may hand over, in UTF-8 bytes. An answer
// is a few pages at most; longer is a page's fault, refused before any work.
inline constexpr std::size_t kReplaceTextLimit = std::size_t{4} * 1024 * 1024;
inline constexpr std::size_t kReplaceHtmlLimit = std::size_t{8} * 1024 * 1024;

// Takes the current paste target and pastes; the outcome as a word.
PasteOutcome replace_selection(Player& player, const PasteServices& services, std::string_view text,
                               std::optional<std::string_view> html);

void install_replace_commands(Dispatcher& dispatcher, Player& player, PasteServices services);

}  // namespace corvanth
