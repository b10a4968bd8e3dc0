// SPDX-License-Identifier: MIT
// Byte-order helpers for the packed bit stream (MSB first) and the decoder's
// symbol stores. The only places that depend on the machine's byte order.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

namespace huff {

static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big,
              "mixed-endian machines are not supported");

inline constexpr std::uint64_t byteswap64(std::uint64_t v) { return __builtin_bswap64(v); }

inline constexpr std::uint32_t byteswap32(std::uint32_t v) { return __builtin_bswap32(v); }

// The eight bytes at p as a number, the first byte in the top bits.
inline std::uint64_t load_be64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
  return v;
}

// Stores v at p, the top bits in the first byte.
inline void store_be64(std::uint8_t* p, std::uint64_t v) {
  if constexpr (std::endian::native == std::endian::little) v = byteswap64(v);
  std::memcpy(p, &v, sizeof v);
}

// The two bytes at p as a number, the first byte in the bottom bits.
inline std::uint32_t load_le16(const std::uint8_t* p) {
  std::uint16_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
  return v;
}

// The eight bytes at p as a number, the first byte in the bottom bits.
inline std::uint64_t load_le64(const std::uint8_t* p) {
  std::uint64_t v;
  std::memcpy(&v, p, sizeof v);
  if constexpr (std::endian::native == std::endian::big) v = byteswap64(v);
  return v;
}

// Stores v at p, the top bits in the first byte.
inline void store_be32(std::uint8_t* p, std::uint32_t v) {
  if constexpr (std::endian::native == std::endian::little) v = byteswap32(v);
  std::memcpy(p, &v, sizeof v);
}

}  // namespace huff
