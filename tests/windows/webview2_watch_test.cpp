// The WebView2 process-failure watcher against a fake event source: a
// controller and a web view that keep the registered handler, and event
// arguments with and without their second interface. The reports it leads
// to are the core's, built here from what the handler tells.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "errors/web_process_watch.h"
#include "os/win32/webview2_watch.h"

namespace corvanth::wintest {
namespace {

using namespace os::win32::webview2;
using os::ProcessFailure;

// Reference counting for the fakes; they live on the test's stack, so a
// count that ends below 1 or above its start shows a missing or extra Release.
template <typename Interface>
class Counted : public Interface {
 public:
  // Returns the new count, as COM expects. Release deletes nothing when the count reaches zero,
  // because the test owns the object.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references; }
  ULONG STDMETHODCALLTYPE Release() override { return --references; }
  // The initial 1 stands for the test's own hold, so reading 1 after a call means that the
  // references taken and given back balance.
  std::atomic<ULONG> references{1};
};

// Plays the arguments of one process failure. second holds the reason and the exit code, in that
// order; with nullopt the second interface is refused, as a runtime without it would do.
// kind_fails makes reading the kind itself return an error.
class FakeArgs final : public Counted<ICoreWebView2ProcessFailedEventArgs2> {
 public:
  FakeArgs(ProcessFailedKind kind, std::optional<std::pair<ProcessFailedReason, int>> second, bool kind_fails = false)
      : kind_(kind), second_(second), kind_fails_(kind_fails) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    *out = nullptr;
    // The second interface is granted only when second_ has a value, which is what get_Reason and
    // get_ExitCode need. One pointer serves all the accepted ids because the second interface
    // extends the first.
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, kIidProcessFailedEventArgs) ||
        (second_ && IsEqualIID(iid, kIidProcessFailedEventArgs2))) {
      *out = this;
      // A successful query gives the caller a reference that it must release; the count checks at
      // the end of the test rest on this.
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) override {
    // Returns before writing to *kind, so the caller's variable keeps whatever it held and the
    // caller has to look at the result code.
    if (kind_fails_) return E_FAIL;
    *kind = kind_;
    return S_OK;
  }
  // Reads second_ without a check, so it may be called only after QueryInterface has granted the
  // second interface. The same holds for get_ExitCode.
  HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) override {
    *reason = second_->first;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) override {
    *exit_code = second_->second;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR*) override { return E_NOTIMPL; }
  HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(void**) override { return E_NOTIMPL; }

 private:
  ProcessFailedKind kind_;
  std::optional<std::pair<ProcessFailedReason, int>> second_;
  bool kind_fails_;
};

// Stubs an interface method that plays no part in these tests; a call gets E_NOTIMPL and its out
// parameters stay untouched. override makes the compiler reject a stub whose parameter types
// differ from the interface, and the list may be empty, as for Close.
#define NOT_CALLED(name, ...) \
  HRESULT STDMETHODCALLTYPE name(__VA_ARGS__) override { return E_NOTIMPL; }

