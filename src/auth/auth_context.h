#pragma once
// What the sign-in and account code works with: the shell (events, the URL
// opener), the platform services it uses, the `Auth` state, the environment
// (endpoints and test mode), how it starts its threads (never on a worker
// that a user's action needs: they wait for the network) and the program's
// end. app/ builds it from the application; tests build it from fakes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string_view>

#include "auth/auth.h"
#include "endpoints/endpoints.h"
#include "os/clock.h"
#include "os/credential_store.h"
#include "os/crypto.h"
#include "os/http.h"
#include "os/loopback.h"
#include "parallel/later_thread.h"

namespace corvanth {

class Shell;

struct AuthContext {
  Shell& shell;
  os::Http& http;
  os::CredentialStore& credentials;
  os::Crypto& crypto;
  os::Loopback& loopback;
  os::Clock& clock;
  Auth& auth;
  std::atomic<bool>& used;  // the "used" flag of Updates
  // The program's identifier (the credential entry's service) and version.
  std::string_view identifier;
  std::string_view version;
  EnvironmentReader environment = process_environment;
  // Starts sign-in, the start-up restore and the revocation after sign-out.
  ThreadStarter start_thread;
  // The browser sign-in's port and wait; tests shorten the wait.
  std::uint16_t sign_in_port = 47219;
  std::chrono::milliseconds sign_in_wait = std::chrono::seconds(300);
  // Told true once the browser has the sign-in page and the wait begins, and
  // false when the attempt ends, however it ends (any thread).
  std::function<void(bool waiting)> browser_wait;
  // Asked for when the program ends: a waiting sign-in gives up, and the
  // requests made through `http` end (the application's client carries it).
  std::stop_token stop;
  // Where the commands that wait for the network run (api_access and the
  // account reads); empty: the dispatcher's task workers.
  ThreadStarter network;

  Endpoints endpoints() const { return load_endpoints(environment); }
};

}  // namespace corvanth
