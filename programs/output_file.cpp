// SPDX-License-Identifier: MIT
#include "output_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <span>
#include <string_view>
#include <utility>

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
// Descriptors looked at for a destination that may be one, where the system
// does not list those that are open.
constexpr int max_descriptors = 1024;
// Block sizes taken for holes; a file system that reports another size gets
// every byte written.
constexpr std::size_t min_hole_block = 512;
constexpr std::size_t max_hole_block = std::size_t{1} << 20;

// The n bytes are all zero. Most blocks that are not show it in their first
// or last bytes; the rest is one comparison of the block with itself, eight
// bytes on: with the first eight zero, each byte equals the one eight
// before it only when all are zero.
bool all_zero(const std::uint8_t* p, std::size_t n) {
  if (n < 16) return std::all_of(p, p + n, [](std::uint8_t b) { return b == 0; });
  std::uint64_t first = 0, last = 0;
  std::memcpy(&first, p, sizeof first);
  std::memcpy(&last, p + n - sizeof last, sizeof last);
  return (first | last) == 0 && std::memcmp(p, p + sizeof first, n - sizeof first) == 0;
}

// Zero bytes to write from, for the start of a block that was all zero until
// a piece ended and is not at its end.
const std::uint8_t zero_bytes[max_hole_block] = {};

}  // namespace

std::uint64_t restore_room(const huff::archive_info& archive, const input_file& in) {
  return in.regular() ? huff::restored_room(archive, in.size()) : archive.length;
}

void refuse_own_input(const std::string& path, const struct stat& input) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && same_file(st, input)) throw file_error(path, "is the input file; not replaced");
}

bool standard_output_is(const struct stat& input) {
  struct stat out {};
  return fstat(STDOUT_FILENO, &out) == 0 && (S_ISREG(out.st_mode) || S_ISBLK(out.st_mode)) && same_file(out, input);
}

namespace {

// The folder part of a path, with its last '/'; empty for a bare name.
std::string folder_of(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// A name of one of the process's descriptors: /dev/fd/N, /proc/self/fd/N,
// or a link to one (/dev/stdin, /dev/stdout, /dev/stderr).
bool names_descriptor(const std::string& path) {
  const auto is_fd_path = [](std::string_view p) {
    return p.substr(0, 14) == "/proc/self/fd/" || p.substr(0, 8) == "/dev/fd/";
  };
  if (is_fd_path(path)) return true;
  char to[64];
  const ssize_t n = ::readlink(path.c_str(), to, sizeof to);
  return n > 0 && static_cast<std::size_t>(n) < sizeof to &&
         is_fd_path(std::string_view(to, static_cast<std::size_t>(n)));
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
    // A descriptor that is not one to write through (read only): its file
    // is not to be replaced, nor a name like "t (deleted)" made for it.
    if (names_descriptor(p)) throw io_error(shown, EBADF);
    std::string to(PATH_MAX, '\0');
    const ssize_t n = ::readlink(p.c_str(), to.data(), to.size());
    if (n < 0) throw io_error(shown, errno);
    if (n == 0 || static_cast<std::size_t>(n) == to.size()) throw io_error(shown, n == 0 ? ENOENT : ENAMETOOLONG);
    to.resize(static_cast<std::size_t>(n));
    p = to.front() == '/' ? to : folder_of(p) + to;
  }
}

// Makes a new name in the folder durable. File systems that cannot sync a
// folder (EINVAL) keep their names by other means.
void sync_folder(const std::string& folder, const std::string& shown) {
  const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw io_error(shown, errno);
  const int err = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  if (err != 0) throw io_error(shown, err);
}

// The name under /proc of an open descriptor, which linkat() can give a name
// in a folder.
std::string proc_path(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// `n` letters and digits, different at each call and in each process.
void fill_random(char* p, std::size_t n) {
  static const char chars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  static std::uint64_t calls = 0;
  struct timespec now {};
  clock_gettime(CLOCK_REALTIME, &now);
  std::uint64_t x = static_cast<std::uint64_t>(now.tv_nsec) ^ (static_cast<std::uint64_t>(getpid()) << 32) ^
                    (++calls * 0x9e3779b97f4a7c15u);
  for (std::size_t i = 0; i < n; ++i) {
    x = x * 6364136223846793005u + 1442695040888963407u;
    p[i] = chars[(x >> 33) % (sizeof chars - 1)];
  }
}

}  // namespace

bool link_written_through(const char* path) {
  struct stat st {};
  return ::stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

int inherited_descriptor(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return -1;
  if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISSOCK(st.st_mode)) return -1;
  // Every descriptor the programs open themselves is closed on exec: one
  // without that flag came with the program.
  const auto matches = [&st](int fd) {
    const int fd_flags = fcntl(fd, F_GETFD);
    const int fl = fcntl(fd, F_GETFL);
    struct stat o {};
    return fd_flags >= 0 && (fd_flags & FD_CLOEXEC) == 0 && fl >= 0 && (fl & O_ACCMODE) != O_RDONLY &&
           fstat(fd, &o) == 0 && same_file(o, st);
  };
  if (matches(STDOUT_FILENO)) return STDOUT_FILENO;
  int found = -1;
#ifdef __linux__
  // The descriptors that are open, where the system lists them.
  if (DIR* d = opendir("/proc/self/fd")) {
    const int own = dirfd(d);
    while (const dirent* e = readdir(d)) {
      char* end = nullptr;
      const long long fd = std::strtoll(e->d_name, &end, 10);
      if (*end != '\0' || end == e->d_name || fd == own || fd > INT_MAX || fd == STDOUT_FILENO) continue;
      if (matches(static_cast<int>(fd)) && (found < 0 || fd < found)) found = static_cast<int>(fd);
    }
    closedir(d);
    return found;
  }
#endif
  const long open_max = sysconf(_SC_OPEN_MAX);
  const int last = open_max > 0 && open_max < max_descriptors ? static_cast<int>(open_max) : max_descriptors;
  for (int fd = 0; fd < last && found < 0; ++fd)
    if (fd != STDOUT_FILENO && matches(fd)) found = fd;
  return found;
}

output_file::output_file(const std::string& path, destination_links links) : path_(path) {
  struct stat st {};
  const bool exists = ::stat(path.c_str(), &st) == 0;
  if (!exists && errno == ELOOP) throw io_error(path_, ELOOP);
  if (exists && S_ISDIR(st.st_mode)) throw io_error(path_, EISDIR);
  if (exists && (fd_ = inherited_descriptor(path.c_str())) >= 0) {
    kind_ = kind::inherited;
    return;
  }
  // A link replaced is replaced as it stands; one followed, where it ends,
  // so that the link itself stays.
  struct stat link {};
  const bool replace_link = links == destination_links::replaced && ::lstat(path.c_str(), &link) == 0 &&
                            S_ISLNK(link.st_mode) && !link_written_through(path.c_str());
  if (replace_link && names_descriptor(path)) throw io_error(path_, EBADF);
  if (exists && !S_ISREG(st.st_mode) && !replace_link) {
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd_ < 0) throw io_error(path_, errno);
    return;
  }
  // A regular file, or a name to be created.
  target_ = replace_link ? path : follow_links(path, path_);
  if (exists && !replace_link) {
    set_owner_ = true;
    owner_ = st.st_uid;
    group_ = st.st_gid;
    mode_ = st.st_mode & 0777;
  } else {
    const mode_t mask = umask(0);
    umask(mask);
    mode_ = 0666 & ~mask;
  }
  open_temporary();
}

