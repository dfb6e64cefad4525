#pragma once
// The last privacy notice the account service sent, a managed state for the
// whole run. Empty until the account pages land.

namespace corvanth {

struct NoticeCache {};

}  // namespace corvanth
