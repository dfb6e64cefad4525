#pragma once
// The shell-owned singletons put in place at start, in their fixed order.
// Each type lives in the module that owns it; app/ only gathers them.
#include <memory>

#include "account/notice_cache.h"
#include "ask/session.h"
#include "browser_extension/check.h"
#include "auth/auth.h"
#include "live_shortcuts/live.h"
#include "pill/pill.h"
#include "player/player.h"
#include "snip/snip.h"
#include "turned_off/notes.h"
#include "turned_off/tray.h"
#include "updates/updates.h"

namespace corvanth {

struct ManagedStates {
  Updates updates;
  Live live;
  Auth auth;
  NoticeCache notice_cache;
  Snip snip;
  Tray tray;
  Notes notes;
  Session session;
  Player player;
  PillState pill;
  // One for every holder of the pill's parts: the menu and the show both
  // place and resize the one window (the last size sent to it, and the
  // monitors last read for it).
  PillSizeSent pill_size_sent;
  KnownMonitors pill_monitors;
  // Shared with the check's thread, which may outlive a caller.
  std::shared_ptr<browser_extension::ExtensionCheck> extension_check =
      std::make_shared<browser_extension::ExtensionCheck>();
};

}  // namespace corvanth
