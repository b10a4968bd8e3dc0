// SPDX-License-Identifier: MIT
// The window the decompressor reads an archive through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "huff/stream.h"

namespace huff {

// A window on a source. Bytes before `pos` may be dropped when the window
// moves on; at the end of the source the window is followed by `slack` zero
// bytes, so that readers may look a little past the end without a check.
//
// A memory_source of at least lend_min bytes is read where it is: the
// window is its bytes, but for the last `slack` of them, until a fill()
// asks for more than that holds; from then on the window is a copy, as for
// any source. Every read then stays within the source's bytes: the bytes a
// reader may look at past the window's end are the source's last ones, and
// the zeros come only with the copy, at the source's end.
class input_buffer {
 public:
  static constexpr std::size_t slack = 128;

  input_buffer(source& src, std::size_t capacity);

  // Makes at least `want` (<= capacity / 2) bytes available from pos, fewer
  // only at the end of the source. Reads up to the capacity, or with
  // `just_enough` no more than it needs (for a caller that reads the rest
  // with top_up()).
  void fill(std::size_t want, bool just_enough = false);

  // Reads up to n more bytes after end when there is room, moving nothing:
  // another thread may be reading the bytes before end meanwhile.
  void top_up(std::size_t n);

  const std::uint8_t* data() const { return data_; }
  std::size_t available() const { return end_ - pos_; }
  // Offset in the source of data()[0].
  std::uint64_t base() const { return base_; }
  // The next unread byte, from data(); its offset in the source.
  std::size_t pos() const { return pos_; }
  std::uint64_t offset() const { return base_ + pos_; }
  // The bytes from data() read so far: data()[pos() .. end()) are there.
  std::size_t end() const { return end_; }
  // Moves the next unread byte to data()[pos], at most end().
  void seek(std::size_t pos) { pos_ = pos; }
  void skip() { ++pos_; }

 private:
  std::size_t pos_ = 0;  // next unread byte
  std::size_t end_ = 0;  // end of the bytes read

  // Reads up to n bytes after end; false at the end of the source.
  bool read_some(std::size_t n);
  // From the source's memory to a copy in buf_.
  void stop_lending();

  source& src_;
  std::unique_ptr<std::uint8_t[]> buf_;  // not cleared: only bytes read are used
  std::size_t capacity_;
  std::uint64_t base_ = 0;
  bool eof_ = false;
  const std::uint8_t* data_;         // buf_, or the lender's bytes
  memory_source* lender_ = nullptr;  // while its bytes are the window
};

// Sources in memory of at least this many bytes are read where they are:
// any that holds more than the slack kept back. A small one soon asks for
// more than its window holds and is copied; it is lent all the same, so
// that the lent window is used, and checked, on every size.
inline constexpr std::size_t lend_min = 2 * input_buffer::slack;

}  // namespace huff
