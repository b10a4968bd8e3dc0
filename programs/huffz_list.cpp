// SPDX-License-Identifier: MIT
#include "huffz_list.h"

#include <cmath>
#include <cstdio>

#include "huffz_tree.h"

namespace huffcli {

namespace {

std::string format(const char* fmt, auto... args) {
  char buf[256];
  std::snprintf(buf, sizeof buf, fmt, args...);
  return buf;
}

// Archive size divided by restored size, so values below 1 mean the archive is smaller: 250 and
// 1000 give "0.250"; a restored size of 0 gives "-" rather than dividing by zero.
std::string ratio(std::uint64_t archive_size, std::uint64_t restored) {
  if (restored == 0) return "-";
  return format("%.3f", static_cast<double>(archive_size) / static_cast<double>(restored));
}

using ull = unsigned long long;

}  // namespace

std::string list_heading() {
  return format("%14s %14s %7s %7s  %s\n", "compressed", "uncompressed", "ratio", "values", "name");
}

std::string list_row(std::uint64_t archive_size, std::uint64_t restored, int symbols, const std::string& name) {
  return format("%14llu %14llu %7s %7d  ", static_cast<ull>(archive_size), static_cast<ull>(restored),
                ratio(archive_size, restored).c_str(), symbols) +
         name + "\n";
}

std::string list_total(std::uint64_t archive_size, std::uint64_t restored, std::uint64_t archives) {
  return format("%14llu %14llu %7s %7s  (%llu archives)\n", static_cast<ull>(archive_size), static_cast<ull>(restored),
                ratio(archive_size, restored).c_str(), "", static_cast<ull>(archives));
}

std::string list_details(const huff::archive_info& info, const std::array<std::uint64_t, 256>& counts) {
  std::string s = format("    %-8s %14s %6s  %s\n", "value", "count", "length", "code");
  std::array<int, 256> lengths{};  // codes of each length
  double total = 0, entropy_bits = 0, code_bits = 0;
  // The total covers all 256 counts, not only the values marked present, so each share below is
  // taken over every restored byte.
  for (unsigned v = 0; v < 256; ++v) total += static_cast<double>(counts[v]);
  for (unsigned v = 0; v < 256; ++v) {
    if (!info.present[v]) continue;
    const std::string& code = info.codes[v];
    // lengths[k] counts the codes of k bits, printed below as the length table.
    ++lengths[code.size()];
    s += format("    %-8s %14llu %6zu  ", byte_name(static_cast<unsigned char>(v)).c_str(), static_cast<ull>(counts[v]),
                code.size()) +
         code + "\n";
    // A value present in the code table but absent from the restored bytes is still listed; it
    // adds no bits, and skipping it keeps log2(total / 0) out of the sums.
    if (counts[v] == 0) continue;
    const double c = static_cast<double>(counts[v]);
    // Each byte of a value seen c times in total bytes ideally costs log2(total / c) bits: a value
    // seen 2 times in 8 bytes costs 2 bits each, 4 bits in all.
    entropy_bits += c * std::log2(total / c);
    code_bits += c * static_cast<double>(code.size());
  }
  s += format("    %-6s %6s\n", "length", "codes");
  for (std::size_t l = 0; l < lengths.size(); ++l)
    if (lengths[l] > 0) s += format("    %6zu %6d\n", l, lengths[l]);
  const double per_byte = total > 0 ? entropy_bits / total : 0;
  const double code_per_byte = total > 0 ? code_bits / total : 0;
  s += format("    order-0 entropy %.4f bits per byte, %.1f bits in all\n", per_byte, entropy_bits);
  const std::string head = format("    code            %.4f bits per byte, %.1f bits in all", code_per_byte, code_bits);
  // Two values seen 4 times each with 1-bit codes give 8 bits of entropy and 8 bits of code, and
  // are reported as equal.
  if (code_bits <= entropy_bits) {
    s += head + ": equal to the entropy\n";
  } else if (entropy_bits > 0) {
    s += head + format(": %.2f%% above the entropy\n", 100.0 * (code_bits - entropy_bits) / entropy_bits);
  } else {
    s += head + "\n";
  }
  return s;
}

}  // namespace huffcli
