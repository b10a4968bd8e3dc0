// SPDX-License-Identifier: MIT
// The decompressor's per-symbol progress lines, "k=<k>\n" for k = 0, 1, ...
// They can be many times larger than the restored file, so they are copied
// from a template of a thousand lines that share their leading digits; only
// the digits that change are rewritten when the template moves on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "file_io.h"

namespace huffcli {

class k_lines {
 public:
  // Writes the lines of the next n values of k.
  void emit(stdout_writer& out, std::uint64_t n);

 private:
  static constexpr std::uint64_t per_block = 1000;

  // Makes the template the lines of k = high * 1000 + 0 ... 999.
  void set_block(std::uint64_t high);

  std::uint64_t k_ = 0;
  std::uint64_t high_ = 0;  // the template's leading part of k; 0: none yet
  char digits_[24] = {};    // high_ in decimal
  std::size_t ndigits_ = 0;
  std::size_t line_ = 0;     // length of each template line
  std::vector<char> block_;  // per_block lines
};

}  // namespace huffcli
