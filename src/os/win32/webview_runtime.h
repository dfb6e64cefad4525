#pragma once
// Finding the WebView2 runtime without the vendor's loader library, and
// offering the download when it is missing. Each step is a seam so tests can
// stand in for the registry, the message box and the browser.
#include <functional>
#include <string_view>

namespace corvanth::os::win32 {

// True when an EdgeUpdate client entry of the runtime names an installed
// version, as the loader's "available browser version" query finds it.
bool webview2_runtime_installed();

// Asks a Yes/No question in a message box with no owner; true on Yes.
bool ask_yes_no(std::wstring_view caption, std::wstring_view text);

// Hands `target` to the system shell with `verb`, shown normally.
void shell_open(std::wstring_view verb, std::wstring_view target);

struct WebView2Check {
  std::function<bool()> detect = webview2_runtime_installed;
  std::function<bool(std::wstring_view caption, std::wstring_view text)> ask = ask_yes_no;
  std::function<void(std::wstring_view verb, std::wstring_view target)> open = shell_open;

  // True when the runtime is there. Otherwise offers the download page and
  // answers false either way: the user starts the program again afterwards.
  bool run() const;
};

}  // namespace corvanth::os::win32
