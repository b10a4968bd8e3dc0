// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a failed check prints what went wrong and
// aborts, which libFuzzer and the replay runner both report as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace huff::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// For targets whose inputs allocate megabytes: freed memory stays with the
// process for the next input, instead of going back to the system and being
// faulted in anew, which took a third of the threads target's time (glibc
// maps blocks from 128 KiB up afresh and trims the heap's top).
inline void keep_freed_memory() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 256 << 20);
  mallopt(M_TRIM_THRESHOLD, 1 << 30);
#endif
}

}  // namespace huff::fuzz
