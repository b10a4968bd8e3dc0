// SPDX-License-Identifier: MIT
// The progress line a long command draws on a terminal: one line on
// standard error, redrawn in place a few times a second and erased when the
// command ends, whether it succeeds, fails or is ended by a signal. It
// appears only when standard error is a terminal and the command has run for
// about a second; otherwise nothing at all is written. It is cut to the
// terminal's width, as it is at each redraw, so that it never wraps.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace huffcli {

class progress_line {
 public:
  using clock = std::chrono::steady_clock;
  using writer = std::function<void(std::string_view)>;
  using timer = std::function<clock::time_point()>;
  // The terminal's width in columns; 0 when not known.
  using width = std::function<std::size_t()>;

  // The line appears after this long, and is redrawn at most this often.
  static constexpr std::chrono::milliseconds delay{1000};
  static constexpr std::chrono::milliseconds interval{250};

  // Draws on standard error when it is a terminal.
  progress_line();
  // Draws through `out` when `enabled`, with the time from `now` and the
  // width from `columns` (none: not cut).
  progress_line(bool enabled, writer out, timer now, width columns = {});
  ~progress_line();
  progress_line(const progress_line&) = delete;
  progress_line& operator=(const progress_line&) = delete;

  bool enabled() const { return enabled_; }

  // What the line names before its stage: the file, and "n/N" when there
  // are several; empty (the default) for none.
  void set_file(std::string text) { file_ = std::move(text); }

  // Starts a stage of `total` bytes (0 when unknown), named by `label`.
  void stage(const char* label, std::uint64_t total);

  // `done` bytes of the stage are through. Cheap enough for every block the
  // caller reads: when disabled it is one test, otherwise one clock read.
  void update(std::uint64_t done) {
    if (enabled_) tick(done);
  }

  // Erases the line if it is shown. Call it before anything else is printed
  // on the terminal; the next update() draws it again.
  void erase();

 private:
  void tick(std::uint64_t done);
  void draw(std::uint64_t done, clock::time_point t);
  // The most a line may take: a column less than the terminal has, so the
  // cursor never reaches the last column and wraps.
  std::size_t room() const;

  bool enabled_ = false;
  bool on_stderr_ = false;  // a signal that ends the program erases it
  writer out_;
  timer now_;
  width columns_;
  clock::time_point start_;        // of the command, for the delay
  clock::time_point stage_start_;  // of the stage, for the rate
  clock::time_point next_draw_;
  const char* label_ = "";
  std::string file_;
  std::uint64_t total_ = 0;
  std::size_t shown_ = 0;  // width of the line on the terminal, 0 if none
};

// The text of a progress line:
// "<program>: [<file>: ]<label> <p>%  <done> / <total> MB  <rate> MB/s"
// (without the percent and total when the total is unknown).
std::string format_progress(const char* label, std::uint64_t done, std::uint64_t total, double seconds,
                            std::string_view file = {});

}  // namespace huffcli
