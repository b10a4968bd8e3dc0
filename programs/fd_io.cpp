// SPDX-License-Identifier: MIT
#include "fd_io.h"

#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "signals.h"

namespace huffcli {

io_error::io_error(const std::string& path, int e) : std::runtime_error(path + ": " + std::strerror(e)), err(e) {}

int write_all(int fd, std::span<const piece> pieces) noexcept {
  constexpr std::size_t max_iov = 64;
  iovec iov[max_iov];
  std::size_t first = 0;  // pieces before this one are written
  std::size_t done = 0;   // bytes of pieces[first] written
  while (first < pieces.size()) {
    if (pieces[first].n == done) {  // empty pieces
      ++first;
      done = 0;
      continue;
    }
    std::size_t count = 0;
    for (std::size_t i = first; i < pieces.size() && count < max_iov; ++i, ++count) {
      const std::size_t skip = i == first ? done : 0;
      iov[count].iov_base = const_cast<std::uint8_t*>(pieces[i].p + skip);
      iov[count].iov_len = pieces[i].n - skip;
    }
    // One piece by write(), the call a reader of system call traces looks for.
    const ssize_t w = count == 1 ? ::write(fd, iov[0].iov_base, iov[0].iov_len) : ::writev(fd, iov, static_cast<int>(count));
    if (w < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    auto left = static_cast<std::size_t>(w);
    while (first < pieces.size() && left >= pieces[first].n - done) {
      left -= pieces[first].n - done;
      done = 0;
      ++first;
    }
    done += left;
  }
  return 0;
}

void write_fd(int fd, std::span<const piece> pieces, const std::string& name) {
  const int err = write_all(fd, pieces);
  if (err == 0) return;
  // A destination that is a pipe whose reader has left ends the program by
  // SIGPIPE, as it would without a handler.
  if (err == EPIPE) signals::end_by_broken_pipe();
  throw io_error(name, err);
}

void write_fd(int fd, const std::uint8_t* p, std::size_t n, const std::string& name) {
  const piece all{p, n};
  write_fd(fd, {&all, 1}, name);
}

std::size_t read_fd(int fd, std::uint8_t* buf, std::size_t n, const std::string& name) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw io_error(name, errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

}  // namespace huffcli
