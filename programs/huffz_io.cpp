// SPDX-License-Identifier: MIT
#include "huffz_io.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "file_io.h"
#include "signals.h"

namespace huffcli {

namespace {

constexpr std::size_t block = 1 << 18;
constexpr std::size_t out_buffer = 1 << 20;

// A temporary file with no name, in `dir`: nothing is left of it however
// the program ends.
int unnamed_temp_file(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/huffz-XXXXXX";
  const int tmp = mkostemp(name.data(), O_CLOEXEC);
  if (tmp < 0) throw io_error(dir, errno);
  ::unlink(name.c_str());
  return tmp;
}

}  // namespace

void stderr_line(const std::string& line) {
  const std::string s = line + "\n";
  try {
    write_fd(STDERR_FILENO, reinterpret_cast<const std::uint8_t*>(s.data()), s.size(), "stderr");
  } catch (const io_error&) {
  }
}

std::size_t fd_source::read(std::uint8_t* buf, std::size_t n) { return read_fd(fd_, buf, n, name_); }

stdout_sink::stdout_sink() : buf_(out_buffer) {}

stdout_sink::~stdout_sink() {
  try {
    flush();
  } catch (...) {
    // Reported by the flush() that ends a successful write; here the write
    // has failed already.
  }
}

void stdout_sink::flush() {
  const std::size_t n = used_;
  used_ = 0;
  write_fd(STDOUT_FILENO, buf_.data(), n, "stdout");
}

void stdout_sink::write(const std::uint8_t* p, std::size_t n) {
  if (used_ + n > buf_.size()) flush();
  if (n >= buf_.size()) {
    write_fd(STDOUT_FILENO, p, n, "stdout");
    return;
  }
  std::memcpy(buf_.data() + used_, p, n);
  used_ += n;
}

spooled_input::spooled_input(source& in, const block_fn& each, std::size_t memory_limit) {
  std::vector<std::uint8_t> buf(block);
  for (std::size_t n; (n = in.read(buf.data(), buf.size())) > 0;) {
    each(buf.data(), n);
    size_ += n;
    if (fd_ < 0 && memory_.size() + n > memory_limit) spill();
    if (fd_ >= 0) {
      write_fd(fd_, buf.data(), n, temp_place_.c_str());
    } else {
      memory_.insert(memory_.end(), buf.data(), buf.data() + n);
    }
  }
  rewind();
}

spooled_input::~spooled_input() {
  if (fd_ >= 0) ::close(fd_);
}

void spooled_input::spill() {
  const char* dir = std::getenv("TMPDIR");
  temp_place_ = dir != nullptr && *dir != '\0' ? dir : "/tmp";
  fd_ = unnamed_temp_file(temp_place_);
  try {
    write_fd(fd_, memory_.data(), memory_.size(), temp_place_.c_str());
  } catch (...) {
    ::close(fd_);
    fd_ = -1;
    throw;
  }
  memory_.clear();
  memory_.shrink_to_fit();
}

void spooled_input::rewind() {
  pos_ = 0;
  if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) != 0) throw io_error(temp_place_, errno);
}

std::size_t spooled_input::read(std::uint8_t* buf, std::size_t n) {
  if (fd_ >= 0) return read_fd(fd_, buf, n, temp_place_);
  const std::size_t m = std::min(n, memory_.size() - pos_);
  std::memcpy(buf, memory_.data() + pos_, m);
  pos_ += m;
  return m;
}

}  // namespace huffcli