// The event source: keeps what add_ProcessFailed registered and raises it.
class FakeWebView final : public Counted<ICoreWebView2> {
 public:
  // Offers no other interface, not even IUnknown, so the attach has to work with the pointer it
  // was given.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  NOT_CALLED(get_Settings, void**)
  NOT_CALLED(get_Source, LPWSTR*)
  NOT_CALLED(Navigate, LPCWSTR)
  NOT_CALLED(NavigateToString, LPCWSTR)
  NOT_CALLED(add_NavigationStarting, void*, EventRegistrationToken*)
  NOT_CALLED(remove_NavigationStarting, EventRegistrationToken)
  NOT_CALLED(add_ContentLoading, void*, EventRegistrationToken*)
  NOT_CALLED(remove_ContentLoading, EventRegistrationToken)
  NOT_CALLED(add_SourceChanged, void*, EventRegistrationToken*)
  NOT_CALLED(remove_SourceChanged, EventRegistrationToken)
  NOT_CALLED(add_HistoryChanged, void*, EventRegistrationToken*)
  NOT_CALLED(remove_HistoryChanged, EventRegistrationToken)
  NOT_CALLED(add_NavigationCompleted, void*, EventRegistrationToken*)
  NOT_CALLED(remove_NavigationCompleted, EventRegistrationToken)
  NOT_CALLED(add_FrameNavigationStarting, void*, EventRegistrationToken*)
  NOT_CALLED(remove_FrameNavigationStarting, EventRegistrationToken)
  NOT_CALLED(add_FrameNavigationCompleted, void*, EventRegistrationToken*)
  NOT_CALLED(remove_FrameNavigationCompleted, EventRegistrationToken)
  NOT_CALLED(add_ScriptDialogOpening, void*, EventRegistrationToken*)
  NOT_CALLED(remove_ScriptDialogOpening, EventRegistrationToken)
  NOT_CALLED(add_PermissionRequested, void*, EventRegistrationToken*)
  NOT_CALLED(remove_PermissionRequested, EventRegistrationToken)
  HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                              EventRegistrationToken* token) override {
    // Refuses before taking a reference or storing the pointer, so nothing is left to release
    // afterwards.
    if (refuse) return E_FAIL;
    // Keeping the pointer needs a reference of its own: the handler then lives on after the attach
    // has released its own, until this fake is destroyed.
    handler->AddRef();
    handlers.push_back(handler);
    // The token is the handler's position counted from 1, so the first registration gets 1.
    token->value = static_cast<std::int64_t>(handlers.size());
    return S_OK;
  }
  NOT_CALLED(remove_ProcessFailed, EventRegistrationToken)

  // WebView2's part: every registered handler hears the event.
  void raise(ICoreWebView2ProcessFailedEventArgs* args) {
    // S_OK is expected for null arguments too, which the test raises last.
    for (auto* handler : handlers) EXPECT_EQ(handler->Invoke(this, args), S_OK);
  }
  ~FakeWebView() {
    for (auto* handler : handlers) handler->Release();  // the handler deletes itself here
  }

  bool refuse = false;
  // Each pointer here holds the one reference taken in add_ProcessFailed, and the destructor gives
  // it back.
  std::vector<ICoreWebView2ProcessFailedEventHandler*> handlers;
};

// Hands out one web view, or fails when built with nullptr. It holds a plain pointer without a
// reference, so the web view must outlive it.
class FakeController final : public Counted<ICoreWebView2Controller> {
 public:
  explicit FakeController(ICoreWebView2* webview) : webview_(webview) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  NOT_CALLED(get_IsVisible, BOOL*)
  NOT_CALLED(put_IsVisible, BOOL)
  NOT_CALLED(get_Bounds, RECT*)
  NOT_CALLED(put_Bounds, RECT)
  NOT_CALLED(get_ZoomFactor, double*)
  NOT_CALLED(put_ZoomFactor, double)
  NOT_CALLED(add_ZoomFactorChanged, void*, EventRegistrationToken*)
  NOT_CALLED(remove_ZoomFactorChanged, EventRegistrationToken)
  NOT_CALLED(SetBoundsAndZoomFactor, RECT, double)
  NOT_CALLED(MoveFocus, int)
  NOT_CALLED(add_MoveFocusRequested, void*, EventRegistrationToken*)
  NOT_CALLED(remove_MoveFocusRequested, EventRegistrationToken)
  NOT_CALLED(add_GotFocus, void*, EventRegistrationToken*)
  NOT_CALLED(remove_GotFocus, EventRegistrationToken)
  NOT_CALLED(add_LostFocus, void*, EventRegistrationToken*)
  NOT_CALLED(remove_LostFocus, EventRegistrationToken)
  NOT_CALLED(add_AcceleratorKeyPressed, void*, EventRegistrationToken*)
  NOT_CALLED(remove_AcceleratorKeyPressed, EventRegistrationToken)
  NOT_CALLED(get_ParentWindow, HWND*)
  NOT_CALLED(put_ParentWindow, HWND)
  NOT_CALLED(NotifyParentWindowPositionChanged)
  NOT_CALLED(Close)
  HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) override {
    *webview = webview_;
    // By now the out pointer is already null, so the caller sees a null pointer together with the
    // error.
    if (!webview_) return E_FAIL;
    // The caller receives a reference of its own; if the attach did not release it, the web view's
    // count would end at 2.
    webview_->AddRef();
    return S_OK;
  }

 private:
  ICoreWebView2* webview_;
};

