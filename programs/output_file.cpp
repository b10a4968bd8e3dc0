// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>
#include <span>

#include "messages.h"
#include "signals.h"

namespace huffcli {

namespace {

constexpr std::size_t out_buffer = 1 << 20;
// Writes of this size or more go straight to the output, not through its
// buffer.
constexpr std::size_t write_through = 1 << 16;
// Links in a chain before it counts as a loop, as for the system's own
// lookups.
constexpr int max_links = 40;
// The temporary file's name in the destination's folder: short and of a
// fixed length, so any name the folder can hold can be written.
constexpr char temp_name[] = ".huff-XXXXXX";

}  // namespace

std::uint64_t restore_room(const huff::archive_info& archive, const input_file& in) {
  return in.regular() ? huff::restored_room(archive, in.size()) : archive.length;
}

void refuse_own_input(const std::string& path, const struct stat& input) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && same_file(st, input)) throw file_error(path, "is the input file; not replaced");
}

namespace {

// The folder part of a path, with its last '/'; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// The name at the end of a chain of symbolic links, which need not exist:
// a relative target is taken from the folder of the link that holds it.
// Errors are reported on `shown`.
std::string follow_links(const std::string& path, const std::string& shown) {
  std::string p = path;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return p;
    if (links == max_links) throw io_error(shown, ELOOP);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) throw io_error(shown, errno);
    if (n == 0 || static_cast<std::size_t>(n) == to.size()) throw io_error(shown, n == 0 ? ENOENT : ENAMETOOLONG);
    to.resize(static_cast<std::size_t>(n));
    p = to.front() == '/' ? to : folder_of(p) + to;
  }
}

}  // namespace

output_file::output_file(const std::string& path) : path_(path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno == ELOOP) throw io_error(path_, ELOOP);
  if (exists && S_ISDIR(st.st_mode)) throw io_error(path_, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw io_error(path_, errno);
    return;
  }
  // A regular file, or a name to be created: where a link (or a chain of
  // them) ends, so that the link itself stays.
  target_ = follow_links(path, path_);
  replacing_ = exists;
  if (exists) {
    set_owner_ = true;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    mode_ = st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  std::string temp = folder_of(target_) + temp_name;
  if (temp.size() >= PATH_MAX) throw io_error(path_, ENAMETOOLONG);
  // Created readable and writable by its owner only; the final mode is set
  // at commit().
  const signals::blocked hold;
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) throw io_error(path_, errno);
  temp_ = temp;
  signals::set_pending_file(temp_);
}

void output_file::keep_attributes(const struct stat& source, bool times) {
  if (!S_ISREG(source.st_mode)) return;
  mode_ = source.st_mode & 0777;
  times_ = times;
  atime_ = source.st_atim;
  mtime_ = source.st_mtim;
}

void output_file::take_owner(const struct stat& source) {
  if (!S_ISREG(source.st_mode)) return;
  set_owner_ = true;
  owner_ = source.st_uid;
  group_ = source.st_gid;
}

// Best effort: a file system that refuses leaves the temporary file as it
// is, readable by its owner only.
void output_file::apply_attributes() noexcept {
  struct stat now {};
  if (set_owner_ && fstat(fd_, &now) == 0 && (now.st_uid != owner_ || now.st_gid != group_)) {
    // Only a privileged process may give a file away; the group alone may
    // still be one the process belongs to.
    if (fchown(fd_, owner_, group_) != 0) (void)!fchown(fd_, static_cast<uid_t>(-1), group_);
  }
  // After the owner: a change of owner may clear mode bits.
  (void)fchmod(fd_, mode_);
  if (times_) {
    const struct timespec times[2] = {atime_, mtime_};
    (void)futimens(fd_, times);
  }
}

output_file::~output_file() { discard(); }

void output_file::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    const signals::blocked hold;
    unlink(temp_.c_str());
    signals::clear_pending_file();
    temp_.clear();
  }
}

void output_file::flush() {
  if (used_ == 0) return;
  try {
    const piece all{buf_.get(), used_};
    write_fd(fd_, {&all, 1}, path_);
  } catch (...) {
    discard();
    throw;
  }
  used_ = 0;
}

void output_file::write(const std::uint8_t* p, std::size_t n) {
  if (n >= write_through) {
    const piece one{p, n};
    write_pieces(&one, 1);
    return;
  }
  if (used_ + n > out_buffer) flush();
  // Set up on the first small write: large ones do not need it.
  if (!buf_) buf_.reset(new std::uint8_t[out_buffer]);
  std::memcpy(buf_.get() + used_, p, n);
  used_ += n;
}

void output_file::reserve(std::uint64_t bytes) {
  if (fd_ < 0 || temp_.empty() || bytes == 0) return;
  constexpr std::uint64_t max_offset = std::numeric_limits<off_t>::max();
  int err = bytes > max_offset ? EFBIG : 0;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (err == 0 && fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) != 0) err = errno;
  if (err == 0) return;
  // Reserving is not supported here: what the file system has free says.
  if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) err = 0;
#endif
  struct statvfs fs {};
  if (err == 0 && fstatvfs(fd_, &fs) == 0 && fs.f_frsize > 0) {
    // Blocks the process may use: root may use those kept for it too.
    const std::uint64_t blocks = geteuid() == 0 ? fs.f_bfree : fs.f_bavail;
    if (blocks < bytes / fs.f_frsize + (bytes % fs.f_frsize != 0)) err = ENOSPC;
  }
  if (err == 0) return;
  discard();
  throw io_error(path_, err);
}

void output_file::write_pieces(const piece* pieces, std::size_t count) {
  if (total_size(pieces, count) < write_through) {
    for (const piece& q : std::span(pieces, count)) write(q.p, q.n);
    return;
  }
  flush();
  try {
    write_fd(fd_, std::span(pieces, count), path_);
  } catch (...) {
    discard();
    throw;
  }
}

void output_file::commit() {
  flush();
  if (!temp_.empty()) apply_attributes();
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    discard();
    throw io_error(path_, err);
  }
  if (temp_.empty()) return;
  int r = 0, err = 0;
  {
    const signals::blocked hold;
    r = ::rename(temp_.c_str(), target_.c_str());
    err = errno;
    if (r == 0) {
      signals::clear_pending_file();
      temp_.clear();
    }
  }
  if (r != 0) {
    discard();
    throw io_error(path_, err);
  }
}

}  // namespace huffcli
