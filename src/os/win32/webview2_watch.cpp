/*
 * Registers a COM handler on a controller's web view and turns each ProcessFailed event into a
 * plain ProcessFailure for a callback. The handler carries the label and callback with it and
 * lives by its reference count, so nothing here keeps track of it after registration.
 */
#include "os/win32/webview2_watch.h"

#include <atomic>
#include <utility>

namespace corvanth::os::win32 {

namespace {

using webview2::ICoreWebView2;
using webview2::ICoreWebView2ProcessFailedEventArgs;
using webview2::ICoreWebView2ProcessFailedEventArgs2;
using webview2::ICoreWebView2ProcessFailedEventHandler;

// The registered handler: WebView2 holds the one reference that counts.
class ProcessFailedHandler final : public ICoreWebView2ProcessFailedEventHandler {
 public:
  ProcessFailedHandler(std::string label, ProcessFailedCallback on_failure)
      : label_(std::move(label)), on_failure_(std::move(on_failure)) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, webview2::kIidProcessFailedEventHandler)) {
      *out = static_cast<ICoreWebView2ProcessFailedEventHandler*>(this);
      // The pointer handed out is a new reference that the receiver will release.
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++references_; }
  ULONG STDMETHODCALLTYPE Release() override {
    // The count is kept in a local because the object, and references_ with it, may be gone after
    // the delete.
    const ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }

  // Always S_OK: nothing WebView2 could do with a failure of ours.
  HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2*, ICoreWebView2ProcessFailedEventArgs* args) override {
    if (!args) return S_OK;
    const ProcessFailure failure = process_failed_details(args);
    try {
      // An empty std::function would throw when called, so it is skipped instead.
      if (on_failure_) on_failure_(label_, failure);
    } catch (...) {
      // Reporting never fails the caller, and this caller is WebView2.
    }
    return S_OK;
  }

 private:
  // Starts at 1 for the creator. A successful registration raises it to 2 and the creator's
  // Release brings it back to 1; after a failed one that Release reaches 0 and deletes the
  // handler.
  std::atomic<ULONG> references_{1};
  const std::string label_;
  const ProcessFailedCallback on_failure_;
};

}  // namespace

ProcessFailure process_failed_details(ICoreWebView2ProcessFailedEventArgs* args) {
  ProcessFailure failure;
  if (!args) return failure;
  webview2::ProcessFailedKind kind = 0;
  if (SUCCEEDED(args->get_ProcessFailedKind(&kind))) failure.kind = kind;
  void* second = nullptr;
  // An older runtime refuses this interface; the kind read so far is then still returned.
  if (FAILED(args->QueryInterface(webview2::kIidProcessFailedEventArgs2, &second)) || !second) return failure;
  auto* args2 = static_cast<ICoreWebView2ProcessFailedEventArgs2*>(second);
  webview2::ProcessFailedReason reason = 0;
  if (SUCCEEDED(args2->get_Reason(&reason))) failure.reason = reason;
  int exit_code = 0;
  if (SUCCEEDED(args2->get_ExitCode(&exit_code))) failure.exit_code = exit_code;
  // Gives back the reference from QueryInterface; args itself is only borrowed and is not
  // released.
  args2->Release();
  return failure;
}

bool attach_process_failed_handler(webview2::ICoreWebView2Controller* controller, std::string label,
                                   ProcessFailedCallback on_failure) {
  if (!controller) return false;
  ICoreWebView2* webview = nullptr;
  // Leaves before the handler is made, so there is nothing to clean up.
  if (FAILED(controller->get_CoreWebView2(&webview)) || !webview) return false;
  auto* handler = new ProcessFailedHandler(std::move(label), std::move(on_failure));
  webview2::EventRegistrationToken token{};  // not kept: the handler is never removed
  const bool added = SUCCEEDED(webview->add_ProcessFailed(handler, &token));
  handler->Release();  // the web view keeps its own reference when it took one
  webview->Release();
  return added;
}

}  // namespace corvanth::os::win32
