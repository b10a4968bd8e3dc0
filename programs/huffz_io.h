// SPDX-License-Identifier: MIT
// What huffz reads and writes besides files: a sink that throws everything
// away, and an input that can be read only once kept for the compressor's
// second pass.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fd_io.h"

namespace huffcli {

// The call that makes the unnamed temporary file: open(2) with O_TMPFILE,
// which some file systems refuse (vfat, some NFS and FUSE); a name made
// and removed at once is then the way. A test sets its own here to refuse
// O_TMPFILE, or to see when the file is made.
using open_function = int (*)(const char* path, int flags, mode_t mode);
extern open_function temp_file_open;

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
// The file stops growing before its file system would keep less than
// `free_percent` of its size free: an endless input does not fill it.
// Where that file cannot be made or written, or would take that room, the
// error (std::runtime_error) says that the input needed temporary room, how
// much was written and where, and nothing is left of the file.
class spooled_input final : public source {
 public:
  using block_fn = std::function<void(const std::uint8_t*, std::size_t)>;
  static constexpr std::size_t default_memory_limit = std::size_t{16} << 20;
  // The share of the temporary file system left free, in percent.
  static constexpr unsigned default_free_percent = 5;

  spooled_input(source& in, const block_fn& each, std::size_t memory_limit = default_memory_limit,
                unsigned free_percent = default_free_percent);
  ~spooled_input() override;
  spooled_input(const spooled_input&) = delete;
  spooled_input& operator=(const spooled_input&) = delete;

  // The bytes kept, from the first; rewind() starts over.
  std::size_t read(std::uint8_t* buf, std::size_t n) override;
  void rewind();
  std::uint64_t size() const { return size_; }

 private:
  void spill();
  void put_aside(const std::uint8_t* p, std::size_t n);
  [[noreturn]] void no_room(const std::string& why);
  [[noreturn]] void no_room(int err);

  std::vector<std::uint8_t> memory_;
  int fd_ = -1;             // the temporary file, once the input outgrew memory
  std::string temp_place_;  // its folder, for messages
  unsigned free_percent_;
  std::uint64_t size_ = 0;
  std::size_t pos_ = 0;  // read position in memory_
};

}  // namespace huffcli
