#pragma once
// Asks the kernel to back a large buffer with 2 MiB pages before it is first
// written: a monitor-sized picture then takes four page faults rather than
// two thousand. Each fault is dear on a virtual machine (writing a fresh
// 8 MiB buffer took 60 to 100 ms there, and 1 ms with this advice). Only the
// 2 MiB blocks wholly inside the buffer are advised; elsewhere it does nothing.
#include <cstddef>
#include <cstdint>

#include <sys/mman.h>

namespace corvanth::os {

inline constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

inline void prefer_huge_pages([[maybe_unused]] void* data, [[maybe_unused]] std::size_t size) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = kHugePageBytes;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (start + size) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#endif
}

}  // namespace corvanth::os
