// SPDX-License-Identifier: MIT
// Shared by the differential and threads targets: an archive built from a
// code shape and a message the fuzzer chooses, optionally damaged.
//
// Input layout (from the reader's position):
//   byte 0      flags: bits 0-1 the weight style, bit 2 damage the data
//               field, bits 3-7 repeat: from 24 up the message is repeated
//               2^(repeat - 16) times (up to the limits given), so that the
//               data field outgrows the decoder's read window
//   byte 1      number of distinct symbols - 1 (1 to 256 symbols)
//   byte 2      start of the symbol walk: symbol i is (byte2 + 167 * i) % 256
//   next n      one weight byte per symbol (missing ones read as 0)
//   next 4      when damaging: what to damage (see below)
//   the rest    the message: each byte picks one of the n symbols
//
// The weights go through the compressor's own tree building, so every code
// table is one the compressor could write; the Fibonacci and power-of-two
// styles give codes far longer than any lookup table (up to about 78 bits).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <vector>

#include "bits.h"
#include "compress.h"
#include "fuzz_check.h"

namespace huff::fuzz {

using bytes = std::vector<std::uint8_t>;

struct reader {
  std::span<const std::uint8_t> d;
  std::size_t at = 0;
  std::uint8_t byte() { return at < d.size() ? d[at++] : 0; }
};

// How large a repeated message grows: up to a data field of max_data_bits
// and a message of max_message bytes. With `fill`, the message is repeated
// as often as these allow, whatever the flags' repeat says.
struct archive_limits {
  std::uint64_t max_data_bits;
  std::size_t max_message;
  bool fill = false;
};

struct built_archive {
  bytes arc;
  bytes message;
  bool damaged = false;
};

// Every weight stays below 2^55, so that 256 of them add up without
// overflow.
inline std::uint64_t weight(int style, std::uint8_t b) {
  // The Fibonacci numbers 1, 1, 2, ... up to the 79th.
  static const std::array<std::uint64_t, 256> fib = huff::testing::fibonacci_counts(79);
  switch (style) {
    case 0:
      return std::uint64_t{b} + 1;
    case 1:
      return fib[b % 79];
    case 2:
      return (std::uint64_t{b & 15u} + 1) << ((b >> 4) * 3);
    default:
      return std::uint64_t{1} << (b % 55);
  }
}

inline built_archive build_archive(reader& r, const archive_limits& limits) {
  const std::uint8_t flags = r.byte();
  const int style = flags & 3;
  const bool damage = (flags & 4) != 0;
  const int repeat = flags >> 3;
  const std::size_t copies = limits.fill    ? std::numeric_limits<std::size_t>::max()
                             : repeat >= 24 ? std::size_t{1} << (repeat - 16)
                                            : 1;
  const int n = r.byte() + 1;
  const std::uint8_t start = r.byte();

  std::vector<std::uint8_t> symbols(static_cast<std::size_t>(n));
  counts mas{};
  for (int i = 0; i < n; ++i) {
    const auto s = static_cast<std::uint8_t>(start + 167 * i);
    symbols[static_cast<std::size_t>(i)] = s;
    mas[s] = weight(style, r.byte());
  }
  // What to damage: the kind in the top byte, a position in the low bytes.
  std::uint32_t what = 0;
  if (damage)
    for (int i = 0; i < 4; ++i) what = what << 8 | r.byte();

  const std::span<const std::uint8_t> rest = r.d.subspan(std::min(r.at, r.d.size()));
  built_archive b;
  b.damaged = damage;
  bytes& message = b.message;
  message.resize(rest.size());
  for (std::size_t i = 0; i < rest.size(); ++i) message[i] = symbols[rest[i] % symbols.size()];
  const code_table codemas = make_code_table(mas);
  if (!message.empty() && copies > 1) {
    std::uint64_t bits = 0;
    for (std::uint8_t c : message) bits += codemas[c].size();
    const std::size_t once = message.size();
    const std::uint64_t fit =
        std::min<std::uint64_t>(limits.max_data_bits / std::max<std::uint64_t>(bits, 1), limits.max_message / once);
    const auto n_copies = static_cast<std::size_t>(std::clamp<std::uint64_t>(fit, 1, copies));
    message.resize(once * n_copies);
    for (std::size_t c = 1; c < n_copies; ++c) std::copy_n(message.data(), once, message.data() + c * once);
  }

  // The archive: header and table for these codes, then the message's data.
  std::string head = std::to_string(message.size()) + ' ' + std::to_string(n);
  for (int i = 0; i < 256; ++i) {
    if (mas[static_cast<std::size_t>(i)] == 0) continue;
    const std::string& c = codemas[static_cast<std::size_t>(i)];
    head += static_cast<char>(i);
    head += static_cast<char>(c.size());
    head += c;
  }
  bytes& arc = b.arc;
  arc.assign(head.begin(), head.end());
  const std::size_t data_at = arc.size();
  encoder enc(mas, codemas);
  enc.encode(message.data(), message.size(), arc);
  enc.finish(arc);
  check(!enc.saw_uncoded(), "message holds a symbol without a code");

  if (damage) {
    // Flip one bit, cut bytes off the end, or add a byte at the end.
    const std::size_t field = arc.size() - data_at;
    const std::size_t pos = (what & 0xffffff) % field;
    switch ((what >> 24) % 3) {
      case 0:
        arc[data_at + pos] ^= static_cast<std::uint8_t>(1u << (what >> 16 & 7));
        break;
      case 1:
        arc.resize(arc.size() - std::min<std::size_t>(field, 1 + (what & 15)));
        break;
      default:
        arc.push_back(static_cast<std::uint8_t>(what));
        break;
    }
  }
  return b;
}

}  // namespace huff::fuzz
