// SPDX-License-Identifier: MIT
#include "standard_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signals.h"

namespace huffcli {

namespace {

// The buffer; writes of this size or more go straight out.
constexpr std::size_t buffer_size = 1 << 16;

int lines_error = 0;  // the first failed write of lines
bool was_closed = false;

}  // namespace

stdout_writer::stdout_writer(failures f) : failures_(f) {
  if (was_closed) {
    error_ = EBADF;
    return;
  }
  look_at_descriptor();
}

stdout_writer::stdout_writer(to_stderr_t) : fd_(STDERR_FILENO), failures_(failures::kept) { look_at_descriptor(); }

void stdout_writer::look_at_descriptor() {
  struct stat out {
  }, null{};
  const bool known = fstat(fd_, &out) == 0;
  discarded_ = known && ::stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
#ifdef F_SETPIPE_SZ
  // A larger pipe: the reader is woken less often and each write moves
  // more. The system caps the size (fs.pipe-max-size, and a budget per
  // user), so smaller sizes are tried in turn; the default stays if none
  // is allowed.
  if (known && S_ISFIFO(out.st_mode) && fd_ == STDOUT_FILENO) {
    const int now = fcntl(fd_, F_GETPIPE_SZ);
    for (int size = 1 << 20; size > now; size /= 2)
      if (fcntl(fd_, F_SETPIPE_SZ, size) >= 0) break;
  }
#endif
}

stdout_writer::~stdout_writer() {
  try {
    flush();
  } catch (const io_error&) {
    // Reported by the flush() that ends a successful command; here the
    // command has failed already.
  }
}

void stdout_writer::send(std::span<const piece> pieces) {
  if (error_ == 0) {
    const int err = write_all(fd_, pieces);
    if (err == 0) return;
    if (err == EPIPE && failures_ == failures::thrown) signals::end_by_broken_pipe();
    error_ = err;
    // Its reader has left: the lines are not wanted any more.
    if (failures_ == failures::kept && err != EPIPE && lines_error == 0 && fd_ == STDOUT_FILENO) lines_error = err;
  }
  if (failures_ == failures::thrown) throw io_error("stdout", error_);
}

void stdout_writer::flush() {
  const piece all{buf_.get(), used_};
  used_ = 0;
  if (all.n > 0) send({&all, 1});
}

void stdout_writer::write(const std::uint8_t* p, std::size_t n) {
  const piece one{p, n};
  write_pieces(&one, 1);
}

void stdout_writer::write_pieces(const piece* pieces, std::size_t count) {
  const std::size_t n = total_size(pieces, count);
  if (used_ + n > buffer_size) flush();
  // Not cleared: only what is put is ever written.
  if (n < buffer_size && !buf_) buf_.reset(static_cast<std::uint8_t*>(std::malloc(buffer_size)));
  if (n >= buffer_size || !buf_) {
    send({pieces, count});
    return;
  }
  for (const piece& q : std::span(pieces, count)) {
    if (q.n > 0) std::memcpy(buf_.get() + used_, q.p, q.n);
    used_ += q.n;
  }
}

int standard_output_error() { return lines_error; }

void standard_output_was_closed() {
  was_closed = true;
  lines_error = EBADF;
}

}  // namespace huffcli
