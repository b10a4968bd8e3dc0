// SPDX-License-Identifier: MIT
// What the whole-call benchmark tools share: a sink that copies into room
// set aside and touched beforehand, and a checksum of what they restored or
// wrote, so that the ways of making the same bytes can be seen to agree.
#pragma once

#include <huff/codec.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace huff_bench {

class room_sink final : public huff::sink {
 public:
  explicit room_sink(std::size_t n) : room_(n, 1) {}  // touched: every page written
  void write(const std::uint8_t* p, std::size_t n) override {
    if (n > room_.size() - used_) std::abort();
    std::memcpy(room_.data() + used_, p, n);
    used_ += n;
  }
  void clear() { used_ = 0; }
  const std::uint8_t* data() const { return room_.data(); }
  std::size_t size() const { return used_; }

 private:
  std::vector<std::uint8_t> room_;
  std::size_t used_ = 0;
};

inline std::uint64_t checksum(const std::uint8_t* p, std::size_t n) {
  std::uint64_t h = 1469598103934665603u;
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211u;
  return h;
}

}  // namespace huff_bench
