// SPDX-License-Identifier: MIT
// Helpers shared by the tests, the benchmarks and the fuzz targets. Header
// only, so that the fuzz targets use them without the tests' library.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace huff::testing {

// Counts 1, 1, 2, 3, 5, ... for byte values 0 .. symbols-1 and 0 for the
// rest: the counts that give the longest codes for their total. The first 92
// fit 64 bits.
inline std::array<std::uint64_t, 256> fibonacci_counts(std::size_t symbols) {
  std::array<std::uint64_t, 256> counts{};
  std::uint64_t a = 1, b = 1;
  for (std::size_t s = 0; s < symbols && s < counts.size(); ++s) {
    counts[s] = a;
    const std::uint64_t c = a + b;
    a = b;
    b = c;
  }
  return counts;
}

// Text of '0' and '1' as an archive's data field holds it: first bit in the
// top bit of the first byte, then zero bits up to the next byte boundary, at
// least one (bits that fill their bytes exactly get a whole byte of zeros).
// Other characters count as '0'.
inline std::vector<std::uint8_t> pack_bits(std::string_view bits) {
  std::vector<std::uint8_t> out(bits.size() / 8 + 1);
  for (std::size_t i = 0; i < bits.size(); ++i)
    if (bits[i] == '1') out[i / 8] = static_cast<std::uint8_t>(out[i / 8] | 0x80u >> (i % 8));
  return out;
}

}  // namespace huff::testing