// Created readable and writable by its owner only; the final mode is set at
// commit().
void output_file::open_temporary() {
  const std::string folder = folder_of(target_);
  if (folder.size() + sizeof temp_name > PATH_MAX) throw io_error(path_, ENAMETOOLONG);
#if defined(__linux__) && defined(O_TMPFILE)
  // Unnamed, where the file system allows it and a name can be given to it
  // later through /proc.
  fd_ = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
  if (fd_ >= 0) {
    struct stat proc {};
    if (::stat(proc_path(fd_).c_str(), &proc) == 0) {
      kind_ = kind::unnamed;
      return;
    }
    ::close(fd_);
    fd_ = -1;
  }
#endif
  std::string temp = folder + temp_name;
  const signals::blocked hold;
  fd_ = mkostemp(temp.data(), O_CLOEXEC);
  if (fd_ < 0) throw io_error(path_, errno);
  kind_ = kind::named;
  temp_ = temp;
  signals::set_pending_file(temp_);
}

// The unnamed file gets a name of the temporary files' form in the folder
// of the destination, to be renamed over it. Signals are held off by the
// caller, so that the name is recorded before one can end the program.
void output_file::name_temporary() {
  const std::string folder = folder_of(target_);
  for (int tries = 0;; ++tries) {
    std::string name = folder + temp_name;
    fill_random(name.data() + name.size() - 6, 6);
    if (::linkat(AT_FDCWD, proc_path(fd_).c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
      temp_ = name;
      signals::set_pending_file(temp_);
      return;
    }
    if (errno != EEXIST || tries == 100) throw io_error(path_, errno);
  }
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
  if (fd_ >= 0 && kind_ != kind::inherited) ::close(fd_);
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
  const piece all{buf_.get(), used_};
  send({&all, 1});
  used_ = 0;
}

void output_file::send(std::span<const piece> pieces) {
  try {
    if (block_ > 0) {
      send_sparse(pieces);
    } else {
      write_fd(fd_, pieces, path_);
    }
  } catch (...) {
    discard();
    throw;
  }
}

void output_file::skip_zero_blocks() {
  struct stat st {};
  if (!renamed() || at_ > 0 || used_ > 0 || fstat(fd_, &st) != 0) return;
  const auto size = static_cast<std::size_t>(st.st_blksize);
  if (size >= min_hole_block && size <= max_hole_block && (size & (size - 1)) == 0) block_ = size;
}

// The pieces a block at a time, each block as it lies in the file: the
// blocks that hold a byte other than zero are written, together where they
// follow each other; the others are passed over. A block cut by the end of
// a piece is decided when the next piece completes it: zero bytes at its
// start wait (deferred_), to be passed over with the rest of the block or
// written from zero_bytes before its first other byte.
void output_file::send_sparse(std::span<const piece> pieces) {
  pending_.clear();
  const auto write_pending = [this] {
    if (pending_.empty()) return;
    const std::uint64_t hole = skipped_;
    if (hole > 0) {
      if (::lseek(fd_, static_cast<off_t>(hole), SEEK_CUR) < 0) throw io_error(path_, errno);
      skipped_ = 0;
    }
    write_fd(fd_, pending_, path_);
    // The hole is now within the file's length, where the room set aside
    // for it can be given back.
    if (hole > 0) release(written_, hole);
    written_ += hole + total_size(pending_.data(), pending_.size());
    pending_.clear();
  };
  for (const piece& q : pieces) {
    const std::uint8_t* p = q.p;
    for (std::size_t left = q.n; left > 0;) {
      const auto in_block = static_cast<std::size_t>(at_ % block_);
      const std::size_t m = std::min(left, block_ - in_block);
      if (deferred_ == in_block && all_zero(p, m)) {
        // The block is all zero so far.
        if (in_block + m == block_) {
          write_pending();
          skipped_ += block_;
          deferred_ = 0;
        } else {
          deferred_ += m;
        }
      } else {
        if (deferred_ > 0) {
          pending_.push_back({zero_bytes, deferred_});
          deferred_ = 0;
        }
        if (!pending_.empty() && pending_.back().p + pending_.back().n == p) {
          pending_.back().n += m;
        } else {
          pending_.push_back({p, m});
        }
      }
      at_ += m;
      p += m;
      left -= m;
    }
  }
  write_pending();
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

// The room set aside for a stretch of the file passed over as a hole: given
// back (a hole punched where it lies), so that the hole takes none.
void output_file::release(std::uint64_t at, std::uint64_t n) {
#if defined(__linux__) && defined(FALLOC_FL_PUNCH_HOLE)
  if (reserved_ &&
      fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at), static_cast<off_t>(n)) != 0)
    reserved_ = false;  // not supported here: the hole keeps its room
#else
  (void)at;
  (void)n;
#endif
}

