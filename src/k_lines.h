// The decompressor's per-symbol progress lines, "k=<k>\n" for k = 0, 1, ...
// They can be many times larger than the restored file, so they are made by
// incrementing a decimal counter in place, straight into the output buffer.
#pragma once

#include <cstdint>
#include <cstring>

#include "file_io.h"

namespace huff {

class k_lines {
 public:
  k_lines() { std::memcpy(line_, "k=0\n", 4); }

  // Writes the lines of the next n values of k.
  void emit(stdout_writer& out, std::uint64_t n);

 private:
  void increment();

  char line_[32] = {};  // "k=<digits>\n", padded with zeros
  std::size_t len_ = 4;
};

}  // namespace huff
