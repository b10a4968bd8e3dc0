// SPDX-License-Identifier: MIT
// Errors the codec reports. what() is a reason in words for the user, such
// as "archive is truncated"; a program puts its own prefix before it.
#pragma once

#include <stdexcept>
#include <string>

#include "huff/export.h"

namespace huff {

// Every error the codec throws itself (it also lets std::bad_alloc and what
// a source or sink throws pass through).
class HUFF_API error : public std::runtime_error {
 public:
  explicit error(const std::string& why) : std::runtime_error(why) {}
};

// The archive is not one the codec can restore: damaged, cut short, or made
// by hand.
class HUFF_API bad_archive : public error {
 public:
  explicit bad_archive(const std::string& why) : error(why) {}
};

// The archive declares more restored bytes than options::max_length allows.
class HUFF_API limit_exceeded : public error {
 public:
  explicit limit_exceeded(const std::string& why) : error(why) {}
};

// The second reading of a compressor's input is not the input counted.
class HUFF_API input_changed : public error {
 public:
  input_changed() : error("input changed while it was being compressed") {}
};

// The decoding tree's root could not be allocated.
class HUFF_API no_root : public error {
 public:
  no_root() : error("cannot allocate the decoding tree") {}
};

}  // namespace huff
