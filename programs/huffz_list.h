// SPDX-License-Identifier: MIT
// What `huffz -l` prints about an archive.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "huff/codec.h"

namespace huffcli {

// The column heads of the listing.
std::string list_heading();

// One archive's line: its size, the restored size, the ratio of the two,
// the number of byte values and the name.
std::string list_row(std::uint64_t archive_size, std::uint64_t restored, int symbols, const std::string& name);

// The line summing several archives.
std::string list_total(std::uint64_t archive_size, std::uint64_t restored, std::uint64_t archives);

// The details -l -v adds: the code table with each value's count, the
// number of codes of each length, and the order-0 entropy of the restored
// bytes against the bits the code spends on them. `counts` are the restored
// bytes' counts.
std::string list_details(const huff::archive_info& info, const std::array<std::uint64_t, 256>& counts);

}  // namespace huffcli
