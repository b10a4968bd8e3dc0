// SPDX-License-Identifier: MIT
#include "k_lines.h"

#include <algorithm>
#include <cstring>

namespace huffcli {

namespace {

// Decimal digits of v, most significant first; returns their number.
std::size_t to_digits(std::uint64_t v, char* out) {
  char tmp[24];
  std::size_t n = 0;
  do {
    tmp[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  for (std::size_t i = 0; i < n; ++i) out[i] = tmp[n - 1 - i];
  return n;
}

// Below this k, lines are written one at a time; below the next, from a
// template of a thousand; from there on from one of a hundred thousand.
constexpr std::uint64_t first_template = 1000;
constexpr std::uint64_t large_template = 100000;

}  // namespace

void k_lines::set_block(std::uint64_t high, unsigned low) {
  char d[24];
  const std::size_t n = to_digits(high, d);
  std::size_t count = 1;
  for (unsigned i = 0; i < low; ++i) count *= 10;
  if (high_ != 0 && low == low_ && n == ndigits_) {
    // Same layout: rewrite the digits from the first that differs. Mostly
    // that is the last one alone, so this is a store every line_ bytes.
    const std::size_t from = static_cast<std::size_t>(std::mismatch(d, d + n, digits_).first - d);
    // In locals: a char store may alias any member, which the compiler
    // would then load again after every store.
    char* p = block_.data() + 2 + from;
    const std::size_t step = line_;
    const std::size_t changed = n - from;
    if (changed == 1) {
      const char c = d[from];
      for (std::size_t l = 0; l < count; ++l, p += step) *p = c;
    } else {
      // A byte loop: a call per line costs more than the few bytes it moves.
      for (std::size_t l = 0; l < count; ++l, p += step)
        for (std::size_t i = 0; i < changed; ++i) p[i] = d[from + i];
    }
  } else {
    line_ = 2 + n + low + 1;
    // Released before the larger one is set up: the two are not needed at
    // once.
    std::vector<char>().swap(block_);
    block_.resize(count * line_);
    char tail[8];  // the trailing digits of the current line
    std::fill(tail, tail + low, '0');
    for (std::size_t l = 0; l < count; ++l) {
      char* p = block_.data() + l * line_;
      p[0] = 'k';
      p[1] = '=';
      std::copy(d, d + n, p + 2);
      std::copy(tail, tail + low, p + 2 + n);
      p[2 + n + low] = '\n';
      for (std::size_t i = low; i-- > 0;) {  // count on
        if (tail[i] != '9') {
          ++tail[i];
          break;
        }
        tail[i] = '0';
      }
    }
  }
  std::copy(d, d + n, digits_);
  ndigits_ = n;
  high_ = high;
  low_ = low;
}

void k_lines::emit(stdout_writer& out, std::uint64_t n) {
  while (n > 0 && k_ < first_template) {
    // Room for any value's digits, which to_digits() may write.
    char line[2 + 24] = {'k', '='};
    const std::size_t len = 2 + to_digits(k_, line + 2);
    line[len] = '\n';
    out.put(line, len + 1);
    ++k_;
    --n;
  }
  while (n > 0) {
    const bool large = k_ >= large_template;
    const std::uint64_t per_block = large ? large_template : first_template;
    const std::uint64_t high = k_ / per_block;
    if (high != high_ || (large ? 5u : 3u) != low_) set_block(high, large ? 5 : 3);
    const std::uint64_t first = k_ % per_block;
    const auto m = static_cast<std::size_t>(std::min(n, per_block - first));
    out.put(block_.data() + first * line_, m * line_);
    k_ += m;
    n -= m;
  }
}

}  // namespace huffcli
