#pragma once
// The bytes of the report file a fatal fault leaves, the same on every
// desktop: prepared whole at set-up, split where the crash time goes, so
// that the fault handler only copies. Shared by the crash-handler backends.
#include <cstddef>
#include <cstdint>

#include "os/crash_handlers.h"

namespace corvanth::os {

inline constexpr std::size_t kTimeDigits = 20;  // the most an unsigned 64-bit number needs

struct FaultEntry {
  char bytes[kMostFaultFileBytes];  // before, then after
  std::size_t before = 0;
  std::size_t after = 0;
};

// At preparation: each fault's text; an entry too large to hold stays empty.
void fill_fault_entries(FaultEntry (&entries)[kFaultCount], const FaultFile& file);

// Async-signal-safe: the entry with the time between its halves, into `out`
// of kMostFaultFileBytes + kTimeDigits bytes; answers the size, 0 for an
// empty entry.
std::size_t compose_fault_file(const FaultEntry& entry, std::uint64_t ms, char* out);

}  // namespace corvanth::os
