#include "errors/panic_hook.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include "errors/private_words.h"
#include "errors/report_reader.h"
#include "errors/report_store.h"
#include "errors/report_writer.h"
#include "os/crash_handlers.h"

namespace corvanth {

namespace {

// True while the hook does its own work on this thread: a panic inside it
// only goes on to the earlier handler.
thread_local bool in_panic_hook = false;

void print_panic(const PanicInfo& info) {
  std::string text = "corvanth panicked";
  if (info.where)
    text += " at " + info.where->file + ":" + std::to_string(info.where->line) + ":" +
            std::to_string(info.where->column);
  text += ":\n";
  text += info.message;
  text += "\n";
  std::fwrite(text.data(), 1, text.size(), stderr);
}

std::atomic<PanicHandler> panic_handler{print_panic};
// Set once, at install; read by whichever thread panics.
std::atomic<PanicHandler> handler_before_hook{nullptr};
std::atomic<std::terminate_handler> terminate_before_hook{nullptr};
std::once_flag hook_installed;

// Steps of the hook between its re-entry guard and the earlier handler.
void record_panic(std::string_view message, const std::optional<SourcePosition>& where) noexcept {
  try {
    Report report = native_report(message, where, report_time_now(), private_words());
    // The first unsent panic stays on disk; an existing file is left alone.
    if (const std::filesystem::path* path = report_path()) os::write_new_file(*path, write_report(report));
    add_panic_report(std::move(report));
  } catch (...) {
    // The hook never fails the panic it reports.
  }
}

[[noreturn]] void on_terminate() {
  if (!in_panic_hook) {
    in_panic_hook = true;
    std::string message;
    try {
      if (std::exception_ptr current = std::current_exception()) std::rethrow_exception(current);
    } catch (const std::exception& e) {
      try {
        message = e.what();
      } catch (...) {
      }
    } catch (...) {
      // Not a text: the report's message stays empty.
    }
    record_panic(message, std::nullopt);
    in_panic_hook = false;
  }
  os::expect_abort();  // the earlier handler aborts; that abort is this fault, recorded already
  if (std::terminate_handler earlier = terminate_before_hook.load()) earlier();
  std::abort();
}

// A fatal signal's report, made now because its handler can make nothing:
// the JSON of the report with the time left out for the handler to fill in.
void prepare_fault_reports(const std::vector<std::string>& words) {
  const std::filesystem::path* path = report_path();
  if (!path) return;
  struct Said {
    os::Fault fault;
    std::string_view message;
  };
  static constexpr Said kSaid[] = {
      {os::Fault::InvalidAccess, "the program stopped: invalid memory access"},
      {os::Fault::BusError, "the program stopped: bus error"},
      {os::Fault::IllegalInstruction, "the program stopped: illegal instruction"},
      {os::Fault::Arithmetic, "the program stopped: arithmetic fault"},
      {os::Fault::Abort, "the program aborted"},
      {os::Fault::StackOverflow, "the program stopped: stack overflow"},
      {os::Fault::Other, "the program stopped: unhandled exception"},
  };
  constexpr std::string_view kTail = "0,\"count\":1}";  // the time 0, then the count
  os::FaultFile file;
  file.path = *path;
  for (const Said& said : kSaid) {
    const std::string json = write_report(native_report(said.message, std::nullopt, 0, words));
    if (json.size() < kTail.size() || json.compare(json.size() - kTail.size(), kTail.size(), kTail) != 0) continue;
    const auto index = static_cast<std::size_t>(said.fault);
    file.before[index] = json.substr(0, json.size() - kTail.size());
    file.after[index] = std::string(kTail.substr(1));
  }
  os::prepare_fault_file(file);
}

}  // namespace

PanicHandler set_panic_handler(PanicHandler handler) { return panic_handler.exchange(handler); }

void panic(std::string_view message, std::source_location where) {
  if (PanicHandler handler = panic_handler.load()) handler(PanicInfo{message, SourcePosition::of(where)});
  os::expect_abort();
  std::abort();
}

void panic_hook(const PanicInfo& info) {
  if (!in_panic_hook) {
    in_panic_hook = true;
    record_panic(info.message, info.where);
    in_panic_hook = false;
  }
  if (PanicHandler earlier = handler_before_hook.load()) earlier(info);
}

void install_panic_hook() {
  std::call_once(hook_installed, [] {
    handler_before_hook.store(set_panic_handler(panic_hook));
    terminate_before_hook.store(std::set_terminate(on_terminate));
    os::install_fault_handlers();
  });
}

std::optional<Report> load_stored_report(const std::filesystem::path& folder, const std::vector<std::string>& words) {
  namespace fs = std::filesystem;
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  const fs::path path = folder / kReportFileName;
  set_report_path(path);
  const auto drop = [&path] {
    std::error_code failed;
    fs::remove(path, failed);
    return std::nullopt;
  };
  std::error_code error;
  const std::uintmax_t size = fs::file_size(path, error);
  if (error || size > kMostStoredReportBytes) return drop();
  std::ifstream in(path, std::ios::binary);
  // One byte more than the limit is asked for, so a file that grew meanwhile is still refused.
  std::string text(static_cast<std::size_t>(kMostStoredReportBytes) + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  if (in.bad()) return drop();
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kMostStoredReportBytes) return drop();
  auto read = report_from_text(text);
  auto* report = std::get_if<Report>(&read);
  if (!report || report->kind != ReportKind::Panic) return drop();
  return rescrub_report(std::move(*report), words);
}

void start_error_reports(Shell& shell, const std::optional<std::filesystem::path>& folder) {
  set_report_shell(shell);
  if (!folder) return;
  try {
    const std::vector<std::string> words = private_words();
    std::optional<Report> stored = load_stored_report(*folder, words);
    prepare_fault_reports(words);
    if (stored) add_report(std::move(*stored));
  } catch (...) {
    // A start never stops for the report file.
  }
}

}  // namespace corvanth
