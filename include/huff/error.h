// SPDX-License-Identifier: MIT
// Errors the codec reports. Each carries a code(), the huff_status of the C
// interface (<huff/huff.h>), and what(), its text for the user, such as
// "archive is truncated": huff_status_name(code()), with details for a few
// (the length an archive declares). A program puts its own prefix before it.
#pragma once

#include <stdexcept>
#include <string>

#include "huff/export.h"
#include "huff/huff.h"

namespace huff {

// Every error the codec throws itself. It also lets std::bad_alloc and what
// a source or sink throws pass through.
class HUFF_API error : public std::runtime_error {
 public:
  error(huff_status code, const std::string& why) : std::runtime_error(why), code_(code) {}
  explicit error(const std::string& why) : error(HUFF_BAD_ARGUMENT, why) {}
  huff_status code() const noexcept { return code_; }

 private:
  huff_status code_;
};

// The archive is not one the codec can restore: damaged, cut short, made by
// hand, or not an archive at all. code() is the reason, one of the refusals
// (huff_status_is_refusal), which doc/format.md explains.
class HUFF_API bad_archive : public error {
 public:
  explicit bad_archive(huff_status reason) : error(reason, huff_status_name(reason)) {}
  bad_archive(huff_status reason, const std::string& why) : error(reason, why) {}
};

// The archive declares more restored bytes than options::max_length allows
// (HUFF_LIMIT_EXCEEDED).
class HUFF_API limit_exceeded : public error {
 public:
  explicit limit_exceeded(const std::string& why) : error(HUFF_LIMIT_EXCEEDED, why) {}
};

// The second reading of a compressor's input is not the input counted
// (HUFF_INPUT_CHANGED).
class HUFF_API input_changed : public error {
 public:
  input_changed() : error(HUFF_INPUT_CHANGED, huff_status_name(HUFF_INPUT_CHANGED)) {}
};

// A call out of the order the classes document (HUFF_CALL_ORDER):
// decompressor::decode() without read_header() just before it.
class HUFF_API call_order : public error {
 public:
  explicit call_order(const std::string& why) : error(HUFF_CALL_ORDER, why) {}
};

}  // namespace huff
