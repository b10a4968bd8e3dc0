// SPDX-License-Identifier: MIT
// Reading and writing descriptors: the one write loop of the programs, and
// the error that names the file a system call failed on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "huff/stream.h"

namespace huffcli {

using huff::piece;
using huff::sink;
using huff::source;

// A failed system call on a path: what() is "<path>: <system message>".
class io_error : public std::runtime_error {
 public:
  io_error(const std::string& path, int err);
  int err;
};

// Writes the pieces' bytes in order, in as few calls as the system allows;
// interrupted writes are retried. Returns 0, or the errno of the write that
// failed. Allocates nothing, so it serves messages when memory runs out.
int write_all(int fd, std::span<const piece> pieces) noexcept;

// Writes all n bytes to a descriptor; a pipe without a reader ends the
// program by SIGPIPE (signals::end_by_broken_pipe), other errors throw
// io_error(name, errno).
void write_fd(int fd, const std::uint8_t* p, std::size_t n, const std::string& name);
void write_fd(int fd, std::span<const piece> pieces, const std::string& name);

// Reads up to n bytes from a descriptor, fewer only at its end; interrupted
// reads are retried, errors throw io_error(name, errno).
std::size_t read_fd(int fd, std::uint8_t* buf, std::size_t n, const std::string& name);

}  // namespace huffcli
