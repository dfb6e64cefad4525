// The whole application assembled on the fakes, stopped while everything
// that can wait is waiting: a browser sign-in for its callback, the start-up
// restore and a token refresh on a token endpoint that never answers, and
// the note's timer. Reads and user commands go on while
// those wait, and the stop ends every thread the application started (the
// unit lane's LeakSanitizer then checks that nothing leaked at exit).
#include <gtest/gtest.h>

#include <dirent.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "app/app.h"
#include "app/shortcuts.h"
#include "auth/session.h"
#include "auth/sign_in.h"
#include "app/sign_in.h"
#include "fakes/fake_services.h"
#include "recording_shell.h"
#include "turned_off/note.h"

namespace corvanth {
namespace {

using namespace std::chrono_literals;

// This process's threads, as the system counts them.
std::size_t thread_count() {
  std::size_t count = 0;
  if (DIR* tasks = ::opendir("/proc/self/task")) {
    while (const dirent* entry = ::readdir(tasks)) count += entry->d_name[0] != '.';
    ::closedir(tasks);
  }
  return count;
}

// A reply that a test can wait for from another thread.
struct WaitedReply : Reply {
  std::promise<std::string> settled;
  std::future<std::string> answer = settled.get_future();
  void resolve(const std::string& json) override { settled.set_value(json); }
  void refuse(const std::string& json) override { settled.set_value("refused " + json); }
  bool answered_within(std::chrono::milliseconds wait) { return answer.wait_for(wait) == std::future_status::ready; }
};

template <class Check>
bool eventually(Check check) {
  for (int i = 0; i < 500; ++i) {
    if (check()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return check();
}

TEST(AppQuit, EveryThreadThatWaitsEndsAtTheStopAndNoReadWaitsForTheNetwork) {
  ::setenv("CORVANTH_TEST_PRINT_SIGN_IN_LINK", "", 1);
  os::fake::FakeServices fakes;
  RecordingShell shell;
  // A token endpoint that takes each request and never answers, until the request is stopped.
  std::atomic<int> stalled{0};
  fakes.http.on("POST /oauth/token", [&](const os::HttpRequest& request) -> os::HttpResult {
    ++stalled;
    std::mutex lock;
    std::condition_variable_any never;
    std::unique_lock hold(lock);
    never.wait(hold, request.stop, [] { return false; });
    return os::HttpNoAnswer{"stopped"};
  });
  fakes.http.answer("GET /v1/me", 200, R"({"email":"ada@example.test"})");
  fakes.credentials.save("app.corvanth.desktop", "refresh-token", "stored-refresh");

  const std::size_t before = thread_count();
  {
    App app(shell, fakes.services);
    install_commands(app);
    const AuthContext ctx = auth_context(app);

    // A session whose token needs a refresh, asked for by the player; the
    // start-up restore; a browser sign-in waiting for its callback.
    start_restore_session(ctx);
    ASSERT_TRUE(eventually([&] { return stalled.load() == 1; }));
    store_session(ctx, ctx.endpoints(), Tokens{"old-access", "old-refresh", 0}, std::nullopt);
    auto token = std::make_shared<WaitedReply>();
    app.dispatcher.handle(Message{"api_access", Json::object(), "player", token});
    start_sign_in(ctx);
    ASSERT_TRUE(eventually([&] { return stalled.load() == 2 && app.states.auth.busy.load(); }));
    // The note's 8 s timer.
    note_desk(app).after(8s, [] {});

    // Meanwhile a read runs on the read worker, and a task command a user
    // started answers: neither waits behind the network.
    std::promise<void> read;
    app.start_thread([&] { read.set_value(); });
    EXPECT_EQ(read.get_future().wait_for(5s), std::future_status::ready);
    auto verdict = std::make_shared<WaitedReply>();
    app.dispatcher.handle(Message{"selection_private", Json{{"selection", 1}}, "player", verdict});
    EXPECT_TRUE(verdict->answered_within(5s));
    EXPECT_FALSE(token->answered_within(0ms)) << "the refresh was supposed to still wait";
    EXPECT_GE(app.waits.running(), 3u);  // sign-in, restore, timer

    app.stop();
    EXPECT_EQ(app.waits.running(), 0u);
    EXPECT_EQ(thread_count(), before) << "a thread the application started outlived its stop";
    // A stop again, and the destructor's, do nothing more.
    app.stop();
  }
  EXPECT_EQ(thread_count(), before);
  ::unsetenv("CORVANTH_TEST_PRINT_SIGN_IN_LINK");
}

}  // namespace
}  // namespace corvanth
