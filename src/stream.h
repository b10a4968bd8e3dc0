// Byte sources and sinks the codec reads and writes through, and the buffer
// the decompressor reads its archive with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace huff {

// Bytes in memory: n of them from p.
struct piece {
  const std::uint8_t* p;
  std::size_t n;
};

inline std::size_t total_size(std::span<const piece> pieces) {
  std::size_t n = 0;
  for (const piece& q : pieces) n += q.n;
  return n;
}

class source {
 public:
  virtual ~source() = default;
  // Reads up to n bytes into buf; returns how many, 0 only at the end.
  virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
};

class sink {
 public:
  virtual ~sink() = default;
  virtual void write(const std::uint8_t* p, std::size_t n) = 0;
  // The pieces' bytes in order, as one write: by default a write() each.
  virtual void write_pieces(std::span<const piece> pieces) {
    for (const piece& q : pieces) write(q.p, q.n);
  }
};

class memory_source final : public source {
 public:
  explicit memory_source(std::span<const std::uint8_t> data) : data_(data) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override;

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

class vector_sink final : public sink {
 public:
  void write(const std::uint8_t* p, std::size_t n) override { bytes.insert(bytes.end(), p, p + n); }
  std::vector<std::uint8_t> bytes;
};

// A window on a source. Bytes before `pos` may be dropped when the window
// moves on; at the end of the source the window is followed by `slack` zero
// bytes, so that readers may look a little past the end without a check.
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

  const std::uint8_t* data() const { return buf_.get(); }
  std::size_t available() const { return end_ - pos_; }
  bool at_end() const { return eof_; }
  // Offset in the source of data()[0].
  std::uint64_t base() const { return base_; }

  std::size_t pos_ = 0;  // next unread byte
  std::size_t end_ = 0;  // end of the bytes read

 private:
  // Reads up to n bytes after end; false at the end of the source.
  bool read_some(std::size_t n);

  source& src_;
  std::unique_ptr<std::uint8_t[]> buf_;  // not cleared: only bytes read are used
  std::size_t capacity_;
  std::uint64_t base_ = 0;
  bool eof_ = false;
};

}  // namespace huff
