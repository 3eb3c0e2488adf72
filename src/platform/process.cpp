#include "platform/process.h"

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include <system_error>
#include <sys/mman.h>
#include <unistd.h>

#include "platform/paths.h"

namespace quernly::platform {

std::string executable_path() {
  // /proc/self/exe links to the executable; readlink gives no length in
  // advance, so the buffer grows until the whole target fits.
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) throw FileError(FileAction::FindProgram, errno, "/proc/self/exe");
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      break;
    }
    buf.resize(buf.size() * 2);
  }
  return buf;
}

std::string executable_dir() { return parent_path(executable_path()); }

void keep_freed_memory() {
#if defined(__GLIBC__)
  // The heap's top is trimmed, and large blocks are mapped apart, only above
  // these sizes (the defaults adapt, but start at 128 KB, below one document).
  constexpr int kKeep = 64 << 20;
  ::mallopt(M_TRIM_THRESHOLD, kKeep);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
#endif
}

bool reserve_heap(std::size_t bytes) {
#if defined(__GLIBC__) && defined(__linux__) && defined(MADV_HUGEPAGE)
  constexpr std::size_t kLargePage = std::size_t(2) << 20;
  if (bytes < 2 * kLargePage || bytes > (std::size_t(256) << 20)) return false;
  // A C library asked to fill freed memory would write over the whole
  // reserve when it is freed below, and so take it all at once.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  if (std::getenv("MALLOC_PERTURB_") || (tunables && std::strstr(tunables, "perturb"))) return false;
  // One block of the whole size taken from the heap (not mapped apart) grows
  // the heap over the range; freed, it is the top of the heap that later
  // requests are cut from. C libraries before 2.35 refuse so high a
  // threshold; then nothing is reserved.
  if (::mallopt(M_MMAP_THRESHOLD, static_cast<int>(2 * bytes)) != 1) return false;
  // Freed memory stays at the top of the heap up to beyond the reserve, so
  // the range marked below is never given back and taken again unmarked.
  ::mallopt(M_TRIM_THRESHOLD, static_cast<int>(bytes + (std::size_t(64) << 20)));
  void* block = std::malloc(bytes);
  ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
  if (!block) return false;
  const auto start = reinterpret_cast<std::uintptr_t>(block);
  const std::uintptr_t first = (start + kLargePage - 1) & ~(kLargePage - 1);
  const std::uintptr_t last = (start + bytes) & ~(kLargePage - 1);
  const bool marked = ::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE) == 0;
  std::free(block);
  return marked;
#else
  (void)bytes;
  return false;
#endif
}

void keep_local_time_zone() {
#if defined(__GLIBC__)
  // ":/etc/localtime" names the file the C library reads when TZ is unset.
  if (std::getenv("TZ") == nullptr) ::setenv("TZ", ":/etc/localtime", 0);
  ::tzset();
#endif
}

}  // namespace quernly::platform
