// SPDX-License-Identifier: MIT
#include "progress.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>

namespace huffcli {

namespace {

void write_stderr(std::string_view s) {
  while (!s.empty()) {
    const ssize_t w = ::write(STDERR_FILENO, s.data(), s.size());
    if (w < 0) {
      if (errno == EINTR) continue;
      return;  // a progress line is not worth failing for
    }
    s.remove_prefix(static_cast<std::size_t>(w));
  }
}

}  // namespace

std::string format_progress(const char* label, std::uint64_t done, std::uint64_t total, double seconds) {
  const double mb = static_cast<double>(done) / 1e6;
  const double rate = seconds > 0 ? mb / seconds : 0;
  char buf[128];
  if (total > 0) {
    const double percent = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    std::snprintf(buf, sizeof buf, "huff: %s %3.0f%%  %.1f / %.1f MB  %.0f MB/s", label, percent, mb,
                  static_cast<double>(total) / 1e6, rate);
  } else {
    std::snprintf(buf, sizeof buf, "huff: %s  %.1f MB  %.0f MB/s", label, mb, rate);
  }
  return buf;
}

progress_line::progress_line() : progress_line(isatty(STDERR_FILENO) == 1, write_stderr, clock::now) {}

progress_line::progress_line(bool enabled, writer out, timer now)
    : enabled_(enabled), out_(std::move(out)), now_(std::move(now)) {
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
  if (t < next_draw_) return;
  next_draw_ = t + interval;
  draw(done, t);
}

void progress_line::draw(std::uint64_t done, clock::time_point t) {
  const double seconds = std::chrono::duration<double>(t - stage_start_).count();
  const std::string text = format_progress(label_, done, total_, seconds);
  std::string s = "\r" + text;
  // Blank what is left of a longer line drawn before.
  if (text.size() < shown_) s.append(shown_ - text.size(), ' ');
  shown_ = text.size();
  out_(s);
}

void progress_line::erase() {
  if (shown_ == 0) return;
  std::string s = "\r";
  s.append(shown_, ' ');
  s += '\r';
  shown_ = 0;
  out_(s);
}

}  // namespace huffcli
