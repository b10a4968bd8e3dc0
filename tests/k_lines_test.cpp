// SPDX-License-Identifier: MIT
#include "k_lines.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace huffcli {
namespace {

// Runs `body` with standard output sent to a file; returns what it wrote.
template <class F>
std::string capture_stdout(F body) {
  char path[] = "/tmp/huff-k-lines-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  const int saved = dup(STDOUT_FILENO);
  dup2(fd, STDOUT_FILENO);
  body();
  dup2(saved, STDOUT_FILENO);
  close(saved);
  close(fd);
  std::ifstream f(path, std::ios::binary);
  std::string s{std::istreambuf_iterator<char>(f), {}};
  unlink(path);
  return s;
}

// The lines are the same whatever the pieces they are asked for in, across
// every change of width and every change of the leading digits the
// templates share: one digit, several (1,999,999 to 2,000,000), all of them
// (past 2^32), and from one template size to the next (99,999 to 100,000).
TEST(KLines, EveryLineAcrossDigitBoundariesInAnyPieces) {
  struct window {
    std::uint64_t first;
    std::uint64_t count;
  };
  const std::vector<window> windows = {
      {0, 100500},                   // 1 to 6 digits, both template sizes
      {999000, 2000},                // 6 to 7 digits
      {1999990, 200020},             // 19 -> 20 -> 21 in the leading digits
      {9999000, 2000},               // 7 to 8 digits
      {4294967290u, 300000},         // past 2^32
      {999999999999990000u, 20000},  // 18 to 19 digits
  };
  const std::vector<std::uint64_t> cuts = {1, 7, 999, 65536, 3, 123457, 100000, 1000, 400001};
  for (const window& w : windows) {
    std::string want;
    for (std::uint64_t k = w.first; k < w.first + w.count; ++k) want += "k=" + std::to_string(k) + "\n";
    const std::string got = capture_stdout([&] {
      stdout_writer out;
      k_lines lines(w.first);
      std::size_t c = 0;
      for (std::uint64_t left = w.count; left > 0;) {
        const std::uint64_t n = std::min(left, cuts[c++ % cuts.size()]);
        lines.emit(out, n);
        left -= n;
      }
      out.flush();
    });
    ASSERT_EQ(got.size(), want.size()) << "from k=" << w.first;
    EXPECT_TRUE(got == want) << "from k=" << w.first << ": first difference at byte "
                             << (std::mismatch(got.begin(), got.end(), want.begin()).first - got.begin());
  }
}

}  // namespace
}  // namespace huffcli
