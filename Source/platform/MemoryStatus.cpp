#include "platform/MemoryStatus.h"

#include <sys/mman.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <optional>
#include <string>

#include "platform/AddressSanitizer.h"
#include "platform/Files.h"

#if defined(VORN_ADDRESS_SANITIZER)
#include <sanitizer/lsan_interface.h>
#endif

namespace vorn {

namespace {

// The value in bytes of the line "<key>: <number> kB" of a /proc/meminfo text; none when the
// key is missing or its number does not read.
std::optional<std::uint64_t> MemInfoBytes(std::string_view text, std::string_view key) {
  for (std::size_t start = 0; start < text.size();) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != ':')
      continue;
    line.remove_prefix(key.size() + 1);
    line.remove_prefix(std::min(line.find_first_not_of(' '), line.size()));
    std::uint64_t kilobytes = 0;
    const auto [next, error] = std::from_chars(line.data(), line.data() + line.size(), kilobytes);
    if (error != std::errc() || next == line.data()) return std::nullopt;
    return kilobytes * 1024;
  }
  return std::nullopt;
}

}  // namespace

TMemoryStatus ParseMemInfo(std::string_view text) {
  const auto memTotal = MemInfoBytes(text, "MemTotal");
  const auto memAvailable = MemInfoBytes(text, "MemAvailable");
  if (!memTotal || !memAvailable) return {};
  TMemoryStatus status;
  status.totalPageFile = *memTotal + MemInfoBytes(text, "SwapTotal").value_or(0);
  status.availablePageFile = *memAvailable + MemInfoBytes(text, "SwapFree").value_or(0);
  return status;
}

TMemoryStatus GetMemoryStatus() {
  std::string text;
  if (!ReadWholeFile("/proc/meminfo", text)) return {};
  return ParseMemInfo(text);
}

// A mapping of its own, trimmed to the alignment, so that huge pages can back it whole. Leak
// checkers are told to look inside it for the pointers it keeps.
void* AllocateLargeBlock(std::size_t size) {
  const std::size_t span = size + kLargeBlockSize;
  void* mapped = ::mmap(nullptr, span, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED) return nullptr;
  const auto start = reinterpret_cast<std::uintptr_t>(mapped);
  const std::uintptr_t aligned = (start + kLargeBlockSize - 1) & ~(kLargeBlockSize - 1);
  if (aligned > start) ::munmap(mapped, aligned - start);
  if (const std::uintptr_t end = start + span; end > aligned + size)
    ::munmap(reinterpret_cast<void*>(aligned + size), end - aligned - size);
  void* block = reinterpret_cast<void*>(aligned);
#ifdef MADV_HUGEPAGE
  ::madvise(block, size, MADV_HUGEPAGE);  // advice only: small pages serve as well
#endif
  std::memset(block, 0, size);
#if defined(VORN_ADDRESS_SANITIZER)
  __lsan_register_root_region(block, size);
#endif
  return block;
}

void FreeLargeBlock(void* block, std::size_t size) {
  if (!block) return;
#if defined(VORN_ADDRESS_SANITIZER)
  __lsan_unregister_root_region(block, size);
#endif
  ::munmap(block, size);
}

}  // namespace vorn
