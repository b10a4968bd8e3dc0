// SPDX-License-Identifier: MIT
// The ready-made sources and sinks: memory, and C streams and files.
#include "huff/stream.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

namespace huff {

// Clamps n to the bytes left after pos_, so a read at the end returns 0. For example, with n_ 10,
// pos_ 8 and n 5, it copies 2 bytes and moves pos_ to 10.
std::size_t memory_source::read(std::uint8_t* buf, std::size_t n) {
  n = std::min(n, n_ - pos_);
  if (n > 0) std::memcpy(buf, p_ + pos_, n);
  pos_ += n;
  return n;
}

// File streams.

file_source::file_source(const std::string& path) : f_(std::fopen(path.c_str(), "rb")), own_(true) {
  if (f_ == nullptr) throw std::system_error(errno, std::generic_category(), path);
}

file_source::~file_source() {
  if (own_) std::fclose(f_);
}

// A short count without ferror means end of file: the caller gets fewer bytes, and 0 once the file
// is used up. Only a stream error throws, with errno.
std::size_t file_source::read(std::uint8_t* buf, std::size_t n) {
  const std::size_t got = std::fread(buf, 1, n, f_);
  if (got < n && std::ferror(f_)) throw std::system_error(errno, std::generic_category(), "read");
  return got;
}

file_sink::file_sink(const std::string& path) : f_(std::fopen(path.c_str(), "wb")), own_(true) {
  if (f_ == nullptr) throw std::system_error(errno, std::generic_category(), path);
}

file_sink::~file_sink() {
  if (own_ && f_ != nullptr) std::fclose(f_);
}

// A zero-length write skips fwrite; a short write throws.
void file_sink::write(const std::uint8_t* p, std::size_t n) {
  if (n > 0 && std::fwrite(p, 1, n, f_) != n) throw std::system_error(errno, std::generic_category(), "write");
}

void file_sink::close() {
  if (f_ == nullptr) return;
  // An owned file is closed and f_ cleared, so a second close() and the destructor do nothing; a
  // borrowed stream is only flushed. errno is saved before anything else can change it.
  const int r = own_ ? std::fclose(f_) : std::fflush(f_);
  const int err = errno;
  if (own_) f_ = nullptr;
  if (r != 0) throw std::system_error(err, std::generic_category(), "close");
}

}  // namespace huff
