// SPDX-License-Identifier: MIT
// Shared by the fuzz targets: a failed check prints what went wrong and
// aborts, which libFuzzer and the replay runner both report as a failure.
#pragma once

#include <cstdio>
#include <cstdlib>

namespace huff::fuzz {

[[noreturn]] inline void fail(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

}  // namespace huff::fuzz
