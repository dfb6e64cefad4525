/*
 * Set-up packs each fault's two texts back to back in a fixed buffer, and the handler later
 * splices the decimal time in at the recorded split, without allocating.
 */
#include "os/fault_file.h"

#include <cstring>

namespace corvanth::os {

void fill_fault_entries(FaultEntry (&entries)[kFaultCount], const FaultFile& file) {
  for (std::size_t i = 0; i < kFaultCount; ++i) {
    FaultEntry& entry = entries[i];
    const std::string& before = file.before[i];
    const std::string& after = file.after[i];
    // Room for the longest time is counted in, so texts of 2028 bytes together fit and 2029 leave
    // the entry empty.
    if (before.size() + after.size() + kTimeDigits > kMostFaultFileBytes) {
      entry.before = entry.after = 0;
      continue;
    }
    std::memcpy(entry.bytes, before.data(), before.size());
    std::memcpy(entry.bytes + before.size(), after.data(), after.size());
    entry.before = before.size();
    entry.after = after.size();
  }
}

std::size_t compose_fault_file(const FaultEntry& entry, std::uint64_t ms, char* out) {
  if (entry.before + entry.after == 0) return 0;
  std::size_t size = entry.before;
  std::memcpy(out, entry.bytes, entry.before);
  char reversed[kTimeDigits];
  std::size_t count = 0;
  // Runs at least once so that 0 still gives a digit; 120 is gathered as 0, 2, 1 and reversed
  // below.
  do {
    reversed[count++] = static_cast<char>('0' + ms % 10);
    ms /= 10;
  } while (ms != 0 && count < kTimeDigits);
  for (std::size_t i = 0; i < count; ++i) out[size + i] = reversed[count - 1 - i];
  size += count;
  std::memcpy(out + size, entry.bytes + entry.before, entry.after);
  return size + entry.after;
}

}  // namespace corvanth::os
