// SPDX-License-Identifier: MIT
// Running out of memory: the program reports it in one line and ends, as
// for any other failure, and never dies of an exception it cannot throw.
#pragma once

namespace huffcli {

// Sets a little memory aside, given back when an allocation first fails:
// then the exception that reports the failure, its message and the
// clean-up on the way out have room to work in. Returns false when not
// even that much can be had; the command then ends with
// report_no_memory().
bool reserve_memory() noexcept;

// Standard error: "huff: <path>: Cannot allocate memory", without
// allocating anything.
void report_no_memory(const char* path) noexcept;

}  // namespace huffcli
