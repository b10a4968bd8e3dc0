// SPDX-License-Identifier: MIT
// Standard output, written through one buffer for both programs: huff's
// progress lines, and huffz's archives, restored files and listings.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "fd_io.h"

namespace huffcli {

// Standard output through a buffer that is set up on the first write; a
// piece as large as the buffer is written straight from where it lies, after
// what is buffered.
//
// When its reader has left (EPIPE), lines that report progress stop and the
// command goes on; data (`failures::thrown`) ends the program by SIGPIPE,
// as it would without a handler. Any other failed write, and a standard
// output the program was started without, stops the writes: lines keep the
// error for standard_output_error(), reported once the command's work is
// done; data throws io_error("stdout", err) from the write and from every
// later one, so that each file that needs standard output fails.
class stdout_writer final : public sink {
 public:
  enum class failures { kept, thrown };
  explicit stdout_writer(failures f = failures::kept);
  // Lines that go to standard error in its place (huff, when its data goes
  // to standard output): the same rules, but a failure is not kept for
  // standard_output_error().
  struct to_stderr_t {};
  static constexpr to_stderr_t to_stderr{};
  explicit stdout_writer(to_stderr_t);
  ~stdout_writer() override;
  stdout_writer(const stdout_writer&) = delete;
  stdout_writer& operator=(const stdout_writer&) = delete;

  void write(const std::uint8_t* p, std::size_t n) override;
  void write_pieces(const piece* pieces, std::size_t count) override;
  void put(const char* s, std::size_t n) { write(reinterpret_cast<const std::uint8_t*>(s), n); }
  void put(std::string_view s) { put(s.data(), s.size()); }
  void flush();
  // What is written is thrown away: standard output is /dev/null, its
  // reader has left, or a write failed.
  bool discarded() const { return discarded_ || error_ != 0; }
  // Writes to standard error in place of standard output.
  bool on_stderr() const { return fd_ != 1; }
  // A write failed, or standard output was closed: the error, else 0.
  int error() const { return error_; }

 private:
  void send(std::span<const piece> pieces);
  void look_at_descriptor();

  // From malloc: where there is no memory for it, what is put goes
  // straight out instead, without an exception to report.
  struct free_deleter {
    void operator()(std::uint8_t* p) const noexcept { std::free(p); }
  };
  std::unique_ptr<std::uint8_t[], free_deleter> buf_;
  std::size_t used_ = 0;
  int fd_ = 1;  // standard output, or standard error in its place
  failures failures_;
  bool discarded_ = false;  // /dev/null
  int error_ = 0;           // gone away or failed: nothing more is written
};

// The first error in writing lines to standard output other than its
// reader leaving (EPIPE), 0 if none: once the command's work is done, it is
// reported and the command fails.
int standard_output_error();

// At start-up: standard output was closed, and is now /dev/null. Writing to
// it is an error (EBADF).
void standard_output_was_closed();

}  // namespace huffcli
