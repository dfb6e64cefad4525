#pragma once
// Shortcut texts are trimmed by Unicode's White_Space property, which never
// counts as a typed character; the set itself lives in support.
#include "support/white_space.h"
