// SPDX-License-Identifier: MIT
// Files for the command line: the input read in large blocks, the output
// written to a temporary file and renamed into place only when complete, and
// standard output with a large buffer.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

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

class input_file final : public source {
 public:
  // Opens path for reading; a folder is refused (EISDIR).
  explicit input_file(const std::string& path);
  ~input_file() override;
  input_file(const input_file&) = delete;
  input_file& operator=(const input_file&) = delete;

  std::size_t read(std::uint8_t* buf, std::size_t n) override;
  // Starts over from the first byte (regular files only).
  void rewind();
  bool regular() const { return regular_; }
  // The file's size when it was opened (a regular file), else 0.
  std::uint64_t size() const { return size_; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
};

// The destination of a command. A regular file (or a name not yet taken) is
// written as a temporary file in the same folder and renamed over the name
// by commit(); until then an existing file of that name is untouched, and a
// failure, a destructor without commit() or a signal that ends the program
// (SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGABRT, and faults nothing
// else handles) removes the temporary file; signals the program was started
// with ignored stay ignored. Anything else that exists (/dev/null, a FIFO, a
// terminal) is written directly; a folder is refused.
class output_file final : public sink {
 public:
  explicit output_file(const std::string& path);
  ~output_file() override;
  output_file(const output_file&) = delete;
  output_file& operator=(const output_file&) = delete;

  void write(const std::uint8_t* p, std::size_t n) override;
  void write_pieces(const piece* pieces, std::size_t count) override;
  // Has the file system set aside room for a file of `bytes` bytes, where it
  // can: writes into room already allocated are cheaper, and so is removing
  // the file once it is replaced. Only for a temporary file, and never more
  // than it will hold on success: room past its end would stay allocated. A
  // refusal changes nothing; a write then fails as it would have.
  void preallocate(std::uint64_t bytes) noexcept;
  void commit();

 private:
  void flush();
  void discard() noexcept;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced: path_ with a link resolved
  std::string temp_;    // empty when writing directly
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
};

// Standard output through a buffer that is set up on the first write; a
// piece as large as the buffer is written straight from where it lies, after
// what is buffered. Write errors are ignored, as they are for any progress
// output.
class stdout_writer {
 public:
  stdout_writer();
  ~stdout_writer();
  stdout_writer(const stdout_writer&) = delete;
  stdout_writer& operator=(const stdout_writer&) = delete;
  void put(const char* s, std::size_t n);
  void put(const char* s);
  void flush();
  // Standard output is /dev/null: what is written there is thrown away.
  bool discarded() const { return discarded_; }

 private:
  void send(const char* p, std::size_t n);

  // From malloc: where there is no memory for it, what is put goes
  // straight out instead, without an exception to report.
  struct free_deleter {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char[], free_deleter> buf_;
  std::size_t used_ = 0;
  bool discarded_ = false;
};

// Standard error: "<prefix>: <system message for err>" and a line break.
void print_error(const std::string& prefix, int err);
// Standard error: a line as it stands.
void print_line(const std::string& line);

}  // namespace huffcli