void output_file::reserve(std::uint64_t bytes) {
  if (fd_ < 0 || !renamed() || bytes == 0) return;
  constexpr std::uint64_t max_offset = std::numeric_limits<off_t>::max();
  int err = bytes > max_offset ? EFBIG : 0;
#if defined(__linux__) && defined(FALLOC_FL_KEEP_SIZE)
  if (err == 0) {
    // Holes to come give their part back as they are made (release()).
    if (fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(bytes)) == 0) {
      reserved_ = true;
      return;
    }
    err = errno;
    // Reserving is not supported here: what the file system has free says.
    if (err == EOPNOTSUPP || err == ENOSYS || err == EINVAL) err = 0;
  }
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
  send(std::span(pieces, count));
}

void output_file::commit(bool durable) {
  flush();
  // Zero blocks passed over at the end, and the zero bytes of the last
  // block: the length says where the file ends.
  skipped_ += std::exchange(deferred_, 0);
  if (skipped_ > 0) {
    if (::ftruncate(fd_, static_cast<off_t>(at_)) != 0) {
      const int err = errno;
      discard();
      throw io_error(path_, err);
    }
    release(written_, skipped_);
    skipped_ = 0;
  }
  if (kind_ == kind::inherited) {
    fd_ = -1;
    return;
  }
  if (!renamed()) {
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw io_error(path_, errno);
    return;
  }
  apply_attributes();
  int err = 0;
  {
    const signals::blocked hold;
    if (kind_ == kind::unnamed) {
      try {
        name_temporary();
      } catch (const io_error& e) {
        err = e.err;
      }
    }
    // Not durable: closed before the rename, so that an error the close
    // reports (a network file system's) leaves the destination as it was.
    // Durable: synced after the rename, so that one sync covers the data and
    // the new name where the file system journals them together (ext4, XFS);
    // an error of the sync is reported, and the source stays.
    if (err == 0 && !durable) {
      const int fd = fd_;
      fd_ = -1;
      if (::close(fd) != 0) err = errno;
    }
    if (err == 0 && ::rename(temp_.c_str(), target_.c_str()) != 0) err = errno;
    if (err != 0) {
      discard();
      throw io_error(path_, err);
    }
    signals::clear_pending_file();
    temp_.clear();
  }
  if (!durable) return;
  const int fd = fd_;
  fd_ = -1;
  err = ::fsync(fd) == 0 ? 0 : errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err != 0) throw io_error(path_, err);
  sync_folder(folder_of(target_), path_);
}

}  // namespace huffcli
