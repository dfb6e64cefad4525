#pragma once
// What every UI Automation client here shares: COM joined on the calling
// thread, an automation object with its time-outs set, and the BSTR and
// VARIANT values its calls hand back, each released once.
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <chrono>
#include <string>

#include "os/win32/uia_com.h"
#include "os/win32/wide.h"

namespace corvanth::os::win32::uia {

// COM joins the multithreaded apartment once per thread and stays (a thread
// already in another apartment keeps it).
inline void prepare_com() {
  thread_local bool prepared = false;
  if (prepared) return;
  CoInitializeEx(nullptr, COINIT_MULTITHREADED);
  prepared = true;
}

// Set once, when the program quits: no automation object is made after it
// and a read stops at its next call (one in flight ends by its time-out),
// so that a stalled application does not hold the quit up.
inline std::atomic<bool>& reads_ended() {
  static std::atomic<bool> ended{false};
  return ended;
}

// A new automation object for the calling thread, the Windows 8 class
// first (only it offers time-outs); empty when there is none, or once the
// reads have ended.
inline ComPtr<IUIAutomation> new_automation() {
  ComPtr<IUIAutomation> automation;
  if (reads_ended()) return automation;
  prepare_com();
  for (const CLSID& clsid : {kClsidCUIAutomation8, kClsidCUIAutomation}) {
    if (SUCCEEDED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, kIidIUIAutomation, automation.put_void())) &&
        automation)
      break;
  }
  return automation;
}

// An automation object for the calling thread, with its connection and
// transaction time-outs set where it offers them; empty when there is none.
inline ComPtr<IUIAutomation> make_automation(std::chrono::milliseconds timeout) {
  ComPtr<IUIAutomation> automation = new_automation();
  if (!automation) return automation;
  ComPtr<IUIAutomation2> timeouts;
  if (SUCCEEDED(automation->QueryInterface(kIidIUIAutomation2, timeouts.put_void())) && timeouts) {
    // Failures leave the default time-outs.
    const auto ms = static_cast<DWORD>(timeout.count());
    timeouts->put_ConnectionTimeout(ms);
    timeouts->put_TransactionTimeout(ms);
  }
  return automation;
}

// A BSTR released once.
class Bstr {
 public:
  Bstr() = default;
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  ~Bstr() { SysFreeString(b_); }
  BSTR* put() { return &b_; }
  std::string utf8() const { return b_ ? to_utf8({b_, SysStringLen(b_)}) : std::string(); }

 private:
  BSTR b_ = nullptr;
};

// A VARIANT cleared once.
class Variant {
 public:
  Variant() { VariantInit(&v_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  ~Variant() { VariantClear(&v_); }
  VARIANT* put() { return &v_; }
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

}  // namespace corvanth::os::win32::uia
