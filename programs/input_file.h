// SPDX-License-Identifier: MIT
// The programs' inputs: a named file, or a descriptor they were given
// (standard input), read in large blocks.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "fd_io.h"

namespace huffcli {

class input_file final : public source {
 public:
  // Opens path for reading; a folder is refused (EISDIR).
  explicit input_file(const std::string& path);
  // Reads a descriptor it does not own, named `name` in messages, from
  // where it stands: a regular file from there to its end.
  input_file(int fd, const std::string& name);
  ~input_file() override;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  std::size_t read(std::uint8_t* buf, std::size_t n) override;
  // Starts over from the first byte (regular files only).
  void rewind();
  bool regular() const { return regular_; }
  // The bytes to read in a regular file when it was opened, else 0.
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }
  // What fstat said when it was opened: type, owner, permission bits, times.
  const struct stat& status() const { return st_; }

 private:
  void check_type();

  std::string path_;
  int fd_ = -1;
  bool owned_ = true;
  bool regular_ = false;
  off_t start_ = 0;
  std::uint64_t size_ = 0;
  struct stat st_ {};
};

}  // namespace huffcli
