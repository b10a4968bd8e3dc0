// SPDX-License-Identifier: MIT
#include "file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <limits>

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

// The temporary file being written, for the signal handler to remove.
char pending_temp[PATH_MAX + 1];
volatile std::sig_atomic_t have_pending_temp = 0;

extern "C" void remove_temp_and_die(int sig) {
  if (have_pending_temp) unlink(pending_temp);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
}

// Signals that end the program: the temporary file is removed first.
constexpr int ending_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGABRT};
// Faults, handled the same way unless something (a sanitizer) already
// handles them.
constexpr int fault_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void handle(int sig, bool only_if_default) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0) return;
  const bool is_default = (old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_DFL;
  // A signal ignored by whoever started the program (nohup, a background
  // job) stays ignored.
  if ((old.sa_flags & SA_SIGINFO) == 0 && old.sa_handler == SIG_IGN) return;
  if (only_if_default && !is_default) return;
  struct sigaction sa {};
  sa.sa_handler = remove_temp_and_die;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

void install_signal_handlers() {
  static bool done = false;
  if (done) return;
  done = true;
  for (int sig : ending_signals) handle(sig, false);
  for (int sig : fault_signals) handle(sig, true);
  // Past the file size limit a write then fails with EFBIG, reported like
  // any other write error, instead of the signal ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
}

void block_signals(sigset_t& old) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : ending_signals) sigaddset(&set, sig);
  sigprocmask(SIG_BLOCK, &set, &old);
}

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
      throw io_error(path, errno);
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

input_file::input_file(const std::string& path) : path_(path) {
  fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd_ < 0) throw io_error(path, errno);
  struct stat st {};
  if (fstat(fd_, &st) != 0) throw io_error(path, errno);
  if (S_ISDIR(st.st_mode)) {
    ::close(fd_);
    fd_ = -1;
    throw io_error(path, EISDIR);
  }
  regular_ = S_ISREG(st.st_mode);
  if (regular_) size_ = static_cast<std::uint64_t>(st.st_size);
#ifdef POSIX_FADV_SEQUENTIAL
  if (regular_) posix_fadvise(fd_, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

input_file::~input_file() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t input_file::read(std::uint8_t* buf, std::size_t n) {
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd_, buf + got, n - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      throw io_error(path_, errno);
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

void input_file::rewind() {
  if (lseek(fd_, 0, SEEK_SET) != 0) throw io_error(path_, errno);
}

namespace {

// Where a destination's bytes go: a symbolic link is written through, so
// the file it names is the one replaced.
std::string resolve_link(const std::string& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return path;
  char* real = ::realpath(path.c_str(), nullptr);
  if (real == nullptr) return path;
  std::string r = real;
  std::free(real);
  return r;
}

}  // namespace

output_file::output_file(const std::string& path_arg) : path_(path_arg) {
  const std::string path = resolve_link(path_arg);
  target_ = path;
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) throw io_error(path_, EISDIR);
  if (exists && !S_ISREG(st.st_mode)) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw io_error(path_, errno);
    return;
  }
  const std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  std::string temp = dir + "." + name + ".tmp-XXXXXX";
  if (temp.size() > PATH_MAX) throw io_error(path_, ENAMETOOLONG);
  install_signal_handlers();
  sigset_t old;
  block_signals(old);
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  const int err = errno;
  if (fd_ >= 0) {
    temp_ = temp;
    std::memcpy(pending_temp, temp.c_str(), temp.size() + 1);
    have_pending_temp = 1;
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (fd_ < 0) throw io_error(path_, err);
  // The mode a newly created file would have, or the replaced file's.
  mode_t mode;
  if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
  }
  fchmod(fd_, mode);
}

output_file::~output_file() { discard(); }

void output_file::discard() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_.empty()) {
    sigset_t old;
    block_signals(old);
    unlink(temp_.c_str());
    have_pending_temp = 0;
    sigprocmask(SIG_SETMASK, &old, nullptr);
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
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) {
    const int err = errno;
    discard();
    throw io_error(path_, err);
  }
  if (temp_.empty()) return;
  sigset_t old;
  block_signals(old);
  const int r = ::rename(temp_.c_str(), target_.c_str());
  const int err = errno;
  if (r == 0) {
    have_pending_temp = 0;
    temp_.clear();
  }
  sigprocmask(SIG_SETMASK, &old, nullptr);
  if (r != 0) {
    discard();
    throw io_error(path_, err);
  }
}

stdout_writer::stdout_writer() {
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
  while (n > 0) {
    const ssize_t w = ::write(STDOUT_FILENO, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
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

void print_error(const std::string& prefix, int err) { print_line(prefix + ": " + std::strerror(err)); }

void print_line(const std::string& line) {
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
