#pragma once
// Ask wired to the application: what an opening touches and what a window
// read goes through.
#include "ask/open.h"
#include "ask/read.h"

namespace corvanth {

class App;

AskDesk ask_desk(App& app);
AskReaders ask_readers(App& app);

// Installs ask_shown, ask_peek and ask_content.
void install_ask(App& app);

}  // namespace corvanth
