// SPDX-License-Identifier: MIT
#include "input_buffer.h"

#include <algorithm>
#include <cstring>

#include "code_types.h"

namespace huff {

input_buffer::input_buffer(source& src, std::size_t capacity)
    : src_(src), buf_(uninitialized_array<std::uint8_t>(capacity + slack)), capacity_(capacity), data_(buf_.get()) {
  auto* m = dynamic_cast<memory_source*>(&src);
  if (m == nullptr || m->unread().n < lend_min) return;
  lender_ = m;
  data_ = m->unread().p;
  end_ = m->unread().n - slack;
}

void input_buffer::stop_lending() {
  // The bytes from pos on, and a few before it, go to the front of buf_
  // (fewer than capacity / 2 + 16: fill() asked for more); the source is
  // read on from the end of what was copied.
  const std::size_t keep = std::min<std::size_t>(pos_, 16);
  const std::size_t from = pos_ - keep;
  const std::size_t copied = from < end_ ? end_ - from : 0;
  if (copied > 0) std::memcpy(buf_.get(), data_ + from, copied);
  lender_->skip(from + copied);
  lender_ = nullptr;
  data_ = buf_.get();
  base_ += from;
  pos_ -= from;
  end_ = copied;
}

void input_buffer::fill(std::size_t want, bool just_enough) {
  if (lender_ != nullptr) {
    if (pos_ <= end_ && end_ - pos_ >= want) return;
    stop_lending();
  }
  if (end_ - pos_ >= want || eof_) return;
  // Keep a few bytes before pos: the bit reader may still need the byte its
  // last bits came from.
  const std::size_t keep = std::min<std::size_t>(pos_, 16);
  const std::size_t from = pos_ - keep;
  if (from > 0) {
    std::memmove(buf_.get(), buf_.get() + from, end_ - from);
    base_ += from;
    pos_ -= from;
    end_ -= from;
  }
  while (end_ < capacity_) {
    const std::size_t room = capacity_ - end_;
    if (!read_some(just_enough ? std::min(room, want - (end_ - pos_)) : room)) break;
    if (end_ - pos_ >= want) break;
  }
}

void input_buffer::top_up(std::size_t n) {
  if (lender_ == nullptr && !eof_ && end_ < capacity_) read_some(std::min(n, capacity_ - end_));
}

bool input_buffer::read_some(std::size_t n) {
  const std::size_t got = src_.read(buf_.get() + end_, n);
  if (got == 0) {
    eof_ = true;
    std::memset(buf_.get() + end_, 0, slack);
    return false;
  }
  end_ += got;
  return true;
}

}  // namespace huff
