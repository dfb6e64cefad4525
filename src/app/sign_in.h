#pragma once
// Sign-in, the account and page opening wired to the application: the
// sign-in context from its services and states, and the commands open_page
// and open_setup.
#include "auth/auth_context.h"

namespace corvanth {

class App;

AuthContext auth_context(App& app);

// The auth and account command bodies, open_page and open_setup.
void install_account_and_page_commands(App& app);

}  // namespace corvanth
