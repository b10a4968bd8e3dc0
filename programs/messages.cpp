// SPDX-License-Identifier: MIT
#include "messages.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fd_io.h"

namespace huffcli {

namespace {

// Holds the caller's pointer, not a copy, so the name given to set_program_name must outlive the
// messages printed with it.
const char* program_name = "huff";

// Only a pointer and a length over the text's bytes, so the text must outlive the piece.
piece text_piece(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

}  // namespace

void set_program_name(const char* name) { program_name = name; }

const char* get_program_name() { return program_name; }

void print_line(const std::string& line) {
  const piece parts[] = {text_piece(program_name), text_piece(": "), text_piece(line), text_piece("\n")};
  (void)write_all(STDERR_FILENO, parts);
}

void print_error(const std::string& what, int err) { print_line(what + ": " + std::strerror(err)); }

// No program name in front, unlike print_error.
void print_error_as(const std::string& prefix, int err) { print_plain(prefix + ": " + std::strerror(err)); }

void print_plain(std::string_view line) {
  const piece parts[] = {text_piece(line), text_piece("\n")};
  (void)write_all(STDERR_FILENO, parts);
}

void print_raw(std::string_view text) noexcept {
  const piece all = text_piece(text);
  (void)write_all(STDERR_FILENO, {&all, 1});
}

// Built from pieces over fixed strings and the path, with no std::string joined, so it allocates
// nothing when memory has run out.
void report_no_memory(const char* path) noexcept {
  const piece parts[] = {text_piece(program_name), text_piece(": "), text_piece(path), text_piece(": "),
                         text_piece(std::strerror(ENOMEM)), text_piece("\n")};
  (void)write_all(STDERR_FILENO, parts);
}

}  // namespace huffcli
