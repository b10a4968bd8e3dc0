// SPDX-License-Identifier: MIT
// The buffer calls with every kind of argument a program may give them,
// braced lists among them ({} was ambiguous under C++20 between the vector
// and the span overloads). Built as C++17 and as C++20: that it compiles is
// most of the test; it also checks the bytes each call sees.
#include <array>
#include <cstdio>
#include <vector>

#include "huff/codec.h"

#if __cplusplus >= 202002L
#include <span>
#endif

namespace {

int failures = 0;

void check(bool ok, const char* what) {
  if (ok) return;
  ++failures;
  std::fprintf(stderr, "failed: %s\n", what);
}

}  // namespace

int main() {
  using bytes = std::vector<std::uint8_t>;
  const bytes empty_archive = huff::compress_buffer({});
  check(empty_archive == huff::compress_buffer(bytes{}), "compress_buffer({})");
  check(huff::decompress_buffer(huff::compress_buffer({'a', 'b', 'b'})) == bytes{'a', 'b', 'b'},
        "compress_buffer({'a', 'b', 'b'})");
  check(huff::read_info({'3', ' ', '1', 'x', 0, 0}).length == 3, "read_info({...})");
  try {
    huff::decompress_buffer({});
    check(false, "decompress_buffer({}) refused");
  } catch (const huff::bad_archive&) {
  }
  const bytes v{'x', 'y'};
  const bytes arc = huff::compress_buffer(v);
  check(huff::decompress_buffer(arc) == v, "vector");
  check(huff::compress_buffer(v.data(), v.size()) == arc, "pointer and size");
  huff::options opt;
  opt.threads = 2;
  check(huff::compress_buffer(v, opt) == arc && huff::compress_buffer({'x', 'y'}, opt) == arc, "with options");
#if __cplusplus >= 202002L
  const std::array<std::uint8_t, 2> a{'x', 'y'};
  check(huff::compress_buffer(std::span<const std::uint8_t>(a)) == arc, "span");
  check(huff::compress_buffer(a) == arc, "array");
  check(huff::compress_buffer({v.data(), v.size()}) == arc, "{pointer, size}");
  check(huff::decompress_buffer(std::span<const std::uint8_t>(arc)) == v, "span");
  check(huff::read_info(std::span<const std::uint8_t>(arc)).length == 2, "span");
#endif
  if (failures > 0) return 1;
  std::puts("braced calls: all checks passed");
  return 0;
}
