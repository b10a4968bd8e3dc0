// SPDX-License-Identifier: MIT
// Running out of memory: the program reports it in one line and ends, as
// for any other failure, and never dies of an exception it cannot throw.
#pragma once

namespace huffcli {

// Sets a little memory aside, given back when an allocation first fails:
// then the exception that reports the failure, its message and the
// clean-up on the way out have room to work in. Returns false when not
// even that much can be had; the command then ends with
// report_no_memory() (messages.h).
bool reserve_memory() noexcept;

// Threads started from now on (the codec's) reserve a small stack instead
// of the system's default, often 8 MiB: under a limit on address space, a
// second thread that starts must not take the room a restore or
// compression needs, or a command that works with less room fails with a
// little more. Where the system offers no default to set, nothing changes.
void small_thread_stacks() noexcept;

}  // namespace huffcli
