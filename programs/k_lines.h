// SPDX-License-Identifier: MIT
// The decompressor's per-symbol progress lines, "k=<k>\n" for k = 0, 1, ...
// They can be many times larger than the restored file, so they are written
// from a template that holds a whole run of consecutive lines sharing their
// leading digits: 1,000 lines while k has up to five digits, then 100,000
// (about a megabyte), which goes to standard output in one write without
// being copied. When the template moves on to the next run, only the leading
// digits that change are rewritten in each line, mostly a single byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "standard_output.h"

namespace huffcli {

class k_lines {
 public:
  // The first line written is that of k = first.
  explicit k_lines(std::uint64_t first = 0) : k_(first) {}
  // Writes the lines of the next n values of k.
  void emit(stdout_writer& out, std::uint64_t n);

 private:
  // Makes the template the lines of k = high * 10^low + 0 ... 10^low - 1;
  // high is not 0.
  void set_block(std::uint64_t high, unsigned low);

  std::uint64_t k_;
  std::uint64_t high_ = 0;  // the template's leading part of k; 0: none yet
  unsigned low_ = 0;        // the number of trailing digits it counts through
  char digits_[24] = {};    // high_ in decimal
  std::size_t ndigits_ = 0;
  std::size_t line_ = 0;     // length of each template line
  std::vector<char> block_;  // 10^low_ lines
};

}  // namespace huffcli
