// SPDX-License-Identifier: MIT
// Files past 4 GiB, where 32-bit lengths and counters would wrap: a skewed
// text-like file and a file of one byte value, each compressed and restored
// with memory that stays flat. The restored bytes go through a pipe and are
// checked as they arrive, so only the input and the archive touch the disk.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "child_process.h"
#include "cli_run.h"
#include "test_data.h"

namespace huff::testing {
namespace {

constexpr std::uint64_t huge_size = (std::uint64_t{1} << 32) + (1 << 20) + 7;
constexpr std::uint64_t free_space_needed = std::uint64_t{20} << 30;
constexpr int time_limit = 1200;  // seconds for one command
constexpr std::size_t block = std::size_t{1} << 24;

bool enough_space(const std::string& dir) {
  struct statvfs fs {};
  return statvfs(dir.c_str(), &fs) == 0 && std::uint64_t{fs.f_bavail} * fs.f_frsize >= free_space_needed;
}

// The skewed input as a stream: a 16 MiB block of text-like bytes (letters
// by their frequency in English, spaces, punctuation and digits), repeated
// from a different offset each time.
class skewed_stream {
 public:
  skewed_stream() : block_(text_sample(block, 42)) {}
  // The next n bytes.
  void next(std::uint8_t* p, std::size_t n) {
    while (n > 0) {
      if (left_ == 0) {
        ++round_;
        at_ = (round_ * 7919 * 4099) % block;
        left_ = block;
      }
      const std::size_t m = std::min({n, left_, block - at_});
      std::memcpy(p, block_.data() + at_, m);
      p += m;
      n -= m;
      left_ -= m;
      at_ = (at_ + m) % block;
    }
  }

 private:
  bytes block_;
  std::size_t round_ = 0, at_ = 0, left_ = block;
};

void write_skewed(const std::string& path, std::uint64_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  skewed_stream s;
  std::vector<std::uint8_t> buf(block);
  for (std::uint64_t done = 0; done < size;) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(buf.size(), size - done));
    s.next(buf.data(), n);
    ASSERT_EQ(::write(fd, buf.data(), n), static_cast<ssize_t>(n));
    done += n;
  }
  ::close(fd);
}

// The children are started from a process forked before the test allocates
// its 16 MiB blocks, so that their peak resident size is their own.
small_launcher launcher;

// Every resident byte the child needs, with room to spare; the buffers are
// a few MiB whatever the file's size.
long rss_limit_kib() { return HUFF_RSS_LIMIT_MIB * 1024L; }

struct restored {
  int status = -1;
  long max_rss_kib = 0;
  std::uint64_t length = 0;
  bool as_expected = false;
};

// Restores `archive` into a pipe and hands each piece to `check`, which
// compares it with what is expected.
template <typename Check>
restored restore_through_pipe(const std::string& archive, Check check) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return {};
  launcher.start({"d", archive, "/dev/fd/3"}, time_limit, fds[1]);
  ::close(fds[1]);
  restored r;
  r.as_expected = true;
  std::vector<std::uint8_t> buf(1 << 20);
  for (;;) {
    const ssize_t n = ::read(fds[0], buf.data(), buf.size());
    if (n <= 0) break;
    if (r.as_expected && !check(buf.data(), static_cast<std::size_t>(n))) r.as_expected = false;
    r.length += static_cast<std::uint64_t>(n);
  }
  ::close(fds[0]);
  const child_end e = launcher.wait();
  r.status = e.status;
  r.max_rss_kib = e.max_rss_kib;
  std::printf("restore: peak resident %ld KiB\n", e.max_rss_kib);
  return r;
}

child_end compress_file(const std::string& in, const std::string& archive) {
  launcher.start({"a", in, archive}, time_limit);
  const child_end e = launcher.wait();
  std::printf("compress: peak resident %ld KiB\n", e.max_rss_kib);
  return e;
}

TEST(Huge, SkewedFileOver4GiB) {
  temp_dir t;
  if (!enough_space(t.dir())) GTEST_SKIP() << "needs 20 GB free in " << t.dir();
  write_skewed(t.path("in"), huge_size);

  const child_end a = compress_file(t.path("in"), t.path("arc"));
  ASSERT_EQ(a.status, 0);
  EXPECT_LT(a.max_rss_kib, rss_limit_kib());
  ::unlink(t.path("in").c_str());
  const std::string head = std::to_string(huge_size) + " ";
  const int fd = ::open(t.path("arc").c_str(), O_RDONLY | O_CLOEXEC);
  std::string start(head.size(), '\0');
  ASSERT_EQ(::read(fd, start.data(), start.size()), static_cast<ssize_t>(start.size()));
  ::close(fd);
  EXPECT_EQ(start, head);

  skewed_stream expected;
  std::vector<std::uint8_t> want(1 << 20);
  const restored d = restore_through_pipe(t.path("arc"), [&](const std::uint8_t* p, std::size_t n) {
    expected.next(want.data(), n);
    return std::memcmp(p, want.data(), n) == 0;
  });
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.length, huge_size);
  EXPECT_TRUE(d.as_expected);
  EXPECT_LT(d.max_rss_kib, rss_limit_kib());
}

TEST(Huge, OneByteValueOver4GiB) {
  temp_dir t;
  if (!enough_space(t.dir())) GTEST_SKIP() << "needs 20 GB free in " << t.dir();
  // A file of zero bytes without a block on disk.
  const int fd = ::open(t.path("in").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(huge_size)), 0);
  ::close(fd);

  const child_end a = compress_file(t.path("in"), t.path("arc"));
  ASSERT_EQ(a.status, 0);
  EXPECT_LT(a.max_rss_kib, rss_limit_kib());
  // "<length> 1", the entry for 0x00 with the empty code, the final 0x00.
  EXPECT_EQ(slurp(t.path("arc")), std::to_string(huge_size) + " 1" + std::string(3, '\0'));

  const restored d = restore_through_pipe(t.path("arc"), [](const std::uint8_t* p, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
      if (p[i] != 0) return false;
    return true;
  });
  EXPECT_EQ(d.status, 0);
  EXPECT_EQ(d.length, huge_size);
  EXPECT_TRUE(d.as_expected);
  EXPECT_LT(d.max_rss_kib, rss_limit_kib());
}

}  // namespace
}  // namespace huff::testing
