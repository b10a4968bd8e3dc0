// SPDX-License-Identifier: MIT
#include "huffz_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

namespace huffcli {

namespace {

constexpr std::size_t block = 1 << 18;

int open_file(const char* path, int flags, mode_t mode) { return ::open(path, flags, mode); }

// A temporary file with no name, in `dir`: nothing is left of it however
// the program ends; -1 with errno set when it cannot be made.
int unnamed_temp_file(const std::string& dir) {
#ifdef O_TMPFILE
  const int fd = temp_file_open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return fd;
#endif
  std::string name = dir + "/huffz-XXXXXX";
  const int tmp = mkostemp(name.data(), O_CLOEXEC);
  if (tmp >= 0) ::unlink(name.c_str());
  return tmp;
}

}  // namespace

open_function temp_file_open = open_file;

spooled_input::spooled_input(source& in, const block_fn& each, std::size_t memory_limit, unsigned free_percent)
    : free_percent_(free_percent) {
  std::vector<std::uint8_t> buf(block);
  for (std::size_t n; (n = in.read(buf.data(), buf.size())) > 0;) {
    each(buf.data(), n);
    size_ += n;
    if (fd_ < 0 && memory_.size() + n > memory_limit) {
      std::vector<std::uint8_t> kept;
      kept.swap(memory_);
      spill();
      put_aside(kept.data(), kept.size());
    }
    if (fd_ >= 0) {
      put_aside(buf.data(), n);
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
  if (fd_ < 0) no_room(errno);
}

void spooled_input::put_aside(const std::uint8_t* p, std::size_t n) {
  // A block at a time, each checked against the room the file system would
  // have left after it, as an unprivileged process may use it: the blocks
  // kept for root stay free too.
  for (std::size_t done = 0; done < n;) {
    const std::size_t m = std::min(block, n - done);
    struct statvfs fs {};
    if (fstatvfs(fd_, &fs) == 0 && fs.f_frsize > 0 && fs.f_blocks > 0) {
      const std::uint64_t size = std::uint64_t{fs.f_blocks} * fs.f_frsize;
      const std::uint64_t avail = std::uint64_t{fs.f_bavail} * fs.f_frsize;
      if (avail < size / 100 * free_percent_ + m)
        no_room("its file system would keep less than " + std::to_string(free_percent_) + "% of its size free");
    }
    const piece part{p + done, m};
    const int err = write_all(fd_, {&part, 1});
    if (err != 0) no_room(err);
    done += m;
  }
}

void spooled_input::no_room(const std::string& why) {
  // What a write cut short put there counts too.
  struct stat st {};
  const std::uint64_t written = fd_ >= 0 && fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  // Thrown from the constructor: the destructor does not run, and the room
  // is given back here.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  throw std::runtime_error("needed temporary room in " + temp_place_ + " (it is read twice); " +
                           std::to_string(written) + " bytes written there: " + why);
}

void spooled_input::no_room(int err) { no_room(std::string(std::strerror(err))); }

void spooled_input::rewind() {
  pos_ = 0;
  if (fd_ >= 0 && ::lseek(fd_, 0, SEEK_SET) != 0) throw io_error(temp_place_, errno);
}

std::size_t spooled_input::read(std::uint8_t* buf, std::size_t n) {
  if (fd_ >= 0) return read_fd(fd_, buf, n, temp_place_);
  const std::size_t m = std::min(n, memory_.size() - pos_);
  // Nothing kept (an empty pipe): memory_ may hold no memory at all.
  if (m > 0) std::memcpy(buf, memory_.data() + pos_, m);
  pos_ += m;
  return m;
}

}  // namespace huffcli
