// SPDX-License-Identifier: MIT
// huffz's copy of an input that can be read only once: in memory up to its
// bound, beyond it in a temporary file that leaves nothing behind, also
// where the file system refuses a file without a name.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "huff/stream.h"
#include "huffz_io.h"

namespace huffcli {
namespace {

// Calls to make the unnamed temporary file, and whether they are refused
// as a file system without O_TMPFILE refuses them.
int opens = 0;
bool refuse_unnamed = false;

int test_open(const char* path, int flags, mode_t mode) {
  ++opens;
  if (refuse_unnamed) {
    errno = EOPNOTSUPP;
    return -1;
  }
  return ::open(path, flags, mode);
}

// TMPDIR set to a fresh folder, and the call to open set to the test's,
// while the object lives.
class temp_place {
 public:
  explicit temp_place(bool refuse) {
    char d[] = "/tmp/huff-spool-XXXXXX";
    if (mkdtemp(d) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = d;
    const char* old = std::getenv("TMPDIR");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("TMPDIR", dir_.c_str(), 1);
    opens = 0;
    refuse_unnamed = refuse;
    temp_file_open = test_open;
  }
  ~temp_place() {
    temp_file_open = saved_;
    if (had_) {
      setenv("TMPDIR", old_.c_str(), 1);
    } else {
      unsetenv("TMPDIR");
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  temp_place(const temp_place&) = delete;
  temp_place& operator=(const temp_place&) = delete;
  // What is in the folder.
  std::size_t files() const {
    std::size_t n = 0;
    for (const auto& e : std::filesystem::directory_iterator(dir_)) n += e.exists() ? 1 : 0;
    return n;
  }

 private:
  std::string dir_;
  bool had_ = false;
  std::string old_;
  open_function saved_ = temp_file_open;
};

std::vector<std::uint8_t> sample(std::size_t n) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 7919) >> 5);
  return v;
}

std::vector<std::uint8_t> read_all(spooled_input& s) {
  std::vector<std::uint8_t> got;
  std::vector<std::uint8_t> buf(100000);
  for (std::size_t n; (n = s.read(buf.data(), buf.size())) > 0;) got.insert(got.end(), buf.begin(), buf.begin() + n);
  return got;
}

// In memory up to the bound, the block that goes past it included: the
// bound holds with what was read last, whether the input comes in one
// block or several.
TEST(SpooledInput, KeptInMemoryUpToItsBound) {
  struct bound_case {
    std::size_t bound;
    std::size_t size;
    bool spilled;
  };
  const std::vector<bound_case> cases = {
      {1000, 1000, false}, {1000, 1001, true}, {1 << 20, 1 << 20, false}, {1 << 20, (1 << 20) + 1, true},
      {0, 1, true},        {0, 0, false},
  };
  for (const bound_case& c : cases) {
    const temp_place place(false);
    const std::vector<std::uint8_t> in = sample(c.size);
    huff::memory_source from(in.data(), in.size());
    std::uint64_t seen = 0;
    spooled_input s(
        from, [&](const std::uint8_t*, std::size_t n) { seen += n; }, c.bound);
    EXPECT_EQ(opens > 0, c.spilled) << c.bound << " " << c.size;
    EXPECT_EQ(seen, c.size);
    EXPECT_EQ(s.size(), c.size);
    EXPECT_TRUE(read_all(s) == in) << c.bound << " " << c.size;
  }
}

// Beyond memory the copy is a file that has no name from the start, or,
// where the file system refuses that, one whose name goes at once: either
// way nothing is in the folder while it is read, twice, nor after.
TEST(SpooledInput, TheTemporaryFileLeavesNothingBehind) {
  for (const bool refuse : {false, true}) {
    const temp_place place(refuse);
    const std::vector<std::uint8_t> in = sample(3 << 20);
    huff::memory_source from(in.data(), in.size());
    {
      spooled_input s(
          from, [](const std::uint8_t*, std::size_t) {}, 1 << 20);
      EXPECT_EQ(opens, 1) << refuse;
      EXPECT_EQ(place.files(), 0u) << refuse;
      EXPECT_TRUE(read_all(s) == in) << refuse;
      s.rewind();
      EXPECT_TRUE(read_all(s) == in) << refuse;
      EXPECT_EQ(place.files(), 0u) << refuse;
    }
    EXPECT_EQ(place.files(), 0u) << refuse;
  }
}

}  // namespace
}  // namespace huffcli
