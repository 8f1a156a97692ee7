#pragma once
// Memory figures in place of the platform's memory status, and large pre-touched blocks.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vorn {

// What the system can hand out before it runs dry, in bytes: the memory the kernel reports as
// available (free memory plus the page cache and other memory it can reclaim) and the free swap,
// against all memory and all swap. Both 0 when there are no figures.
struct TMemoryStatus {
  std::uint64_t totalPageFile = 0;
  std::uint64_t availablePageFile = 0;
};

// The figures of /proc/meminfo; any thread.
TMemoryStatus GetMemoryStatus();
// The figures of a /proc/meminfo text: MemAvailable + SwapFree over MemTotal + SwapTotal (in
// kB there). No figures without MemTotal or MemAvailable; a missing swap line counts as 0.
TMemoryStatus ParseMemInfo(std::string_view text);

// A block of size bytes (a multiple of kLargeBlockSize), aligned to kLargeBlockSize, mapped
// apart from the heap, backed by huge pages where the system grants them and written through
// once, so that using it later takes no page faults. Null when the memory is not there. Free
// with FreeLargeBlock and the same size.
inline constexpr std::size_t kLargeBlockSize = std::size_t{2} << 20;
void* AllocateLargeBlock(std::size_t size);
void FreeLargeBlock(void* block, std::size_t size);

}  // namespace vorn
