#pragma once
// What the sign-in and account code works with: the shell (events, the URL
// opener), the platform services it uses, the `Auth` state, the environment
// (endpoints and test mode) and how it starts its unnamed threads. app/
// builds it from the application; tests build it from fakes.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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
  ThreadStarter start_thread;
  // The browser sign-in's port and wait; tests shorten the wait.
  std::uint16_t sign_in_port = 47219;
  std::chrono::milliseconds sign_in_wait = std::chrono::seconds(300);
  // Told true once the browser has the sign-in page and the wait begins, and
  // false when the attempt ends, however it ends (any thread).
  std::function<void(bool waiting)> browser_wait;

  Endpoints endpoints() const { return load_endpoints(environment); }
};

}  // namespace corvanth
