/*
 * Builds the sign-in context and installs the commands that use it. One context, made at
 * installation, serves the auth commands, the account commands and open_setup, so all of them work
 * on the same auth state. open_page accepts only names that page_named knows, and open_setup
 * chooses between the dashboard and a new sign-in.
 */
#include "app/sign_in.h"

#include "account/account.h"
#include "app/app.h"
#include "app/identity.h"
#include "app/open_settings.h"
#include "auth/account_status.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "bridge/message.h"
#include "endpoints/endpoints.h"
#include "player/step_aside.h"

namespace corvanth {

AuthContext auth_context(App& app) {
  AuthContext ctx{app.shell,
                  app.http,
                  app.services.credential_store,
                  app.services.crypto,
                  app.services.loopback,
                  app.services.clock,
                  app.states.auth,
                  app.states.updates.used,
                  kIdentifier,
                  app.version,
                  process_environment,
                  // Sign-in, the restore and the revocation wait for the
                  // network: never on the read worker, and stopped at the end.
                  app.start_wait};
  // Jobs given to this route are posted to app.network, so the caller goes on without running them
  // itself.
  ctx.network = [&app](std::function<void()> job) { app.network.post(std::move(job)); };
  // Ties the context to app.waits: a stop requested there shows in this token.
  ctx.stop = app.waits.stop_token();
  ctx.browser_wait = [&app](bool waiting) { player_step_aside(app.states.player, app.shell, waiting); };
  return ctx;
}

void install_account_and_page_commands(App& app) {
  const AuthContext ctx = auth_context(app);
  install_auth_commands(app.dispatcher, ctx);
  install_account_commands(app.dispatcher, ctx, app.states.notice_cache);
  app.dispatcher.set_body("open_page", [&app](const Call& call) {
    auto page = page_named(call.arg("page").get<std::string>());
    if (!page) return Answer::refuse("That page isn't one Corvanth opens.");
    // This page is a system settings panel, not a web address, so it is handled before any address
    // is looked up and its failure can be told in the answer itself.
    if (*page == Page::Microphone) {
      if (!open_microphone_settings(app.shell, app.services.sound_settings))
        return Answer::refuse("Corvanth couldn't find this computer's sound settings.");
      return Answer::ok();
    }
    // The window whose button it was says so when no program opens the
    // page, with its address for the person to take to a browser.
    const std::string address = page_address(load_endpoints(), *page);
    // The command answers ok whatever comes of the opening. A failure reaches the calling window
    // as the page_unopened event, which is why the name and the address are copied into the
    // callback.
    open_link(app.shell, address, "OPEN_PAGE", process_environment,
              [&shell = app.shell, window = call.window, name = call.arg("page").get<std::string>(), address](const std::string&) {
                shell.emit_to(window, "page_unopened", Json{{"page", name}, {"address", address}}.dump());
              });
    return Answer::ok();
  });
  app.dispatcher.set_body("open_setup", [&app, ctx](const Call&) {
    // With a session there is nothing to sign in to, so the early return keeps start_sign_in from
    // running.
    if (session_info(app.states.auth).exists) {
      open_known_page(app.shell, Page::Dashboard);
      return Answer::ok();
    }
    bring_settings_forward(app);
    start_sign_in(ctx);
    return Answer::ok();
  });
}

}  // namespace corvanth
