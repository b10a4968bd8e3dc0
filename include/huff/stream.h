// SPDX-License-Identifier: MIT
// Byte sources and sinks the codec reads and writes through, and ready-made
// ones for memory and files. The codec calls them on the caller's thread
// only, never on a thread of its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#if __cplusplus >= 202002L
#include <span>
#endif

#include "huff/export.h"

namespace huff {

// Bytes in memory: n of them from p.
struct piece {
  const std::uint8_t* p;
  std::size_t n;
};

inline std::size_t total_size(const piece* pieces, std::size_t count) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < count; ++i) n += pieces[i].n;
  return n;
}

class HUFF_API source {
 public:
  virtual ~source() = default;
  // Reads up to n bytes into buf; returns how many, 0 only at the end.
  // Errors are thrown.
  virtual std::size_t read(std::uint8_t* buf, std::size_t n) = 0;
};

class HUFF_API sink {
 public:
  virtual ~sink() = default;
  // Writes all n bytes, or throws.
  virtual void write(const std::uint8_t* p, std::size_t n) = 0;
  // The pieces' bytes in order, as one write: by default a write() each.
  virtual void write_pieces(const piece* pieces, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) write(pieces[i].p, pieces[i].n);
  }
};

// n bytes at p, read from the start.
class HUFF_API memory_source final : public source {
 public:
  memory_source(const std::uint8_t* p, std::size_t n) : p_(p), n_(n) {}
#if __cplusplus >= 202002L
  explicit memory_source(std::span<const std::uint8_t> data) : p_(data.data()), n_(data.size()) {}
#endif
  std::size_t read(std::uint8_t* buf, std::size_t n) override;
  // The bytes not read yet, lent where they are: a reader may read them
  // there instead of copying them out with read(), and then pass over those
  // it took with skip(). The codec reads an archive in memory this way.
  piece unread() const { return {p_ + pos_, n_ - pos_}; }
  void skip(std::size_t n) { pos_ += n < n_ - pos_ ? n : n_ - pos_; }

 private:
  const std::uint8_t* p_;
  std::size_t n_;
  std::size_t pos_ = 0;
};

// Appends to `bytes`.
class HUFF_API vector_sink final : public sink {
 public:
  void write(const std::uint8_t* p, std::size_t n) override { bytes.insert(bytes.end(), p, p + n); }
  std::vector<std::uint8_t> bytes;
};

// A C stream opened for reading in binary mode: one the caller opened (and
// closes), or a file opened by name and closed with the source. Read errors
// throw std::system_error.
class HUFF_API file_source final : public source {
 public:
  explicit file_source(std::FILE* f) : f_(f) {}
  explicit file_source(const std::string& path);  // throws std::system_error
  ~file_source() override;
  file_source(const file_source&) = delete;
  file_source& operator=(const file_source&) = delete;
  std::size_t read(std::uint8_t* buf, std::size_t n) override;

 private:
  std::FILE* f_;
  bool own_ = false;
};

// A C stream opened for writing in binary mode, as file_source. close()
// flushes and reports what the destructor cannot.
class HUFF_API file_sink final : public sink {
 public:
  explicit file_sink(std::FILE* f) : f_(f) {}
  explicit file_sink(const std::string& path);  // created or truncated; throws std::system_error
  ~file_sink() override;
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;
  void write(const std::uint8_t* p, std::size_t n) override;
  void close();  // throws std::system_error

 private:
  std::FILE* f_;
  bool own_ = false;
};

}  // namespace huff
