#pragma once
// The one lock that makes reads of the selection strictly one after another,
// whoever starts them: the read shortcut's thread or the selection watcher's
// settle worker. Two reads never interleave their clipboard work or their
// key presses. Held for one whole read; never while waiting for another lock
// that a read takes (CLIPBOARD_LOCK is taken inside it, never around it).
// A copy that never came keeps CLIPBOARD_LOCK for its late-copy guard after
// the read has answered and let this lock go: the next read waits for the
// guard only when it copies too.
#include <mutex>

namespace corvanth::selection {

std::mutex& read_lock();

}  // namespace corvanth::selection
