/*
 * Describes to the compiler just enough of WebView2 to go from a controller to its web view,
 * register a ProcessFailed handler there and read what an event reports. The controller and web
 * view are objects of the runtime that the program calls into, while the handler interface is one
 * the program implements and the runtime calls. The event arguments come in two levels, the second
 * reached by QueryInterface with its own IID, because older runtimes know only the first.
 */
#pragma once
// The few WebView2 COM interfaces the program calls, declared here from the
// runtime's published binary interface, since the SDK is not part of this
// build. Only the vtable order matters for the methods the program never
// calls, so those keep their names but take untyped pointers. Every
// declaration below must keep its slot: add nothing in between.
#include <windows.h>
#include <unknwn.h>

#include <cstdint>

namespace corvanth::os::win32::webview2 {

// The handler's Invoke names the web view as its sender before that interface is defined.
struct ICoreWebView2;

// Names one registration, for the matching remove method. It is passed by value, so it must stay a
// single 64-bit integer to match what the runtime expects.
struct EventRegistrationToken {
  std::int64_t value;
};

// COREWEBVIEW2_PROCESS_FAILED_KIND and COREWEBVIEW2_PROCESS_FAILED_REASON
// are 32-bit enumerations; their values are looked up by number.
using ProcessFailedKind = std::int32_t;
using ProcessFailedReason = std::int32_t;

// {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
inline constexpr IID kIidProcessFailedEventArgs = {
    0x8155a9a4, 0x1474, 0x4a86, {0x8c, 0xae, 0x15, 0x1b, 0x0f, 0xa6, 0xb8, 0xca}};
// {4DAB9422-46FA-4C3E-A5D2-41D2071D3680}
inline constexpr IID kIidProcessFailedEventArgs2 = {
    0x4dab9422, 0x46fa, 0x4c3e, {0xa5, 0xd2, 0x41, 0xd2, 0x07, 0x1d, 0x36, 0x80}};
// {79E0AEA4-990B-42D9-AA1D-0FCC2E5BC7F1}
inline constexpr IID kIidProcessFailedEventHandler = {
    0x79e0aea4, 0x990b, 0x42d9, {0xaa, 0x1d, 0x0f, 0xcc, 0x2e, 0x5b, 0xc7, 0xf1}};

// The arguments belong to the runtime and are lent for the length of the event; a handler that
// keeps them longer must call AddRef.
struct ICoreWebView2ProcessFailedEventArgs : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_ProcessFailedKind(ProcessFailedKind* kind) = 0;
};

// Runtimes since 1.0.992 add the reason and the exit code.
struct ICoreWebView2ProcessFailedEventArgs2 : ICoreWebView2ProcessFailedEventArgs {
  // Inheritance puts this at slot 4, behind IUnknown's three and get_ProcessFailedKind. Call it
  // only through a pointer that QueryInterface gave for kIidProcessFailedEventArgs2: on the plain
  // arguments of an older runtime the slot need not exist.
  virtual HRESULT STDMETHODCALLTYPE get_Reason(ProcessFailedReason* reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExitCode(int* exit_code) = 0;
  // The string would be the caller's to free with CoTaskMemFree.
  virtual HRESULT STDMETHODCALLTYPE get_ProcessDescription(LPWSTR* description) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_FrameInfosForFailedProcess(void** frames) = 0;
};

struct ICoreWebView2ProcessFailedEventHandler : IUnknown {
  // Here the vtable is read from the other side: the runtime calls slot 3 of an object made by the
  // program, so the signature and calling convention must match exactly, and no C++ exception may
  // leave it.
  virtual HRESULT STDMETHODCALLTYPE Invoke(ICoreWebView2* sender, ICoreWebView2ProcessFailedEventArgs* args) = 0;
};

// The slots run from 3 for get_Settings to 26 for remove_ProcessFailed. Four methods and nine add
// and remove pairs come before add_ProcessFailed, which makes it slot 3 + 4 + 18 = 25; dropping
// one unused pair would register the handler for another event.
struct ICoreWebView2 : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_Settings(void** settings) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Source(LPWSTR* uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE Navigate(LPCWSTR uri) = 0;
  virtual HRESULT STDMETHODCALLTYPE NavigateToString(LPCWSTR html) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationStarting(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ContentLoading(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ContentLoading(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_SourceChanged(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_SourceChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_HistoryChanged(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_HistoryChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_NavigationCompleted(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_NavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationStarting(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationStarting(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_FrameNavigationCompleted(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_FrameNavigationCompleted(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ScriptDialogOpening(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ScriptDialogOpening(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_PermissionRequested(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_PermissionRequested(EventRegistrationToken token) = 0;
  // The one event whose handler is typed, so the compiler checks what is passed. The web view
  // takes a reference of its own to the handler, and the caller still has to release the one it
  // holds.
  virtual HRESULT STDMETHODCALLTYPE add_ProcessFailed(ICoreWebView2ProcessFailedEventHandler* handler,
                                                      EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ProcessFailed(EventRegistrationToken token) = 0;
  // Later methods are never called and not declared.
};

// Hosts the web view in a window. Only its last declared method leads to the web view itself, and
// it is slot 25, so the 22 methods before it must all stay, though they serve here only to hold
// its place.
struct ICoreWebView2Controller : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE get_IsVisible(BOOL* visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_IsVisible(BOOL visible) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Bounds(RECT* bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_Bounds(RECT bounds) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ZoomFactor(double* zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ZoomFactor(double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_ZoomFactorChanged(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_ZoomFactorChanged(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE SetBoundsAndZoomFactor(RECT bounds, double zoom) = 0;
  virtual HRESULT STDMETHODCALLTYPE MoveFocus(int reason) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_MoveFocusRequested(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_MoveFocusRequested(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_GotFocus(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_GotFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_LostFocus(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_LostFocus(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_AcceleratorKeyPressed(void* handler, EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_AcceleratorKeyPressed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ParentWindow(HWND* parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ParentWindow(HWND parent) = 0;
  virtual HRESULT STDMETHODCALLTYPE NotifyParentWindowPositionChanged() = 0;
  virtual HRESULT STDMETHODCALLTYPE Close() = 0;
  // Hands out a new reference, to be released by the caller; the web view can be missing, so check
  // the pointer as well as the HRESULT.
  virtual HRESULT STDMETHODCALLTYPE get_CoreWebView2(ICoreWebView2** webview) = 0;
};

}  // namespace corvanth::os::win32::webview2
