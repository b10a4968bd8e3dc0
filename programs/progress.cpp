// SPDX-License-Identifier: MIT
#include "progress.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>

#include "messages.h"
#include "signals.h"

namespace huffcli {

namespace {

void write_stderr(std::string_view s) { print_raw(s); }  // a progress line is not worth failing for

// When the width cannot be read (standard error not a terminal, or the ioctl fails), 0 is
// returned, which room() takes as unknown, so the line is not cut.
std::size_t stderr_columns() {
  struct winsize ws {};
  if (ioctl(STDERR_FILENO, TIOCGWINSZ, &ws) != 0) return 0;
  return ws.ws_col;
}

// What erases a line of n columns: blanks over it, the cursor back at its
// start.
std::string blanks(std::size_t n) {
  std::string s = "\r";
  s.append(n, ' ');
  s += '\r';
  return s;
}

}  // namespace

std::string format_progress(const char* label, std::uint64_t done, std::uint64_t total, double seconds,
                            std::string_view file) {
  // Megabytes are decimal (1e6 bytes), and a stage timed at zero seconds shows a rate of 0 rather
  // than dividing by zero: 50,000,000 bytes in 2 s give "50.0" MB at "25" MB/s.
  const double mb = static_cast<double>(done) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0;
  char buf[128];
  // A total of 0 means unknown, so the percent and total are left out; 25,000,000 of 100,000,000
  // bytes print as " 25%".
  if (total > 0) {
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    std::snprintf(buf, sizeof buf, "%s %3.0f%%  %.1f / %.1f MB  %.0f MB/s", label, percent, mb,
                  static_cast<double>(total) / 1e6, rate);
  } else {
    std::snprintf(buf, sizeof buf, "%s  %.1f MB  %.0f MB/s", label, mb, rate);
  }
  std::string line = get_program_name();
  line += ": ";
  if (!file.empty()) line.append(file).append(": ");
  return line + buf;
}

progress_line::progress_line() : progress_line(isatty(STDERR_FILENO) == 1, write_stderr, clock::now, stderr_columns) {
  // Only this constructor registers the line with the signal handler, so lines drawn through
  // another writer never touch the erase text.
  on_stderr_ = enabled_;
}

progress_line::progress_line(bool enabled, writer out, timer now, width columns)
    : enabled_(enabled), out_(std::move(out)), now_(std::move(now)), columns_(std::move(columns)) {
  // Disabled, the clock is never read, and update() never reaches tick().
  if (!enabled_) return;
  start_ = now_();
  stage_start_ = start_;
  next_draw_ = start_ + delay;
}

progress_line::~progress_line() {
  try {
    erase();
  } catch (...) {
    // Out of memory on the way out: the line stays.
  }
}

void progress_line::stage(const char* label, std::uint64_t total) {
  label_ = label;
  total_ = total;
  if (enabled_) stage_start_ = now_();
}

void progress_line::tick(std::uint64_t done) {
  const clock::time_point t = now_();
  // The first draw waits for the delay after the start; then, drawn at 1000 ms, the next comes no
  // sooner than 1250 ms.
  if (t < next_draw_) return;
  next_draw_ = t + interval;
  draw(done, t);
}

std::size_t progress_line::room() const {
  const std::size_t n = columns_ ? columns_() : 0;
  // Of 80 columns, 79 are used; an unknown width gives no limit.
  return n == 0 ? SIZE_MAX : n - 1;
}

void progress_line::draw(std::uint64_t done, clock::time_point t) {
  const double seconds = std::chrono::duration<double>(t - stage_start_).count();
  std::string text = format_progress(label_, done, total_, seconds, file_);
  const std::size_t most = room();
  if (text.size() > most) text.resize(most);
  // A terminal one column wide leaves no room, so nothing is drawn.
  if (text.empty()) return;
  std::string s = "\r" + text;
  // Blank what is left of a longer line drawn before, as far as it fits.
  const std::size_t old = std::min(shown_, most);
  // Narrowing the terminal caps the old width too, so these blanks never wrap.
  if (text.size() < old) s.append(old - text.size(), ' ');
  shown_ = text.size();
  if (on_stderr_) signals::set_erase_text(blanks(shown_));
  out_(s);
}

void progress_line::erase() {
  // Never drawn or already erased, nothing is written.
  if (shown_ == 0) return;
  const std::string s = blanks(std::min(shown_, room()));
  shown_ = 0;
  // Cleared before the write, so a signal does not erase the line twice.
  if (on_stderr_) signals::set_erase_text({});
  out_(s);
}

}  // namespace huffcli
