#include "stream.h"

#include <algorithm>
#include <cstring>

namespace huff {

std::size_t memory_source::read(std::uint8_t* buf, std::size_t n) {
  n = std::min(n, data_.size() - pos_);
  if (n > 0) std::memcpy(buf, data_.data() + pos_, n);
  pos_ += n;
  return n;
}

input_buffer::input_buffer(source& src, std::size_t capacity)
    : src_(src), buf_(capacity + slack), capacity_(capacity) {}

void input_buffer::fill(std::size_t want) {
  if (end_ - pos_ >= want || eof_) return;
  // Keep a few bytes before pos: the bit reader may still need the byte its
  // last bits came from.
  const std::size_t keep = std::min<std::size_t>(pos_, 16);
  const std::size_t from = pos_ - keep;
  if (from > 0) {
    std::memmove(buf_.data(), buf_.data() + from, end_ - from);
    base_ += from;
    pos_ -= from;
    end_ -= from;
  }
  while (end_ < capacity_) {
    const std::size_t got = src_.read(buf_.data() + end_, capacity_ - end_);
    if (got == 0) {
      eof_ = true;
      std::memset(buf_.data() + end_, 0, slack);
      break;
    }
    end_ += got;
    if (end_ - pos_ >= want) break;
  }
}

}  // namespace huff
