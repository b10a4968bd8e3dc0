// SPDX-License-Identifier: MIT
#include "input_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace huffcli {

input_file::input_file(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw io_error(path, errno);
  try {
    check_type();
  } catch (...) {
    ::close(fd_);
    // The destructor does not run when a constructor throws, so the descriptor is closed here
    // before the error goes on.
    throw;
  }
}

input_file::input_file(int fd, const std::string& name) : path_(name), fd_(fd), owned_(false) { check_type(); }

void input_file::check_type() {
  if (fstat(fd_, &st_) != 0) throw io_error(path_, errno);
  if (S_ISDIR(st_.st_mode)) throw io_error(path_, EISDIR);
  regular_ = S_ISREG(st_.st_mode);
  if (!regular_) return;
  // A descriptor given may stand anywhere in its file; one that cannot seek
  // is read once, as a pipe is.
  start_ = owned_ ? 0 : lseek(fd_, 0, SEEK_CUR);
  if (start_ < 0) {
    regular_ = false;
    return;
  }
  // Bytes from the start offset to the end, as fstat saw them: a size of 1000 read from offset 300
  // gives 700; an offset past the end gives 0.
  size_ = st_.st_size > start_ ? static_cast<std::uint64_t>(st_.st_size - start_) : 0;
#ifdef POSIX_FADV_SEQUENTIAL
  posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

input_file::~input_file() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(std::uint8_t* buf, std::size_t n) { return read_fd(fd_, buf, n, path_); }

void input_file::rewind() {
  // Back to start_, not offset 0, so a given descriptor restarts where it stood when it was
  // wrapped.
  if (lseek(fd_, start_, SEEK_SET) != start_) throw io_error(path_, errno);
}

}  // namespace huffcli
