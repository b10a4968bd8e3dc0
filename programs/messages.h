// SPDX-License-Identifier: MIT
// The programs' messages on standard error, one family for both:
// "<program>: <file>: <reason>". A message that cannot be written is lost:
// there is nowhere left to report it.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace huffcli {

// A failure of one file: what() is "<name>: <reason>", the message after the
// program's name.
class file_error : public std::runtime_error {
 public:
  file_error(const std::string& name, const std::string& why) : std::runtime_error(name + ": " + why) {}
};

// The name at the start of the program's own messages; "huff" by default.
void set_program_name(const char* name);
const char* get_program_name();

// Standard error: "<program>: <line>".
void print_line(const std::string& line);
// Standard error: "<program>: <what>: <system message for err>".
void print_error(const std::string& what, int err);
// Standard error: "<prefix>: <system message for err>", for a message with a
// fixed prefix of its own in place of the program's name.
void print_error_as(const std::string& prefix, int err);
// Standard error: a line as it stands.
void print_plain(std::string_view line);
// Standard error: the text as it stands, without a line break (the
// progress line). Allocates nothing.
void print_raw(std::string_view text) noexcept;

// Standard error: "<program>: <path>: Cannot allocate memory", without
// allocating anything.
void report_no_memory(const char* path) noexcept;

}  // namespace huffcli
