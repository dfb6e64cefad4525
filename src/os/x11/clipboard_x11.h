#pragma once
// CLIPBOARD on X11, played through the numbered-format clipboard interface.
//
// A clipboard thread ("corvanth-clipbd") owns a connection and a hidden
// window of its own. Every call of the interface runs on that thread, so the
// thread can go on serving other clients while it waits for an owner's
// answer, and can serve what it put back for as long as it owns CLIPBOARD.
//   formats:       the owner's TARGETS, as (atom, atom name)
//   read_bytes:    one conversion of a target into our window's property,
//                  INCR transfers included, stopped at the byte budget
//   read_prefix:   the same read only as far as asked; the rest of an INCR
//                  transfer is run out without fetching its data
//   empty + set_bytes + close: the targets are collected and, at close,
//                  the thread takes ownership and serves them (INCR for
//                  large data; TARGETS, TIMESTAMP and MULTIPLE answered,
//                  and named in TARGETS as name_protocol_targets says)
//   sequence number: owner changes seen through XFixes
//   owner_process: the owner window's client, through XRes
//   keep_restored_from_retakes: while it stands, the focus events of the
//                  window copied in are heard on our connection, and from
//                  its FocusIn until the first press or the end of the
//                  time after it, the raw key and button presses (XInput2)
//   keep_through_conversion: every data target asked at once, into
//                  properties of a window of its own, answered while
//                  PRIMARY's conversion goes on; raw presses heard till
//                  the watch ends
// An operation that waits on another client gives up after one second
// without progress, at the reads' limit (limit_reads) however steady its
// progress, or at once when XFixes says the owner went away.
#include <X11/Xlib.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "os/clipboard.h"

namespace corvanth::os::x11 {

class X11Clipboard final : public Clipboard {
 public:
  // Opens its own connection; `selection` is the selection's name
  // ("CLIPBOARD"; tests may use another one).
  explicit X11Clipboard(const char* selection = "CLIPBOARD");
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  // False when no display could be opened; every operation then fails.
  bool connected() const { return connected_; }

  ClipboardRules rules() const override { return ClipboardRules::X11; }
  bool try_open() override;
  void close() override;
  std::vector<std::pair<ClipboardFormat, std::string>> formats() override;
  ClipboardRead read_bytes(ClipboardFormat format, std::size_t budget) override;
  ClipboardRead read_prefix(ClipboardFormat format, std::size_t max) override;
  ClipboardRead read_enhanced_metafile(std::size_t budget) override;
  bool empty() override;
  bool set_bytes(ClipboardFormat format, std::string_view bytes) override;
  bool take_bytes(ClipboardFormat format, std::string bytes) override;
  bool set_enhanced_metafile(std::string_view bits) override;
  std::optional<ClipboardFormat> register_format(std::string_view name) override;
  std::uint32_t sequence_number() override;
  bool is_format_available(ClipboardFormat format) override;
  ClipboardFormat text_format() const override { return text_format_; }
  std::optional<std::uint32_t> owner_process() override;
  void keep_restored(std::uint32_t process, std::chrono::milliseconds grace) override;
  void keep_restored_from_retakes(std::uint32_t process, std::uint64_t window, std::string copied, bool whole,
                                  std::chrono::milliseconds after_focus) override;
  bool keep_through_conversion(std::uint32_t process, std::uint64_t owner, std::chrono::milliseconds wait) override;
  void conversion_ended(std::chrono::milliseconds watch) override;
  void limit_reads(std::optional<std::chrono::milliseconds> total) override;
  void name_protocol_targets(std::vector<ClipboardFormat> targets) override;
  std::vector<std::pair<std::string, std::string>> private_markers() const override;
  // Noted as the requests are served: the requestor window's client, through XRes.
  bool fetched_by(std::uint32_t process) override;

  struct State;  // the clipboard thread's own state

 private:
  // Runs `job` on the clipboard thread and waits for it.
  void run(const std::function<void()>& job);
  // Hands `job` to the clipboard thread without waiting.
  void post(std::function<void()> job);
  void loop(std::stop_token stop);

  bool connected_ = false;
  ClipboardFormat text_format_ = 0;
  std::unique_ptr<State> state_;
  std::mutex jobs_lock_;
  std::deque<std::function<void()>> jobs_;
  int wake_[2] = {-1, -1};
  std::jthread thread_;
};

}  // namespace corvanth::os::x11
