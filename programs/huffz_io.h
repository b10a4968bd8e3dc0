// SPDX-License-Identifier: MIT
// What huffz reads and writes besides named files: standard input and
// output as a source and a sink that report their errors, and an input that
// can be read only once kept for the compressor's second pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "huff/stream.h"

namespace huffcli {

using huff::piece;
using huff::sink;
using huff::source;

// Reads a descriptor it does not own; errors throw io_error(name, errno).
class fd_source final : public source {
 public:
  fd_source(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
  std::size_t read(std::uint8_t* buf, std::size_t n) override;

 private:
  int fd_;
  std::string name_;
};

// Standard output through a buffer. Unlike the progress lines' writer it
// reports a failed write: io_error("stdout", errno).
class stdout_sink final : public sink {
 public:
  stdout_sink();
  ~stdout_sink() override;
  stdout_sink(const stdout_sink&) = delete;
  stdout_sink& operator=(const stdout_sink&) = delete;
  void write(const std::uint8_t* p, std::size_t n) override;
  void flush();

 private:
  std::vector<std::uint8_t> buf_;
  std::size_t used_ = 0;
};

// Standard error: the line as it stands and a line break. Errors are
// ignored: there is nowhere left to report them.
void stderr_line(const std::string& line);

// Throws everything away.
class null_sink final : public sink {
 public:
  void write(const std::uint8_t*, std::size_t) override {}
};

// An input read once, from its start to its end, and kept to be read again:
// in memory up to `memory_limit` bytes, beyond that in an unnamed temporary
// file (in $TMPDIR, else /tmp) that disappears with the object, or with the
// program however it ends. Every block read the first time is passed to
// `each` as well, so the first reading can do the work of a first pass.
class spooled_input final : public source {
 public:
  using block_fn = std::function<void(const std::uint8_t*, std::size_t)>;
  static constexpr std::size_t default_memory_limit = std::size_t{16} << 20;

  spooled_input(source& in, const block_fn& each, std::size_t memory_limit = default_memory_limit);
  ~spooled_input() override;
  spooled_input(const spooled_input&) = delete;
  spooled_input& operator=(const spooled_input&) = delete;

  // The bytes kept, from the first; rewind() starts over.
  std::size_t read(std::uint8_t* buf, std::size_t n) override;
  void rewind();
  std::uint64_t size() const { return size_; }

 private:
  void spill();

  std::vector<std::uint8_t> memory_;
  int fd_ = -1;             // the temporary file, once the input outgrew memory
  std::string temp_place_;  // its folder, for messages
  std::uint64_t size_ = 0;
  std::size_t pos_ = 0;  // read position in memory_
};

}  // namespace huffcli
