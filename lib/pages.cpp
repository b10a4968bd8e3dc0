// SPDX-License-Identifier: MIT
#include "pages.h"

#include <cstdint>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace huff {

void ask_for_large_pages(void* p, std::size_t n) noexcept {
  if (p == nullptr || n < large_pages_from) return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  const long size = sysconf(_SC_PAGESIZE);
  if (size <= 0) return;
  const auto page = static_cast<std::uintptr_t>(size);
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  // Rounds the start up and the end down to page boundaries, so only whole pages inside the buffer
  // are advised: with 4096-byte pages, p at 5000 and n of 1048576 give first 8192 and last
  // 1052672.
  const std::uintptr_t first = (begin + page - 1) / page * page;
  const std::uintptr_t last = (begin + n) / page * page;
  // A refusal from madvise is dropped; the buffer stays usable with ordinary pages.
  if (last > first) (void)madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#endif
}

}  // namespace huff
