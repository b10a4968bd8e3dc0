// SPDX-License-Identifier: MIT
#include "progress.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "messages.h"

namespace huffcli {
namespace {

using namespace std::chrono_literals;

// What erases a line of `width` columns.
std::string blank(std::size_t width) {
  std::string s(width + 2, ' ');
  s.front() = '\r';
  s.back() = '\r';
  return s;
}

// A progress line with a clock the test moves and a record of what it draws.
struct fixture {
  progress_line::clock::time_point t{};
  std::vector<std::string> drawn;
  std::size_t columns = 0;  // the terminal's width; 0: not known
  progress_line line(bool enabled) {
    return progress_line(
        enabled, [this](std::string_view s) { drawn.emplace_back(s); }, [this] { return t; },
        [this] { return columns; });
  }
};

TEST(Progress, NothingAtAllWhenNotATerminal) {
  fixture f;
  {
    progress_line bar = f.line(false);
    bar.stage("encoding", 1000);
    for (int i = 1; i <= 100; ++i) {
      f.t += 1s;
      bar.update(static_cast<std::uint64_t>(i) * 10);
    }
    bar.erase();
  }
  EXPECT_TRUE(f.drawn.empty());
}

// Standard error pointed at `fd` for the life of the object.
class stderr_on {
 public:
  explicit stderr_on(int fd) : saved_(dup(STDERR_FILENO)) { dup2(fd, STDERR_FILENO); }
  ~stderr_on() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
  }

 private:
  int saved_;
};

TEST(Progress, DrawsOnlyWhenStandardErrorIsATerminal) {
  const int null = open("/dev/null", O_WRONLY);
  ASSERT_GE(null, 0);
  {
    stderr_on redirect(null);
    EXPECT_FALSE(progress_line().enabled()) << "standard error on a file";
  }
  close(null);

  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  const int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  {
    stderr_on redirect(terminal);
    EXPECT_TRUE(progress_line().enabled()) << "standard error on a terminal";
  }
  close(terminal);
  close(master);
}

TEST(Progress, AppearsAfterADelayRedrawsAtMostEveryIntervalAndIsErased) {
  fixture f;
  {
    progress_line bar = f.line(true);
    bar.stage("encoding", 4'000'000);
    f.t += 900ms;
    bar.update(1'000'000);
    EXPECT_TRUE(f.drawn.empty()) << "a short command shows nothing";
    f.t += 100ms;
    bar.update(2'000'000);
    ASSERT_EQ(f.drawn.size(), 1u);
    EXPECT_EQ(f.drawn[0], "\rhuff: encoding  50%  2.0 / 4.0 MB  2 MB/s");
    for (int i = 0; i < 10; ++i) {
      f.t += 20ms;
      bar.update(2'000'000);
    }
    EXPECT_EQ(f.drawn.size(), 1u) << "redrawn too often";
    f.t += 50ms;
    bar.update(3'000'000);
    ASSERT_EQ(f.drawn.size(), 2u);
    EXPECT_EQ(f.drawn[1].substr(0, 21), "\rhuff: encoding  75% ");
  }
  ASSERT_EQ(f.drawn.size(), 3u) << "not erased at the end";
  const std::size_t width = f.drawn[1].size() - 1;
  EXPECT_EQ(f.drawn[2], blank(width));
}

TEST(Progress, ErasedBeforeOtherOutputAndDrawnAgainAfter) {
  fixture f;
  progress_line bar = f.line(true);
  bar.stage("counting", 0);
  f.t += 2s;
  bar.update(6'000'000);
  ASSERT_EQ(f.drawn.size(), 1u);
  EXPECT_EQ(f.drawn[0], "\rhuff: counting  6.0 MB  3 MB/s");
  bar.erase();
  bar.erase();
  ASSERT_EQ(f.drawn.size(), 2u) << "a second erase writes nothing";
  EXPECT_EQ(f.drawn[1], blank(f.drawn[0].size() - 1));
  bar.stage("encoding", 5'000'000);
  f.t += 1s;
  bar.update(1'000'000);
  ASSERT_EQ(f.drawn.size(), 3u);
  EXPECT_EQ(f.drawn[2], "\rhuff: encoding  20%  1.0 / 5.0 MB  1 MB/s");
}

TEST(Progress, NamedAfterTheProgram) {
  set_program_name("huffz");
  const std::string line = format_progress("restoring", 1'000'000, 0, 1.0);
  set_program_name("huff");
  EXPECT_EQ(line, "huffz: restoring  1.0 MB  1 MB/s");
}

// With several files, the line says which one and how far through them.
TEST(Progress, NamesTheFileAndHowManyOfHowMany) {
  fixture f;
  progress_line bar = f.line(true);
  bar.set_file("2/3 big.bin");
  bar.stage("encoding", 4'000'000);
  f.t += 1s;
  bar.update(2'000'000);
  ASSERT_EQ(f.drawn.size(), 1u);
  EXPECT_EQ(f.drawn[0], "\rhuff: 2/3 big.bin: encoding  50%  2.0 / 4.0 MB  2 MB/s");
}

TEST(Progress, AShorterLineBlanksTheRestOfTheLongerOne) {
  fixture f;
  progress_line bar = f.line(true);
  bar.stage("encoding", 0);
  f.t += 1s;
  bar.update(123'456'789'000);
  f.t += 1s;
  bar.update(1);
  ASSERT_EQ(f.drawn.size(), 2u);
  EXPECT_EQ(f.drawn[1].size(), f.drawn[0].size());
  EXPECT_EQ(f.drawn[1].back(), ' ');
}

// On a narrow terminal the line is cut a column short of the width it has
// at each drawing, so it never wraps; blanking follows the same width.
TEST(Progress, CutToTheTerminalsWidth) {
  fixture f;
  f.columns = 20;
  progress_line bar = f.line(true);
  bar.stage("encoding", 4'000'000);
  f.t += 1s;
  bar.update(2'000'000);
  ASSERT_EQ(f.drawn.size(), 1u);
  EXPECT_EQ(f.drawn[0], "\rhuff: encoding  50%");
  f.columns = 12;  // the terminal got narrower
  f.t += 1s;
  bar.update(3'000'000);
  ASSERT_EQ(f.drawn.size(), 2u);
  EXPECT_EQ(f.drawn[1], "\rhuff: encod");
  f.columns = 1;  // no room at all: nothing drawn
  f.t += 1s;
  bar.update(3'500'000);
  EXPECT_EQ(f.drawn.size(), 2u);
  f.columns = 80;
  bar.erase();
  ASSERT_EQ(f.drawn.size(), 3u);
  EXPECT_EQ(f.drawn[2], blank(11));
}

}  // namespace
}  // namespace huffcli
