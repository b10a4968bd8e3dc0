// SPDX-License-Identifier: MIT
// Byte-order helpers for the packed bit stream (MSB first).
#pragma once

#include <cstdint>
#include <cstring>

namespace huff {

inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  return __builtin_bswap64(v);
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) {
  v = __builtin_bswap64(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace huff
