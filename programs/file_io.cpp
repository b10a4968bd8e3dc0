// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "signals.h"

namespace huffcli {

io_error::io_error(const std::string& path, int e) : std::runtime_error(path + ": " + std::strerror(e)), err(e) {}

namespace {

constexpr std::size_t out_buffer = 1 << 20;
// Standard output's buffer. The progress lines come in pieces larger than
// this and are written from where they are made.
constexpr std::size_t stdout_buffer = 1 << 16;
// Writes of this size or more go straight to the output, not through its
// buffer.
constexpr std::size_t write_through = 1 << 16;
// Links in a chain before it counts as a loop, as for the system's own
// lookups.
constexpr int max_links = 40;
// The temporary file's name in the destination's folder: short and of a
// fixed length, so any name the folder can hold can be written.
constexpr char temp_name[] = ".huff-XXXXXX";

const char* program_name = "huff";
int stdout_error = 0;  // the first failed write to standard output

// Writes the pieces' bytes in order, in as few calls as the system allows.
void write_all(int fd, std::span<const piece> pieces, const std::string& path) {
  constexpr std::size_t max_iov = 64;
  iovec iov[max_iov];
  std::size_t first = 0;  // pieces before this one are written
  std::size_t done = 0;   // bytes of pieces[first] written
  while (first < pieces.size()) {
    std::size_t count = 0;
    for (std::size_t i = first; i < pieces.size() && count < max_iov; ++i, ++count) {
      const std::size_t skip = i == first ? done : 0;
      iov[count].iov_base = const_cast<std::uint8_t*>(pieces[i].p + skip);
      iov[count].iov_len = pieces[i].n - skip;
    }
    const ssize_t w = ::writev(fd, iov, static_cast<int>(count));
    if (w < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      // A destination that is a pipe whose reader has left ends the program
      // by SIGPIPE, as it would without a handler.
      if (err == EPIPE) signals::end_by_broken_pipe();
      throw io_error(path, err);
    }
    auto left = static_cast<std::size_t>(w);
    while (first < pieces.size() && left >= pieces[first].n - done) {
      left -= pieces[first].n - done;
      done = 0;
      ++first;
    }
    done += left;
  }
}

}  // namespace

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

void write_fd(int fd, const std::uint8_t* p, std::size_t n, const std::string& name) {
  const piece all{p, n};
  write_all(fd, {&all, 1}, name);
}

input_file::input_file(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw io_error(path, errno);
  if (fstat(fd_, &st_) != 0) {
    const int err = errno;
    ::close(fd_);
    fd_ = -1;
    throw io_error(path, err);
  }
  if (S_ISDIR(st_.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw io_error(path, EISDIR);
  }
  regular_ = S_ISREG(st_.st_mode);
  if (regular_) size_ = static_cast<std::uint64_t>(st_.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
  if (regular_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

input_file::~input_file() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(std::uint8_t* buf, std::size_t n) { return read_fd(fd_, buf, n, path_); }

void input_file::rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) throw io_error(path_, errno);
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
  signals::install();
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

// Best effort: a file system that refuses leaves the temporary file as it
// is, readable by its owner only.
void output_file::apply_attributes() noexcept {
  struct stat now {};
  if (replacing_ && fstat(fd_, &now) == 0 && (now.st_uid != owner_ || now.st_gid != group_)) {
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
    write_all(fd_, {&all, 1}, path_);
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

void output_file::preallocate(std::uint64_t bytes) noexcept {
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  constexpr std::uint64_t max_offset = std::numeric_limits<off_t>::max();
  if (fd_ >= 0 && !temp_.empty() && bytes > 0 && bytes <= max_offset)
    (void)fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes));
#else
  (void)bytes;
#endif
}

void output_file::write_pieces(const piece* pieces, std::size_t count) {
  if (total_size(pieces, count) < write_through) {
    for (const piece& q : std::span(pieces, count)) write(q.p, q.n);
    return;
  }
  flush();
  try {
    write_all(fd_, std::span(pieces, count), path_);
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

stdout_writer::stdout_writer() {
  // Before the first write: standard output going away must not end the
  // program.
  signals::install();
  struct stat out {
  }, null{};
  const bool known = fstat(STDOUT_FILENO, &out) == 0;
  discarded_ = known && ::stat("/dev/null", &null) == 0 && S_ISCHR(out.st_mode) && out.st_rdev == null.st_rdev;
#ifdef F_SETPIPE_SZ
  // A larger pipe: the reader is woken less often and each write moves
  // more. The system caps the size (fs.pipe-max-size, and a budget per
  // user), so smaller sizes are tried in turn; the default stays if none
  // is allowed.
  if (known && S_ISFIFO(out.st_mode)) {
    const int now = fcntl(STDOUT_FILENO, F_GETPIPE_SZ);
    for (int size = 1 << 20; size > now; size /= 2)
      if (fcntl(STDOUT_FILENO, F_SETPIPE_SZ, size) >= 0) break;
  }
#endif
}

stdout_writer::~stdout_writer() { flush(); }

void stdout_writer::send(const char* p, std::size_t n) {
  if (stopped_) return;
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Its reader has left: the lines are not wanted any more. Anything
      // else is reported once the command is done.
      if (errno != EPIPE && stdout_error == 0) stdout_error = errno;
      stopped_ = true;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

void stdout_writer::flush() {
  const std::size_t n = used_;
  used_ = 0;
  if (n > 0) send(buf_.get(), n);
}

void stdout_writer::put(const char* s, std::size_t n) {
  if (used_ + n > stdout_buffer) flush();
  if (n >= stdout_buffer) {
    send(s, n);
    return;
  }
  // Not cleared: only what is put is ever written.
  if (!buf_) buf_.reset(static_cast<char*>(std::malloc(stdout_buffer)));
  if (!buf_) {
    send(s, n);
    return;
  }
  std::memcpy(buf_.get() + used_, s, n);
  used_ += n;
}

void stdout_writer::put(const char* s) { put(s, std::strlen(s)); }

int standard_output_error() { return stdout_error; }

void open_standard_streams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor: this one, as those below are open.
    const int opened = ::open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
    if (opened >= 0 && opened != fd) {
      dup2(opened, fd);
      ::close(opened);
    }
    if (fd == STDOUT_FILENO) stdout_error = EBADF;
  }
}

void set_program_name(const char* name) { program_name = name; }

const char* get_program_name() { return program_name; }

void print_error(const std::string& what, int err) { print_line(what + ": " + std::strerror(err)); }

void print_line(const std::string& line) { print_plain(std::string(program_name) + ": " + line); }

void print_error_as(const std::string& prefix, int err) { print_plain(prefix + ": " + std::strerror(err)); }

void print_plain(const std::string& line) {
  const std::string s = line + "\n";
  const char* p = s.data();
  std::size_t n = s.size();
  while (n > 0) {
    const ssize_t w = ::write(STDERR_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
}

}  // namespace huffcli
