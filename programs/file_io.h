// SPDX-License-Identifier: MIT
// Files for the command line: the input read in large blocks, the output
// written to a temporary file and renamed into place only when complete, and
// standard output with a large buffer.
#pragma once

#include <sys/stat.h>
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

// Reads up to n bytes from a descriptor, fewer only at its end; interrupted
// reads are retried, errors throw io_error(name, errno).
std::size_t read_fd(int fd, std::uint8_t* buf, std::size_t n, const std::string& name);
// Writes all n bytes to a descriptor; interrupted writes are retried, a pipe
// without a reader ends the program by SIGPIPE, other errors throw
// io_error(name, errno).
void write_fd(int fd, const std::uint8_t* p, std::size_t n, const std::string& name);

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
  // What fstat said when it was opened: type, permission bits, times.
  const struct stat& status() const { return st_; }

 private:
  std::string path_;
  int fd_ = -1;
  bool regular_ = false;
  std::uint64_t size_ = 0;
  struct stat st_ {};
};

// The destination of a command. A regular file (or a name not yet taken) is
// written as a temporary file ".huff-XXXXXX" in the same folder, created
// readable by its owner only, and renamed over the name by commit(); until
// then an existing file of that name is untouched, and a failure, a
// destructor without commit() or a signal that ends the program removes the
// temporary file. A symbolic link is written through, to the file at the end
// of its chain, which is created there if it does not exist yet; a link
// whose target cannot be created (a missing folder, a loop) is an error and
// stays as it was. Anything else that exists (/dev/null, a FIFO, a terminal)
// is written directly and its mode never changed; a folder is refused.
//
// The finished file gets, at commit(), the permission bits of a replaced
// file or, for a new one, those the umask leaves of 0666 -- or those of a
// source given to keep_attributes(). A replaced file's owner and group are
// kept where the process may set them. Other hard links of a replaced file
// keep the old contents.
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
  // The finished file takes the permission bits (rwx for owner, group and
  // others; never set-user-ID, set-group-ID or sticky) of `source`, and with
  // `times` its access and modification times too. For a source that is
  // not a regular file (a pipe) this does nothing.
  void keep_attributes(const struct stat& source, bool times);
  void commit();

 private:
  void flush();
  void discard() noexcept;
  void apply_attributes() noexcept;

  std::string path_;    // as given, for messages
  std::string target_;  // the file replaced or created: path_ with links resolved
  std::string temp_;    // empty when writing directly
  int fd_ = -1;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t used_ = 0;
  // Given to the file at commit().
  mode_t mode_ = 0;
  bool replacing_ = false;
  uid_t owner_ = 0;
  gid_t group_ = 0;
  bool times_ = false;
  struct timespec atime_ {
  }, mtime_{};
};

// Standard output through a buffer that is set up on the first write; a
// piece as large as the buffer is written straight from where it lies, after
// what is buffered. When its reader has left (EPIPE) nothing more is written
// there, and the command goes on; another write error is kept for
// standard_output_error() and nothing more is written either.
class stdout_writer {
 public:
  stdout_writer();
  ~stdout_writer();
  stdout_writer(const stdout_writer&) = delete;
  stdout_writer& operator=(const stdout_writer&) = delete;
  void put(const char* s, std::size_t n);
  void put(const char* s);
  void flush();
  // What is written is thrown away: standard output is /dev/null, its
  // reader has left, or a write failed.
  bool discarded() const { return discarded_ || stopped_; }

 private:
  void send(const char* p, std::size_t n);

  // From malloc: where there is no memory for it, what is put goes
  // straight out instead, without an exception to report.
  struct free_deleter {
    void operator()(char* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<char[], free_deleter> buf_;
  std::size_t used_ = 0;
  bool discarded_ = false;  // /dev/null
  bool stopped_ = false;    // gone away or failed: nothing more is written
};

// The first error in writing to standard output other than its reader
// leaving (EPIPE), 0 if none: once the command's work is done, it is
// reported and the command fails.
int standard_output_error();

// Standard input, output or error that the program was started without
// (closed) are opened on /dev/null, so that no file the program opens takes
// their place; a closed standard output counts as a failed write (EBADF).
void open_standard_streams();

// The name at the start of the program's own messages; "huff" by default.
void set_program_name(const char* name);
const char* get_program_name();
// Standard error: "<program>: <what>: <system message for err>".
void print_error(const std::string& what, int err);
// Standard error: "<program>: <line>".
void print_line(const std::string& line);
// Standard error: "<prefix>: <system message for err>", for a message with a
// fixed prefix of its own in place of the program's name.
void print_error_as(const std::string& prefix, int err);
// Standard error: a line as it stands.
void print_plain(const std::string& line);

}  // namespace huffcli
