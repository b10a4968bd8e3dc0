// SPDX-License-Identifier: MIT
// Fresh memory as cheap as the system makes it: the one place where the
// codec calls the system (see doc/performance.md, "Buffer calls").
#pragma once

#include <cstddef>

namespace huff {

// Buffers at least this large ask for large pages.
inline constexpr std::size_t large_pages_from = std::size_t{1} << 20;

// Asks the system to back the n bytes at p, not yet written, with large
// pages where it can (Linux: transparent huge pages, madvise(MADV_HUGEPAGE)
// on the whole pages inside the buffer). The first write of each 4 KiB page
// otherwise costs a fault; a 2 MiB page costs one for 512 of them. Does
// nothing for buffers below large_pages_from, and nothing elsewhere; a
// refusal is ignored, the buffer works the same.
void ask_for_large_pages(void* p, std::size_t n) noexcept;

}  // namespace huff
