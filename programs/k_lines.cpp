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

}  // namespace

void k_lines::set_block(std::uint64_t high) {
  char d[24];
  const std::size_t n = to_digits(high, d);
  if (high_ != 0 && n == ndigits_) {
    // Same width: rewrite the digits from the first that differs.
    const std::size_t from = static_cast<std::size_t>(std::mismatch(d, d + n, digits_).first - d);
    for (std::size_t l = 0; l < per_block; ++l) std::memcpy(block_.data() + l * line_ + 2 + from, d + from, n - from);
  } else {
    line_ = 2 + n + 3 + 1;
    block_.resize(per_block * line_);
    for (std::size_t l = 0; l < per_block; ++l) {
      char* p = block_.data() + l * line_;
      p[0] = 'k';
      p[1] = '=';
      std::memcpy(p + 2, d, n);
      p[2 + n] = static_cast<char>('0' + l / 100);
      p[3 + n] = static_cast<char>('0' + l / 10 % 10);
      p[4 + n] = static_cast<char>('0' + l % 10);
      p[5 + n] = '\n';
    }
  }
  std::memcpy(digits_, d, n);
  ndigits_ = n;
  high_ = high;
}

void k_lines::emit(stdout_writer& out, std::uint64_t n) {
  while (n > 0 && k_ < per_block) {
    // The first thousand lines have fewer digits: one at a time.
    char line[8] = {'k', '='};
    const std::size_t len = 2 + to_digits(k_, line + 2);
    line[len] = '\n';
    out.put(line, len + 1);
    ++k_;
    --n;
  }
  while (n > 0) {
    const std::uint64_t high = k_ / per_block;
    if (high != high_) set_block(high);
    const std::uint64_t first = k_ % per_block;
    const auto m = static_cast<std::size_t>(std::min(n, per_block - first));
    const std::size_t bytes = m * line_;
    std::memcpy(out.reserve(bytes), block_.data() + first * line_, bytes);
    out.commit_reserved(bytes);
    k_ += m;
    n -= m;
  }
}

}  // namespace huffcli