struct Heard {
  std::string label;
  ProcessFailure failure;
};

TEST(WebView2Watch, EachEventBecomesTheFailureOfItsWindow) {
  FakeWebView webview;
  FakeController controller(&webview);
  // Declared after webview and so destroyed before it. The handler still refers to this list at
  // that point, but the web view's destructor only releases the handler and does not invoke it.
  std::vector<Heard> heard;
  ASSERT_TRUE(os::win32::attach_process_failed_handler(&controller, "card", [&heard](const std::string& label, ProcessFailure f) {
    heard.push_back({label, f});
  }));
  EXPECT_EQ(webview.references, 1u) << "every interface the attach took is released";
  EXPECT_EQ(controller.references, 1u);
  ASSERT_EQ(webview.handlers.size(), 1u);

  // The pair is reason, then exit code. Kind 2 with reason 1 is worded below as an unresponsive
  // render process, kind 1 with reason 3 as a crashed one.
  FakeArgs unresponsive(2, std::pair{1, 0});
  // 0xC0000005 is too large for a signed int, so the cast keeps its bits as a negative number, and
  // the report prints the same bits as 0xC0000005 again.
  FakeArgs crashed(1, std::pair{3, static_cast<int>(0xC0000005u)});
  // With no second interface the reason is expected as -1 and the exit code as 0.
  FakeArgs old_runtime(1, std::nullopt);
  // Here the kind cannot be read either, so it is expected as -1 as well.
  FakeArgs unreadable(1, std::nullopt, true);
  webview.raise(&unresponsive);
  webview.raise(&crashed);
  webview.raise(&old_runtime);
  webview.raise(&unreadable);
  webview.raise(nullptr);  // no arguments: nothing to tell
  // Shows that the handler gave back the second interface where it got one, and released nothing
  // extra where the query was refused.
  for (FakeArgs* args : {&unresponsive, &crashed, &old_runtime, &unreadable}) EXPECT_EQ(args->references, 1u);

  // Five events were raised but four are heard, as the one without arguments must not reach the
  // callback.
  ASSERT_EQ(heard.size(), 4u);
  EXPECT_EQ(heard[0].label, "card");
  EXPECT_EQ(heard[0].failure, (ProcessFailure{2, 1, 0}));
  EXPECT_EQ(heard[1].failure, (ProcessFailure{1, 3, static_cast<std::int32_t>(0xC0000005u)}));
  EXPECT_EQ(heard[2].failure, (ProcessFailure{1, -1, 0}));
  EXPECT_EQ(heard[3].failure, (ProcessFailure{-1, -1, 0}));

  EXPECT_EQ(webview_failed_report(heard[0].label, heard[0].failure, 0).message,
            "WebView2 render process unresponsive (unresponsive), exit code 0x00000000");
  EXPECT_EQ(webview_failed_report("player", heard[1].failure, 0).message,
            "WebView2 render process exited (crashed), exit code 0xC0000005");
  EXPECT_EQ(webview_failed_report("pill", heard[2].failure, 0).message,
            "WebView2 render process exited (unknown), exit code 0x00000000");
  EXPECT_EQ(webview_failed_report("pill", heard[3].failure, 0).code, "unknown_process_exited");
}

// Covers a controller without a web view, no controller at all, and a web view that refuses the
// registration. Each attach must answer false, and the callback fails the test if it is ever
// called.
TEST(WebView2Watch, ARefusedRegistrationOrNoWebViewWatchesNothing) {
  const auto ignore = [](const std::string&, ProcessFailure) { ADD_FAILURE() << "nothing is watched"; };
  FakeController without(nullptr);
  EXPECT_FALSE(os::win32::attach_process_failed_handler(&without, "pill", ignore));
  EXPECT_FALSE(os::win32::attach_process_failed_handler(nullptr, "pill", ignore));
  FakeWebView refusing;
  refusing.refuse = true;
  FakeController controller(&refusing);
  EXPECT_FALSE(os::win32::attach_process_failed_handler(&controller, "pill", ignore));
  // The attach had already taken the web view from the controller when the registration failed, so
  // it must release it on that path too.
  EXPECT_EQ(refusing.references, 1u);
}

}  // namespace
}  // namespace corvanth::wintest
