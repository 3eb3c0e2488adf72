#include "platform/memory.h"

#include <sys/mman.h>

#include <cstdint>

namespace quernly::platform {

void prefer_large_pages(void* data, std::size_t size) noexcept {
#ifdef MADV_HUGEPAGE
  // The large pages of x86-64 and of ARM64 with 4 KB pages; where they are
  // larger, the ranges asked for are simply not used that way.
  constexpr std::uintptr_t kLargePage = std::uintptr_t(2) << 20;
  const auto start = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t end = (start + size) & ~(kLargePage - 1);
  if (size == 0 || first >= end) return;
  // Only a hint: a system that refuses it keeps ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

}  // namespace quernly::platform
